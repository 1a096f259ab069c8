// The in-place reader finds a string's end by its unescaped closing quote:
// runs of backslashes of every length, at every position relative to the
// reader's 16-byte blocks, must end the string where the full reader does.

#include "query/text_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "records/json.h"

namespace brindlex::query::detail {
namespace {

TEST(TextReader, StringsEndAtTheirUnescapedQuoteWhereverTheirBackslashesFall) {
  for (std::size_t before = 0; before < 40; ++before) {
    for (std::size_t run = 0; run <= 20; ++run) {
      for (const char* after : {"", "\\\"", "x", "\\\\", "\\n\\\"y"}) {
        // The string's content: letters, a run of escaped backslashes or of
        // escaped quotes, then a tail.
        for (const char* unit : {"\\\\", "\\\""}) {
          std::string content(before, 'a');
          for (std::size_t k = 0; k < run; ++k) content += unit;
          content += after;
          const std::string value = "\"" + content + "\"";
          const std::string object = "{\"a\":" + value + ",\"b\":1}";
          SCOPED_TRACE(object);
          bool unsure = false;
          std::string_view keys[] = {"a", "b"};
          std::optional<std::string_view> found[2];
          ASSERT_TRUE(text_members(object, 2, keys, found, unsure));
          EXPECT_FALSE(unsure);
          ASSERT_TRUE(found[0].has_value());
          EXPECT_EQ(*found[0], value);
          ASSERT_TRUE(found[1].has_value());
          EXPECT_EQ(*found[1], "1");
          std::string scratch;
          auto text = text_string(*found[0], scratch, unsure);
          auto parsed = records::parse_json(value);
          ASSERT_TRUE(parsed.ok());
          ASSERT_TRUE(text.has_value());
          EXPECT_EQ(std::string(*text), parsed->get<std::string>());
        }
      }
    }
  }
}

// Every escape reads as the full reader reads it, whichever way it is undone.
TEST(TextReader, AStringWithEscapesReadsAsTheFullReaderReadsIt) {
  const char* values[] = {
      R"("a\tb\rc\bd\fe\/f\\g\"h\n")", R"("\u0041\u00e9 \u00E9")", R"("x\ud83d\ude00y")",
      R"("ends with \\")", "\"\\n then a raw\ttab\"", R"("an unknown \x escape")",
      R"("\ud800 alone")"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    bool unsure = false;
    std::string scratch = "what an earlier string left";
    auto text = text_string(value, scratch, unsure);
    auto parsed = records::parse_json(value);
    if (parsed.ok()) {
      EXPECT_FALSE(unsure);
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(std::string(*text), parsed->get<std::string>());
    } else {
      EXPECT_TRUE(unsure);
      EXPECT_FALSE(text.has_value());
    }
  }
}

TEST(TextReader, AnUnterminatedStringOrObjectIsNotRead) {
  for (const char* text : {R"({"a":"abc)", R"({"a":"abcdefghijklmnopqrstuvwxyz\")",
                           R"({"a":"abcdefghijklmnop\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\")",
                           R"({"a":"x"},)", R"({"a":[1,2})"}) {
    bool unsure = false;
    std::string_view key = "a";
    std::optional<std::string_view> found;
    EXPECT_FALSE(text_members(text, 1, &key, &found, unsure)) << text;
    EXPECT_TRUE(unsure) << text;
  }
}

TEST(TextReader, NestingOfAHundredLevelsIsLeftToTheFullReader) {
  for (int levels : {97, 98, 99, 100, 101, 140}) {
    // The object is level 1; "a" holds levels - 1 more arrays.
    std::string text = "{\"a\":";
    for (int k = 1; k < levels; ++k) text += '[';
    for (int k = 1; k < levels; ++k) text += ']';
    text += ",\"b\":\"[[[[\"}";
    bool unsure = false;
    std::string_view key = "b";
    std::optional<std::string_view> found;
    const bool read = text_members(text, 1, &key, &found, unsure);
    EXPECT_EQ(read, levels < 100) << levels;
    EXPECT_EQ(unsure, levels >= 100) << levels;
  }
}

}  // namespace
}  // namespace brindlex::query::detail
