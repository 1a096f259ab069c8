#pragma once
// brindlex-probe: a command-line window onto the engines, used by tests and by
// anyone checking them from outside. Each command lives in its own file and
// registers itself with a static Registrar:
//
//   static brindlex::probe::Registrar reg("split", "split < {json}", &run_split);

#include <string>
#include <vector>

namespace brindlex::probe {

// Runs one command; `args` are the words after the command name. Returns the
// process exit status.
using Command = int (*)(const std::vector<std::string>& args);

struct Registrar {
  Registrar(const char* name, const char* usage, Command command);
};

// The whole of standard input, bytes unchanged.
std::string read_stdin();

// Prints "error: <message>" on standard output and returns 1.
int fail(const std::string& message);

}  // namespace brindlex::probe
