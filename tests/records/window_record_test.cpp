// Reading the window geometry record from text: keys, bounds, forms.

#include <gtest/gtest.h>

#include <string>

#include "records/record.h"
#include "records/window.h"

namespace brindlex::records {
namespace {

// The name becomes the suffix of the generated test's name, so it must be unique in the list and
// hold only letters, digits and underscores.
struct Case {
  const char* name;
  std::string input;
  std::string expected;  // the compact form read back, or the error
};

class WindowStateText : public ::testing::TestWithParam<Case> {};

// Both outcomes become one string, and "error: " keeps a message apart from a record. Writing the
// record back evens out key order, whitespace and the array form, which is why several inputs
// expect the same kOrigin text.
TEST_P(WindowStateText, ReadsOrFailsExactly) {
  auto r = read_text<WindowState>(GetParam().input);
  EXPECT_EQ(r.ok() ? to_compact(*r) : "error: " + r.error(), GetParam().expected);
}

// Keys stand in the order in which to_compact writes them, whatever the order of the input.
const std::string kOrigin = R"({"x":0,"y":0,"width":800,"height":600,"maximized":false})";

// Columns count from 1 and point at the last character consumed when the error became certain. A
// bad number is reported at its final digit: in negative_width the "1" of -1 is column 23. A
// duplicate key is reported at its closing quote, and a missing field only at the closing brace,
// column 44 for missing_x. Surplus input is reported where it starts: kOrigin is 56 characters
// long, so its second copy fails at column 57. Position takes signed and size unsigned 32-bit
// values, so 4294967295 is a valid width and 4294967296 is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowStateText,
    ::testing::Values(
        Case{"negative_position", R"({"x":-8,"y":-8,"width":1920,"height":1040,"maximized":true})",
             R"({"x":-8,"y":-8,"width":1920,"height":1040,"maximized":true})"},
        Case{"any_order_unknown_key",
             R"({"maximized":false,"height":600,"width":800,"y":0,"x":0,"extra":1})", kOrigin},
        Case{"pretty_with_whitespace",
             "\n {\n  \"x\": 0,\n  \"y\": 0,\n  \"width\": 800,\n  "
             "\"height\": 600,\n  \"maximized\": false\n}\n",
             kOrigin},
        Case{"bounds",
             R"({"x":-2147483648,"y":2147483647,"width":4294967295,"height":0,"maximized":false})",
             R"({"x":-2147483648,"y":2147483647,"width":4294967295,"height":0,"maximized":false})"},
        Case{"missing_x", R"({"width":800,"height":600,"maximized":false})",
             "error: missing field `x` at line 1 column 44"},
        Case{"missing_y", R"({"x":0,"width":800,"height":600,"maximized":false})",
             "error: missing field `y` at line 1 column 50"},
        Case{"negative_width", R"({"x":0,"y":0,"width":-1,"height":600,"maximized":false})",
             "error: invalid value: integer `-1`, expected u32 at line 1 column 23"},
        Case{"x_too_large", R"({"x":2147483648,"y":0,"width":1,"height":600,"maximized":false})",
             "error: invalid value: integer `2147483648`, expected i32 at line 1 column 15"},
        Case{"x_too_small", R"({"x":-2147483649,"y":0,"width":1,"height":600,"maximized":false})",
             "error: invalid value: integer `-2147483649`, expected i32 at line 1 column 16"},
        Case{"width_too_large", R"({"x":0,"y":0,"width":4294967296,"height":2,"maximized":false})",
             "error: invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
        Case{"fraction", R"({"x":0,"y":0,"width":1,"height":600.5,"maximized":false})",
             "error: invalid type: floating point `600.5`, expected u32 at line 1 column 37"},
        Case{"flag_number", R"({"x":0,"y":0,"width":1,"height":600,"maximized":1})",
             "error: invalid type: integer `1`, expected a boolean at line 1 column 49"},
        Case{"flag_text", R"({"x":0,"y":0,"width":1,"height":600,"maximized":"true"})",
             "error: invalid type: string \"true\", expected a boolean at line 1 column 54"},
        Case{"duplicate", R"({"x":1,"x":2})", "error: duplicate field `x` at line 1 column 10"},
        Case{"array", "[0,0,800,600,false]", kOrigin},
        Case{"short_array", "[0,0,800,600]",
             "error: invalid length 4, expected struct WindowState with 5 elements at line 1 "
             "column 13"},
        Case{"long_array", "[0,0,800,600,false,1]",
             "error: trailing characters at line 1 column 20"},
        Case{"twice", kOrigin + kOrigin, "error: trailing characters at line 1 column 57"},
        Case{"text", R"("s")",
             "error: invalid type: string \"s\", expected struct WindowState at line 1 column 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// The initializer follows the field order x, y, width, height, maximized. The pretty form indents
// by two spaces and ends without a newline.
TEST(WindowStateForms, PrettyAndCompact) {
  WindowState s{-8, 40, 1300, 900, true};
  EXPECT_EQ(to_pretty(s),
            "{\n  \"x\": -8,\n  \"y\": 40,\n  \"width\": 1300,\n  \"height\": 900,\n  "
            "\"maximized\": true\n}");
  EXPECT_EQ(to_compact(s), R"({"x":-8,"y":40,"width":1300,"height":900,"maximized":true})");
}

}  // namespace
}  // namespace brindlex::records
