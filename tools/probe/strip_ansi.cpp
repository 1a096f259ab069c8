// brindlex-probe strip-ansi
//   Reads standard input and prints it with terminal control sequences
//   (colour and cursor sequences, window-title commands) removed. Bytes are
//   passed through unchanged otherwise; nothing is added at the end.

#include <iostream>
#include <string>
#include <vector>

#include "log_store/ansi.h"
#include "probe.h"

namespace brindlex::probe {
namespace {

int run_strip_ansi(const std::vector<std::string>& args) {
  if (!args.empty()) return fail("usage: strip-ansi < text");
  const std::string out = log_store::strip_ansi(read_stdin());
  std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
  std::cout.flush();
  return 0;
}

const Registrar reg("strip-ansi", "strip-ansi < text", &run_strip_ansi);

}  // namespace
}  // namespace brindlex::probe
