// brindlex-probe record: the outside view of the record layer.

#include <gtest/gtest.h>

#include "probe/probe_run.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using brindlex::testing::ProbeRun;

ProbeRun probe(const std::string& args, const std::string& input) {
  return brindlex::testing::run_probe(args, input);
}

TEST(RecordProbe, TextAndValueReads) {
  // Array input depends on the record: NamedPattern and ExportedPipelineStep take their fields by
  // position, while ExportedProcessor refuses a sequence outright. In the ExportFile row the
  // closing brace is character 61, which is where the missing exportType is reported. A
  // patternType may be written as {"regex":null} and comes out as the plain name, with timeoutMs
  // filled in as 100.
  struct Case {
    const char* args;
    std::string input;
    int status;
    // Includes the final newline, as the loop compares it unchanged.
    std::string out;
  } cases[] = {
      {"record text PipelineTemplate", "{}", 1, "error: missing field `id` at line 1 column 2\n"},
      {"record value LogPipeline", "{}", 1, "error: missing field `id`\n"},
      {"record text NamedPattern", R"(["A","b"])", 0, "{\"name\":\"A\",\"pattern\":\"b\"}\n"},
      {"record value MultilineRule", R"({"startPattern":"x","patternType":{"regex":null}})", 0,
       "{\"startPattern\":\"x\",\"patternType\":\"regex\",\"includeBlankLines\":false,"
       "\"timeoutMs\":100}\n"},
      {"record value LogPipeline", "{", 1, "error: EOF while parsing an object at line 1 column 1\n"},
      {"record value ExportedProcessor", "[]", 1,
       "error: invalid type: sequence, expected struct ExportedProcessor\n"},
      {"record text ExportFile", R"({"version":1,"exportedAt":"2024-01-15T10:30:00Z","content":1})",
       1, "error: missing field `exportType` at line 1 column 61\n"},
      {"record value ExportedPipelineContent", "3", 1,
       "error: invalid type: integer `3`, expected struct ExportedPipelineContent\n"},
      {"record value ExportedPatternPack",
       R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",true,"W",null,"C"])", 1,
       "error: invalid length 5, expected struct ExportedPatternPack with 8 elements\n"},
      {"record value ExportedPipelineStep", R"({"processorRef":-1,"stopOnSuccess":true})", 1,
       "error: invalid value: integer `-1`, expected usize\n"},
      {"record value ExportedPipelineStep", "[0,true,null,null]", 0,
       "{\"processorRef\":0,\"stopOnSuccess\":true,\"inputFromField\":null,"
       "\"replaceInputField\":null}\n"},
  };
  for (const auto& c : cases) {
    ProbeRun r = probe(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.args << " " << c.input;
    EXPECT_EQ(r.out, c.out) << c.args << " " << c.input;
  }
}

// Status 2 sets a wrong call apart from a refused record, which ends with 1. The printed text is
// left unchecked.
TEST(RecordProbe, UnknownRecordNameIsAUsageError) {
  EXPECT_EQ(probe("record text NoSuchRecord", "{}").status, 2);
}

}  // namespace
