// The save requests of processors, pipelines and grok packs as the library
// editor sends them: object and array forms, defaults, and the messages.

#include <gtest/gtest.h>

#include <string>

#include "probe/probe_run.h"

namespace {

using brindlex::testing::run_probe;

// One request and its expected result. The text in out also decides the expected exit status, so
// an error case must start with exactly "error: ".
struct Case {
  const char* record;
  std::string input;
  std::string out;  // the compact record, or "error: <message>"
};

// Takes the table by reference to an array, so its length is deduced and the loop covers every row
// without a separate count.
template <std::size_t N>
void check_all(const Case (&cases)[N]) {
  for (const auto& c : cases) {
    auto r = run_probe(std::string("record value ") + c.record, c.input);
    // The probe ends its output with a line break, which the tables leave out. Errors are expected
    // in the same output as records.
    EXPECT_EQ(r.out, c.out + "\n") << c.record << " " << c.input;
    // rfind with position 0 only tests the start of the text, so "error: " further inside a record
    // does not count. Errors exit with 1, records with 0.
    EXPECT_EQ(r.status, c.out.rfind("error: ", 0) == 0 ? 1 : 0) << c.record << " " << c.input;
  }
}

TEST(LibraryRequestProbe, SavePipelineRequest) {
  // Shared by the object and the array form: both must fill absent fields with the same defaults
  // and write all eight in this order.
  const std::string minimal =
      R"({"id":null,"name":"a","description":null,"steps":[],"multilineRule":null,)"
      R"("isAutoDetected":false,"sampleLogs":[],"usageNotes":null})";
  // In the array form position decides: element 0 is the id and element 1 the name, so ["a"] fails
  // as a UUID, not as a missing name. Leaving out steps or isAutoDetected gives the default, but
  // an explicit null is a type error. Nine elements are one too many.
  const Case cases[] = {
      {"SavePipelineRequest", R"({"name":"a"})", minimal},
      {"SavePipelineRequest", R"([null,"a"])", minimal},
      {"SavePipelineRequest", R"(["a"])",
       "error: UUID parsing failed: invalid length: expected length 32 for simple format, found 1"},
      {"SavePipelineRequest", "[]",
       "error: invalid length 0, expected struct SavePipelineRequest with 8 elements"},
      {"SavePipelineRequest", "[null]",
       "error: invalid length 1, expected struct SavePipelineRequest with 8 elements"},
      {"SavePipelineRequest", "[null,5]", "error: invalid type: integer `5`, expected a string"},
      {"SavePipelineRequest", R"([null,"a",null,[],null,false,[],null,1])",
       "error: invalid length 9, expected fewer elements in array"},
      {"SavePipelineRequest", R"({"name":"a","steps":null})",
       "error: invalid type: null, expected a sequence"},
      {"SavePipelineRequest", R"({"name":"a","isAutoDetected":null})",
       "error: invalid type: null, expected a boolean"},
      {"SavePipelineRequest", R"({"name":"a","steps":[{}]})", "error: missing field `processorId`"},
      {"SavePipelineRequest", R"({"name":"a","steps":[5]})",
       "error: invalid type: integer `5`, expected struct LogPipelineStep"},
      {"SavePipelineRequest", R"({"name":"a","multilineRule":5})",
       "error: invalid type: integer `5`, expected struct MultilineRule"},
      {"SavePipelineRequest", "null",
       "error: invalid type: null, expected struct SavePipelineRequest"},
  };
  check_all(cases);
}

TEST(LibraryRequestProbe, SaveGrokPatternPackRequest) {
  // Only description, id, sampleLogs and usageNotes may be left out of the object form; name,
  // category and patterns are required.
  const std::string empty_pack =
      R"({"id":null,"name":"a","description":null,"category":"c","patterns":[],"sampleLogs":[],)"
      R"("usageNotes":null})";
  const std::string with = "error: invalid length ";
  const std::string of = ", expected struct SaveGrokPatternPackRequest with 7 elements";
  // The number in the message is the position of the first element that must be present, not the
  // length of the input. [null,"a"] reports 3: description at 2 may be absent, category at 3 may
  // not. [] reports 0, because the array form needs the id that an object may omit.
  const Case cases[] = {
      {"SaveGrokPatternPackRequest", R"({"category":"c","patterns":[]})",
       "error: missing field `name`"},
      {"SaveGrokPatternPackRequest", R"({"name":"a"})", "error: missing field `category`"},
      {"SaveGrokPatternPackRequest", R"({"name":"a","category":"c"})",
       "error: missing field `patterns`"},
      {"SaveGrokPatternPackRequest", R"({"name":"a","category":"c","patterns":[]})", empty_pack},
      {"SaveGrokPatternPackRequest", R"([null,"a",null,"c",[]])", empty_pack},
      {"SaveGrokPatternPackRequest", "[]", with + "0" + of},
      {"SaveGrokPatternPackRequest", "[null]", with + "1" + of},
      {"SaveGrokPatternPackRequest", R"([null,"a"])", with + "3" + of},
      {"SaveGrokPatternPackRequest", R"([null,"a",null])", with + "3" + of},
      {"SaveGrokPatternPackRequest", R"([null,"a",null,"c"])", with + "4" + of},
      {"SaveGrokPatternPackRequest", R"([null,"a",null,"c",[],[],null,1])",
       "error: invalid length 8, expected fewer elements in array"},
      {"SaveGrokPatternPackRequest", R"({"id":"","name":"a","category":"c","patterns":[]})",
       "error: UUID parsing failed: invalid length: expected length 32 for simple format, found 0"},
      {"SaveGrokPatternPackRequest", R"({"name":"a","category":"c","patterns":[{"name":"A"}]})",
       "error: missing field `pattern`"},
      {"SaveGrokPatternPackRequest", R"({"name":"a","category":"c","patterns":[5]})",
       "error: invalid type: integer `5`, expected struct NamedPattern"},
  };
  check_all(cases);
}

TEST(LibraryRequestProbe, SaveProcessorRequestIsAnObjectWithItsConfigurationReadLast) {
  // Unlike the other two requests, this one refuses arrays. Keys that the chosen type does not use
  // are dropped, as "pattern" is for json, and a pair such as ["A","b"] is written back as an
  // object with name and pattern. Where two things are wrong, the request's own key is reported: a
  // name of 5 comes before the unknown type "xml", and a bad sampleLogs entry before the missing
  // grok pattern.
  const Case cases[] = {
      {"SaveProcessorRequest", R"({"name":"a"})", "error: missing field `type`"},
      {"SaveProcessorRequest", R"({"type":"json"})", "error: missing field `name`"},
      {"SaveProcessorRequest", R"({"name":"a","type":"grok"})", "error: missing field `pattern`"},
      {"SaveProcessorRequest", R"({"name":"a","type":"xml"})",
       "error: unknown variant `xml`, expected one of `json`, `grok`, `regex`, `logfmt`"},
      {"SaveProcessorRequest", R"({"name":"a","type":"json","pattern":"x","isBuiltIn":true})",
       R"({"id":null,"name":"a","description":null,"type":"json","sampleLogs":[],"usageNotes":null})"},
      {"SaveProcessorRequest",
       R"({"name":"a","type":"grok","pattern":"p","additional_patterns":[["A","b"]],"sampleLogs":["s"]})",
       R"({"id":null,"name":"a","description":null,"type":"grok","pattern":"p",)"
       R"("additional_patterns":[{"name":"A","pattern":"b"}],"sampleLogs":["s"],"usageNotes":null})"},
      // The request's own keys fail before anything of the configuration.
      {"SaveProcessorRequest", R"({"name":5,"type":"xml"})",
       "error: invalid type: integer `5`, expected a string"},
      {"SaveProcessorRequest", R"({"name":"a","type":"grok","sampleLogs":[1]})",
       "error: invalid type: integer `1`, expected a string"},
      {"SaveProcessorRequest", "[]",
       "error: invalid type: sequence, expected struct SaveProcessorRequest"},
      {"SaveProcessorRequest", R"("x")",
       "error: invalid type: string \"x\", expected struct SaveProcessorRequest"},
  };
  check_all(cases);
}

}  // namespace
