/*
 * Each call writes the input to a temporary file, redirects it into the probe through the shell,
 * and returns the standard output with the exit status.
 */
#pragma once
// Runs build/brindlex-probe with the given arguments and standard input.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace brindlex::testing {

struct ProbeRun {
  int status;
  std::string out;
};

inline ProbeRun run_probe(const std::string& args, const std::string& input) {
  static int counter = 0;
  // The process id keeps parallel test programs apart, the counter the calls within one.
  std::string in_path = ::testing::TempDir() + "probe_input_" + std::to_string(getpid()) + "_" +
                        std::to_string(++counter) + ".json";
  {
    // The block closes the stream, so the input is written out before the probe opens it.
    std::ofstream f(in_path, std::ios::binary);
    f << input;
  }
  std::string cmd = std::string(BRINDLEX_BINARY_DIR) + "/brindlex-probe " + args + " < " + in_path;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  std::remove(in_path.c_str());
  return {WEXITSTATUS(status), out};
}

}  // namespace brindlex::testing
