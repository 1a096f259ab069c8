// brindlex-probe parse and split: the outside view of the parsing engine.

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

// For parse, a grok pattern that does not compile is printed as a JSON error with status 0, while
// input without a config or pipeline ends with status 1. For split, a rule that does not compile
// ends with status 1.
TEST(ParseProbe, ConfigAndPipelineRuns) {
  // Logfmt turns 1 into a number, while grok leaves 12 as text. In the pipeline row the first step
  // succeeds but has stopOnSuccess false, so the second reads code=7 from the message field; its
  // code joins the JSON fields and it is named in parsed_by. The line "plain" matches neither
  // step. In the first split row, "  at x" lacks the four digits and dash, so it stays with the
  // entry above; with a null rule each line stands alone and the blank one is dropped.
  struct Case {
    const char* args;
    std::string input;
    int status;
    // Compared as it stands, so it holds the newline after every printed line.
    std::string out;
  } cases[] = {
      {"parse", R"({"config":{"type":"logfmt"},"lines":["a=1 b=x",""]})", 0,
       "{\"matched\":true,\"messages\":[],\"parsed\":{\"a\":1,\"b\":\"x\"}}\n"
       "{\"matched\":false,\"messages\":[\"No logfmt key=value pairs found\"]}\n"},
      {"parse", R"({"config":{"type":"grok","pattern":"%{WORD:w} %{INT:n}"},"lines":["ab 12"]})",
       0, "{\"matched\":true,\"messages\":[],\"parsed\":{\"n\":\"12\",\"w\":\"ab\"}}\n"},
      {"parse", R"({"config":{"type":"grok","pattern":"%{NOSUCH:x}"},"lines":["a"]})", 0,
       "{\"error\":\"grok pattern compilation failed: The given pattern definition name "
       "\\\"NOSUCH\\\" could not be found in the definition map\"}\n"},
      {"parse",
       R"({"pipeline":{"id":"00000000-0000-0000-0000-000000000001","steps":[)"
       R"({"processorId":"00000000-0000-0000-0001-000000000001","stopOnSuccess":false},)"
       R"({"processorId":"00000000-0000-0000-0001-000000000002","inputFromField":"message"}]},)"
       R"("processors":[{"id":"00000000-0000-0000-0001-000000000001","name":"J","type":"json",)"
       R"("createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"},)"
       R"({"id":"00000000-0000-0000-0001-000000000002","name":"L","type":"logfmt",)"
       R"("createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"}],)"
       R"("lines":["{\"message\":\"code=7\"}","plain"]})",
       0,
       "{\"fields\":{\"code\":7,\"message\":\"code=7\"},\"format\":\"logfmt\",\"no_match\":false,"
       "\"parsed_by\":\"00000000-0000-0000-0001-000000000002\",\"parsed_by_name\":\"L\"}\n"
       "{\"fields\":null,\"format\":null,\"no_match\":true,\"parsed_by\":null,"
       "\"parsed_by_name\":null}\n"},
      {"parse", R"({"lines":[]})", 1, "error: input needs \"config\" or \"pipeline\"\n"},
      {"split", R"({"text":"2024-01-01 a\n  at x\n2024-01-02 b","rule":{"startPattern":"^\\d{4}-","patternType":"regex"}})",
       0, "[\"2024-01-01 a\\n  at x\",\"2024-01-02 b\"]\n"},
      {"split", R"({"text":"a\n\n b","rule":null})", 0, "[\"a\",\" b\"]\n"},
      {"split", R"({"text":"a","rule":{"startPattern":"%{NOSUCH}"}})", 1,
       "error: invalid multiline rule: grok: The given pattern definition name \"NOSUCH\" could "
       "not be found in the definition map\n"},
  };
  for (const auto& c : cases) {
    ProbeRun r = probe(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.args << " " << c.input;
    EXPECT_EQ(r.out, c.out) << c.args << " " << c.input;
  }
}

}  // namespace
