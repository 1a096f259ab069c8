#pragma once
// The command line: two long options, each with an environment variable
// standing in when the option is absent.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/config.h"

namespace brindlex::app {

struct Cli {
  std::string log_level = "warn";  // error, warn, info, debug or trace
  std::optional<std::string> settings_file;
};

// How the parse ended: the options, or an exit with the parser's text printed
// (help and version: 0 on standard output; a usage error: 2 on standard error).
struct CliExit {
  int status = 0;
};

// Parses argv (argv[0] is the program) with LOG_LEVEL and SETTINGS_FILE from
// the environment.
std::variant<Cli, CliExit> parse_cli(int argc, const char* const* argv);

// 1 error ... 5 trace.
int level_filter(const std::string& log_level);

}  // namespace brindlex::app
