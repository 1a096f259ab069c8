/*
 * Turns argv and the environment into a Cli, or into an exit status when CLI11 stops the parse,
 * and ranks level names.
 */
#include "app/cli.h"

#include <CLI/CLI.hpp>

namespace brindlex::app {

std::variant<Cli, CliExit> parse_cli(int argc, const char* const* argv) {
  Cli cli;
  CLI::App parser{"A versatile log viewer for TCP, UDP, HTTP, and file logs", "Brindlex"};
  parser.set_version_flag("--version", std::string(identity().name) + " " + kVersion);
  std::string settings;
  parser.add_option("--log-level", cli.log_level, "Set the log level")
      ->type_name("LEVEL")
      ->envname("LOG_LEVEL")
      ->check(CLI::IsMember({"error", "warn", "info", "debug", "trace"}))
      ->default_str("warn")
      ->capture_default_str();
  auto* settings_opt =
      parser
          .add_option("--settings-file", settings, "Path to the settings file (useful for testing)")
          ->type_name("PATH")
          ->envname("SETTINGS_FILE");
  try {
    parser.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit() prints the text and returns 0 for help and version; CLI11's various error codes all
    // become 2.
    int status = parser.exit(e);
    return CliExit{status == 0 ? 0 : 2};
  }
  // count() includes a value taken from SETTINGS_FILE; with neither source, settings_file stays
  // nullopt.
  if (settings_opt->count() > 0) cli.settings_file = settings;
  return cli;
}

int level_filter(const std::string& log_level) {
  if (log_level == "error") return 1;
  if (log_level == "warn") return 2;
  if (log_level == "info") return 3;
  if (log_level == "debug") return 4;
  // Reached by "trace" and by any unknown text, which parse_cli's membership check keeps out.
  return 5;
}

}  // namespace brindlex::app
