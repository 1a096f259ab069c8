// brindlex-probe strip-ansi: standard input with escape sequences removed.

#include <gtest/gtest.h>

#include "probe/probe_run.h"

namespace {

TEST(StripAnsiProbe, RemovesSequencesAndKeepsText) {
  // The sequences here end in m, @ or ~, and that final byte must go too, while the UTF-8 bytes
  // next to them stay.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b[31mred\x1b[0m plain", "red plain"},
      {"a\x1b[2@b\x1b[3~c", "abc"},
      {"caf\xc3\xa9 \x1b[1;32m\xe2\x9c\x93\x1b[m", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& c : cases) {
    auto r = brindlex::testing::run_probe("strip-ansi", c.in);
    EXPECT_EQ(r.status, 0);
    // Compared without an added newline, since this command prints none of its own.
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.in);
  }
}

}  // namespace
