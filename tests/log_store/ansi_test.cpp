/*
 * Runs strip_ansi over a table of inputs, covering complete, unterminated and nested escape
 * sequences, and compares each result with the exact bytes expected.
 */
#include "log_store/ansi.h"

#include <gtest/gtest.h>

#include <string>

namespace brindlex::log_store {
namespace {

TEST(StripAnsi, Sequences) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x07"
  // directly followed by c would be read as one larger number.
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"colour and reset", "\x1b[31mword\x1b[0m", "word"},
      {"window title ended by BEL", "\x1b]0;title\x07text", "text"},
      {"OSC ended by ESC backslash", "\x1b]8;;http://x\x1b\\link", "link"},
      {"lone ESC in OSC is dropped, BEL still ends it",
       "\x1b]0;a\x1bxb\x07"
       "c",
       "c"},
      {"ESC ESC backslash in OSC", "\x1b]0;a\x1b\x1b\\c", "c"},
      {"ESC before other text is kept",
       "a\x1b"
       "b",
       "a\x1b"
       "b"},
      {"unterminated CSI runs to the end", "x\x1b[12", "x"},
      {"unterminated OSC runs to the end", "x\x1b]0;title", "x"},
      {"trailing lone ESC", "abc\x1b", "abc\x1b"},
      {"CSI final @", "a\x1b[2@b", "ab"},
      {"CSI final ~", "a\x1b[15~b", "ab"},
      {"CSI final backtick and braces", "a\x1b[5`b\x1b[1{c", "abc"},
      {"CSI with private marker", "a\x1b[?25lb", "ab"},
      {"kept ESC then a sequence", "\x1b\x1b[1mx", "\x1bx"},
      {"UTF-8 preserved", "\xc3\xa9\x1b[1m\xe2\x9c\x93\x1b[0m\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80"},
      {"empty", "", ""},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the name tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace brindlex::log_store
