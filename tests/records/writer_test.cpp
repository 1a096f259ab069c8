// Writing: string escaping, number forms, pretty layout, value key order,
// diagnostic form.

#include <gtest/gtest.h>

#include <string>

#include "records/descriptor.h"
#include "records/library.h"
#include "records/record.h"

namespace brindlex::records {
namespace {

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  std::string out;
  // The length counts bytes, and "é" takes two in UTF-8, which gives 17. It, the 0x7f byte and the
  // slash must come out unescaped.
  append_json_string(out, std::string("a\"b\\c\n\t\r\b\f\x01\x1f\x7f é/", 17));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\\u001f\x7f é/\"");
}

// The writer skips runs that need no escape several bytes at a time; a
// character to escape is found at every position of every length, among
// bytes that look close to one (0x1f, 0x20, 0x21, 0x23, 0x5b, 0x5d, 0x7f,
// 0x80, 0xa2, 0xdc, 0xff).
TEST(Writer, EscapesAtEveryPositionOfRunsOfEveryLength) {
  // Escapes one byte at a time, so it shares no run skipping with the writer it is compared with.
  auto reference = [](std::string_view text) {
    std::string out = "\"";
    // The bytes must be unsigned: as signed char, 0x80 and above would be negative and fall into
    // the control character branch below.
    for (unsigned char c : text) {
      if (c == '"') {
        out += "\\\"";
      } else if (c == '\\') {
        out += "\\\\";
      } else if (c < 0x20) {
        const char* named = c == '\b' ? "\\b" : c == '\t' ? "\\t" : c == '\n' ? "\\n"
                            : c == '\f' ? "\\f" : c == '\r' ? "\\r" : nullptr;
        if (named) {
          out += named;
        } else {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        }
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  const std::string fillers = "a\x20\x21\x23\x5b\x5d\x7f\x80\xa2\xdc\xff";
  // The explicit length keeps the final zero byte, where a plain C string would end.
  const std::string escaped = std::string("\"\\\n\x01\x1f\0", 6);
  for (std::size_t len = 0; len <= 40; ++len) {
    // The last round, with at equal to len, replaces nothing and so checks a run without any
    // escape.
    for (std::size_t at = 0; at <= len; ++at) {
      for (char e : escaped) {
        std::string text;
        // Steps of 7 through 11 fillers reach each one before repeating, and len shifts the start:
        // for length 3 the indexes are 3, 10 and 6.
        for (std::size_t i = 0; i < len; ++i) text += fillers[(i * 7 + len) % fillers.size()];
        if (at < len) text[at] = e;
        // Starts non-empty to check that the writer appends and leaves earlier output alone.
        std::string out = "x";
        append_json_string(out, text);
        ASSERT_EQ(out, "x" + reference(text)) << "length " << len << " at " << at;
      }
    }
  }
}

// The input has "b" before "a", but the parsed value yields its keys sorted. Empty arrays and
// objects stay on one line.
TEST(Writer, PrettyLayout) {
  auto v = parse_json(R"({"b":[1,{"c":[]},{}],"a":{"x":null}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write_json_pretty(*v),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": null\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": []\n"
            "    },\n"
            "    {}\n"
            "  ]\n"
            "}");
}

// Going through to_value loses the declaration order: "includeBlankLines", the third field, comes
// first.
TEST(Writer, RecordsKeepDeclarationOrderInTextAndByteOrderAsValues) {
  MultilineRule rule{"^\\d", MultilinePatternType::Regex, true, 250};
  EXPECT_EQ(to_compact(rule),
            R"({"startPattern":"^\\d","patternType":"regex","includeBlankLines":true,"timeoutMs":250})");
  EXPECT_EQ(write_json(to_value(rule)),
            R"({"includeBlankLines":true,"patternType":"regex","startPattern":"^\\d","timeoutMs":250})");
}

// This form uses the C++ member names, not the JSON keys, and marks optional fields as None or
// Some(...). Strings are quoted and escaped, while ids and enum values stand bare.
TEST(Writer, DiagnosticForm) {
  LogPipelineStep step;
  step.processor_id = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  step.input_from_field = "msg";
  EXPECT_EQ(to_diagnostic(step),
            "LogPipelineStep { processor_id: 67e55044-10b1-426f-9247-bb680e5fe0c8, "
            "stop_on_success: true, preview_limit_bytes: None, input_from_field: Some(\"msg\"), "
            "replace_input_field: None }");
  MultilineRule rule{"a \"q\"", MultilinePatternType::Regex, false, 100};
  EXPECT_EQ(to_diagnostic(rule),
            "MultilineRule { start_pattern: \"a \\\"q\\\"\", pattern_type: Regex, "
            "include_blank_lines: false, timeout_ms: 100 }");
  ProcessorConfig config{ProcessorConfig::Type::Regex, "x", {}};
  EXPECT_EQ(to_diagnostic(config), "Regex { pattern: \"x\" }");
}

// A record with a secret: its diagnostic form never shows the value.
struct Credentials {
  std::string user;
  std::optional<std::string> api_key;
};

}  // namespace

// An explicit specialization cannot stand inside the unnamed namespace, so that one is closed
// before it and reopened afterwards.
template <>
const RecordDesc& describe<Credentials>() {
  // Built once on the first call and kept for the rest of the program, so the returned reference
  // stays valid.
  static const RecordDesc d("Credentials", {
      required<&Credentials::user, StringK>("user"),
      optional<&Credentials::api_key, StringK>("apiKey").redacted(),
  });
  return d;
}
BRINDLEX_RECORD(Credentials)

namespace {

// Redaction covers only the diagnostic form: to_compact still writes the key in full. An unset key
// shows as None, so the output does tell whether one is present.
TEST(Writer, DiagnosticFormRedactsSecrets) {
  Credentials c{"ann", "sk-secret-123"};
  std::string diag = to_diagnostic(c);
  EXPECT_EQ(diag, "Credentials { user: \"ann\", api_key: \"[redacted]\" }");
  EXPECT_EQ(to_compact(c), R"({"user":"ann","apiKey":"sk-secret-123"})");
  c.api_key.reset();
  EXPECT_EQ(to_diagnostic(c), "Credentials { user: \"ann\", api_key: None }");
}

}  // namespace
}  // namespace brindlex::records

namespace brindlex::records {
namespace {

// The raw text keeps "z" before "a", while the keys of the object around it are sorted. An
// ordinary binary value must not be taken for raw JSON.
TEST(Writer, RawJsonIsCopiedUnchangedInEveryTextForm) {
  Json v = Json::object();
  v["b"] = raw_json(R"({"z":1,"a":[true]})");
  v["a"] = 1;
  EXPECT_TRUE(is_raw_json(v["b"]));
  EXPECT_FALSE(is_raw_json(Json::binary({1, 2})));
  EXPECT_EQ(write_json(v), R"({"a":1,"b":{"z":1,"a":[true]}})");
  EXPECT_EQ(write_json(raw_json("[1,2]")), "[1,2]");
}

}  // namespace
}  // namespace brindlex::records
