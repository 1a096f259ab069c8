// brindlex-probe record: the outside view of the record layer.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct ProbeRun {
  int status;
  std::string out;
};

ProbeRun probe(const std::string& args, const std::string& input) {
  std::string in_path = ::testing::TempDir() + "probe_input.json";
  {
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
  return {WEXITSTATUS(status), out};
}

TEST(RecordProbe, TextAndValueReads) {
  struct Case {
    const char* args;
    std::string input;
    int status;
    std::string out;
  } cases[] = {
      {"record text PipelineTemplate", "{}", 1, "error: missing field `id` at line 1 column 2\n"},
      {"record value LogPipeline", "{}", 1, "error: missing field `id`\n"},
      {"record text NamedPattern", R"(["A","b"])", 0, "{\"name\":\"A\",\"pattern\":\"b\"}\n"},
      {"record value MultilineRule", R"({"startPattern":"x","patternType":{"regex":null}})", 0,
       "{\"startPattern\":\"x\",\"patternType\":\"regex\",\"includeBlankLines\":false,"
       "\"timeoutMs\":100}\n"},
      {"record value LogPipeline", "{", 1, "error: EOF while parsing an object at line 1 column 1\n"},
  };
  for (const auto& c : cases) {
    ProbeRun r = probe(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.args << " " << c.input;
    EXPECT_EQ(r.out, c.out) << c.args << " " << c.input;
  }
}

TEST(RecordProbe, UnknownRecordNameIsAUsageError) {
  EXPECT_EQ(probe("record text NoSuchRecord", "{}").status, 2);
}

}  // namespace
