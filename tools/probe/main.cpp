/*
 * Looks up the first argument in a map of commands and runs the match with the words after it,
 * passing its return value on as the exit status. Constructing a Registrar fills the map, so
 * static ones have to exist before main searches it.
 */
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "probe.h"

namespace brindlex::probe {
namespace {

struct Entry {
  std::string usage;
  Command command;
};

// The map is built on first use, so a static Registrar in another source file can add to it
// whatever the initialisation order.
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> commands;
  return commands;
}

}  // namespace

Registrar::Registrar(const char* name, const char* usage, Command command) {
  registry()[name] = Entry{usage, command};
}

std::string read_stdin() {
  std::ios::sync_with_stdio(false);
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int fail(const std::string& message) {
  std::cout << "error: " << message << '\n';
  return 1;
}

}  // namespace brindlex::probe

int main(int argc, char** argv) {
  using brindlex::probe::registry;
  if (argc < 2 || registry().find(argv[1]) == registry().end()) {
    std::cerr << "usage: brindlex-probe <command> ...\ncommands:\n";
    for (const auto& [name, entry] : registry()) std::cerr << "  " << entry.usage << '\n';
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  int status = registry().at(argv[1]).command(args);
  std::cout.flush();
  return status;
}
