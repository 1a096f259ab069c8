// brindlex-probe record over the parse, preview, pattern and LLM request
// records and the results they answer with: readers refuse what the commands
// must not run on, with the exact texts; writers keep every key, in order.

#include <gtest/gtest.h>

#include <string>

#include "probe/probe_run.h"

namespace {

// One row for the value reader. As out also decides the expected status, it must start with
// "error: " exactly when the record is to be refused.
struct Case {
  const char* record;
  const char* input;
  const char* out;  // the compact form, or "error: ..."
};

// Walks from begin up to but not including end, so one function serves tables of any length.
void run_table(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    // Every row uses the value mode, which is why none of the type and missing field errors below
    // names a line or column.
    auto r = brindlex::testing::run_probe(std::string("record value ") + c->record, c->input);
    EXPECT_EQ(r.out, std::string(c->out) + "\n") << c->record << " " << c->input;
    // A match is possible at position 0 alone, so a record that merely contains "error: " further
    // in still expects status 0.
    EXPECT_EQ(r.status, std::string(c->out).rfind("error: ", 0) == 0 ? 1 : 0) << c->input;
  }
}

// A macro, so that std::begin and std::end see the array itself and take its length from the type;
// a row can be added without keeping a count.
#define RUN_TABLE(cases) run_table(std::begin(cases), std::end(cases))

// The two preview requests differ in the pipeline: PreviewParseRequest fills in an empty one when
// it is absent but refuses null, while PipelinePreviewRequest demands one. That is why ["x"] is
// enough for the first and too short for the second.
TEST(ParseRecordProbe, PreviewAndDetailRequests) {
  // When several fields are missing, the first declared is named: {} reports rawInput, not
  // pipeline. An array that is too long has its own wording, "fewer elements", as in the row with
  // three. A step with just a processorId is completed with stopOnSuccess true and nulls, and a
  // step without one fails the whole request. Keys must match in case, so RawLog does not supply
  // rawLog.
  const Case cases[] = {
      {"PreviewParseRequest", R"({"rawInput":"x"})",
       R"({"rawInput":"x","pipeline":{"steps":[],"multilineRule":null}})"},
      {"PreviewParseRequest", R"({"rawInput":"x","pipeline":null})",
       "error: invalid type: null, expected struct PipelineConfig"},
      {"PreviewParseRequest", R"(["x"])",
       R"({"rawInput":"x","pipeline":{"steps":[],"multilineRule":null}})"},
      {"PreviewParseRequest", "[]",
       "error: invalid length 0, expected struct PreviewParseRequest with 2 elements"},
      {"PreviewParseRequest", R"(["x",{"steps":[]},1])",
       "error: invalid length 3, expected fewer elements in array"},
      {"PreviewParseRequest", R"({"pipeline":{"steps":[]}})", "error: missing field `rawInput`"},
      {"PreviewParseRequest", "null",
       "error: invalid type: null, expected struct PreviewParseRequest"},
      {"PipelinePreviewRequest", R"({"rawInput":"x"})", "error: missing field `pipeline`"},
      {"PipelinePreviewRequest", "{}", "error: missing field `rawInput`"},
      {"PipelinePreviewRequest", R"(["x"])",
       "error: invalid length 1, expected struct PipelinePreviewRequest with 2 elements"},
      {"PipelinePreviewRequest", R"({"rawInput":"x","pipeline":null})",
       "error: invalid type: null, expected struct LogPipeline"},
      {"PipelinePreviewRequest", "[]",
       "error: invalid length 0, expected struct PipelinePreviewRequest with 2 elements"},
      {"PipelinePreviewRequest",
       R"(["a",{"id":"00000000-0000-0000-0000-000000000001","steps":[{"processorId":"00000000-0000-0000-0001-000000000002"}]}])",
       R"({"rawInput":"a","pipeline":{"id":"00000000-0000-0000-0000-000000000001","name":null,"steps":[{"processorId":"00000000-0000-0000-0001-000000000002","stopOnSuccess":true,"previewLimitBytes":null,"inputFromField":null,"replaceInputField":null}],"multilineRule":null}})"},
      {"ParseDetailRequest", R"({"rawLog":"x"})", "error: missing field `pipeline`"},
      {"ParseDetailRequest", R"({"RawLog":"x"})", "error: missing field `rawLog`"},
      {"ParseDetailRequest", R"(["x"])",
       "error: invalid length 1, expected struct ParseDetailRequest with 2 elements"},
      {"ParseDetailRequest",
       R"({"rawLog":"x","pipeline":{"id":"00000000-0000-0000-0000-000000000001","steps":[{}]}})",
       "error: missing field `processorId`"},
  };
  RUN_TABLE(cases);
}

// In the object form provider alone is required, and the other four come out as null when absent.
// The array form is stricter: all five places must be there, so [null,"custom"] is refused
// although the same two fields would do as an object.
TEST(ParseRecordProbe, LlmRequests) {
  // A bad value is reported before missing fields are: a 1 among the successful_samples wins over
  // the four absent fields. With no bad value, the first missing field in declared order is named,
  // so the second PatternRefineParams row reports error and not parser_type.
  const Case cases[] = {
      {"LlmProviderParams", R"({"provider":"openai"})",
       R"({"apiKey":null,"provider":"openai","customBaseUrl":null,"customModel":null,"customApiFormat":null})"},
      {"LlmProviderParams", R"({"provider":null})", "error: invalid type: null, expected a string"},
      {"LlmProviderParams", R"({"apiKey":"k"})", "error: missing field `provider`"},
      {"LlmProviderParams", R"([null,"custom",null,null,null])",
       R"({"apiKey":null,"provider":"custom","customBaseUrl":null,"customModel":null,"customApiFormat":null})"},
      {"LlmProviderParams", R"([null,"custom"])",
       "error: invalid length 2, expected struct LlmProviderParams with 5 elements"},
      {"LlmProviderParams", "null", "error: invalid type: null, expected struct LlmProviderParams"},
      {"PatternRefineParams", "{}", "error: missing field `successful_samples`"},
      {"PatternRefineParams",
       R"({"successful_samples":[],"failed_samples":[],"failed_pattern":"p"})",
       "error: missing field `error`"},
      {"PatternRefineParams", R"({"successful_samples":["a",1]})",
       "error: invalid type: integer `1`, expected a string"},
      {"PatternRefineParams", R"({"successful_samples":[],"failed_samples":"x"})",
       "error: invalid type: string \"x\", expected a sequence"},
      // Of several bad values, the first key in byte order is reported.
      {"PatternRefineParams", R"({"parser_type":1,"failed_pattern":2,"error":3})",
       "error: invalid type: integer `3`, expected a string"},
      {"PatternRefineParams", R"([["a"],["b"],"p","e","grok"])",
       R"({"successful_samples":["a"],"failed_samples":["b"],"failed_pattern":"p","error":"e","parser_type":"grok"})"},
      {"PatternRefineParams", R"([["a"],["b"],"p","e"])",
       "error: invalid length 4, expected struct PatternRefineParams with 5 elements"},
  };
  RUN_TABLE(cases);
}

// Needs name and pattern; the other fields have defaults when their keys are absent. Absent and
// null are not the same: additionalPatterns and shareable refuse null, while id takes it.
TEST(ParseRecordProbe, SavePatternRequest) {
  // The record with every default filled in. Three spellings must lead to it: the id absent, the
  // id null, and a four element array that ends at pattern.
  const char* minimal =
      R"({"id":null,"name":"a","description":null,"pattern":"p","additionalPatterns":[],)"
      R"("multilineRule":null,"pipelineTemplate":null,"previewLimitBytes":null,"shareable":false,)"
      R"("sampleLogPath":null})";
  // For a short array, the length in the error is the index where reading stopped, not the size of
  // the input. [null,"a"] has two elements but reports 3: the description at index 2 may be
  // absent, and the pattern at index 3 may not. An array past ten elements is reported by its full
  // size, 11 here. For previewLimitBytes, -1 is an invalid value and 1.5 an invalid type.
  const Case cases[] = {
      {"SavePatternRequest", R"({"name":"a","pattern":"p"})", minimal},
      {"SavePatternRequest", R"({"id":null,"name":"a","pattern":"p"})", minimal},
      {"SavePatternRequest", R"([null,"a",null,"p"])", minimal},
      {"SavePatternRequest", R"({"id":"","name":"a","pattern":"p"})",
       "error: UUID parsing failed: invalid length: expected length 32 for simple format, found 0"},
      {"SavePatternRequest", R"({"Name":"a","pattern":"p"})", "error: missing field `name`"},
      {"SavePatternRequest", R"({"name":"a"})", "error: missing field `pattern`"},
      {"SavePatternRequest", R"({"name":"a","pattern":"p","additionalPatterns":null})",
       "error: invalid type: null, expected a sequence"},
      {"SavePatternRequest", R"({"name":"a","pattern":"p","shareable":null})",
       "error: invalid type: null, expected a boolean"},
      {"SavePatternRequest", R"({"name":"a","pattern":"p","previewLimitBytes":-1})",
       "error: invalid value: integer `-1`, expected usize"},
      {"SavePatternRequest", R"({"name":"a","pattern":"p","previewLimitBytes":1.5})",
       "error: invalid type: floating point `1.5`, expected usize"},
      {"SavePatternRequest", R"({"name":1,"pattern":2})",
       "error: invalid type: integer `1`, expected a string"},
      {"SavePatternRequest", R"({"pattern":2})",
       "error: invalid type: integer `2`, expected a string"},
      {"SavePatternRequest", "[]",
       "error: invalid length 0, expected struct SavePatternRequest with 10 elements"},
      {"SavePatternRequest", "[null]",
       "error: invalid length 1, expected struct SavePatternRequest with 10 elements"},
      {"SavePatternRequest", R"([null,"a"])",
       "error: invalid length 3, expected struct SavePatternRequest with 10 elements"},
      {"SavePatternRequest", R"([null,"a",null,"p",[],null,null,null,false,null,null])",
       "error: invalid length 11, expected fewer elements in array"},
      {"SavePatternRequest", R"("x")",
       "error: invalid type: string \"x\", expected struct SavePatternRequest"},
  };
  RUN_TABLE(cases);
}

// Results keep every key in declaration order, absent values as null and
// durations as floats.
TEST(ParseRecordProbe, ResultFormsKeepEveryKeyInOrder) {
  // The StepBenchmark input has its keys in reverse, so the output order can come from the record
  // alone. Inside parsedFields, which is free-form JSON, keys are sorted instead: b, a comes out
  // as a, b. A duration of 0 is written 0.0, while counts such as successCount stay integers.
  const Case cases[] = {
      {"ProcessorStepResult",
       R"({"processorId":"00000000-0000-0000-0001-000000000001","processorName":"n",)"
       R"("processorType":"json","matched":true,"parsedFields":{"b":1,"a":[2]},"durationMs":0.25})",
       R"({"processorId":"00000000-0000-0000-0001-000000000001","processorName":"n","processorType":"json","matched":true,"parsedFields":{"a":[2],"b":1},"error":null,"durationMs":0.25,"inputFromField":null,"input":null})"},
      {"ParseDetail", R"({"raw":"r","stepTraces":[],"totalDurationMs":0})",
       R"({"raw":"r","parsed":null,"matchedProcessorId":null,"matchedProcessorName":null,"stepTraces":[],"totalDurationMs":0.0})"},
      {"PipelinePreviewResult",
       R"({"entries":[{"raw":"r","matched":false,"durationMs":0,"stepTraces":[]}],"totalDurationMs":1})",
       R"({"entries":[{"raw":"r","parsed":null,"matched":false,"matchedProcessorName":null,"durationMs":0.0,"stepTraces":[]}],"totalDurationMs":1.0,"error":null})"},
      {"BenchmarkResult",
       R"({"entries":[{"raw":"r","messages":[],"stepTraces":[{"stepId":"s","parser":"grok","matched":false}]}],)"
       R"("metrics":{"totalDurationMs":0,"steps":[]},"errors":[]})",
       R"({"entries":[{"raw":"r","parsed":null,"matchedStepId":null,"messages":[],"stepTraces":[{"stepId":"s","parser":"grok","matched":false,"error":null}]}],"metrics":{"totalDurationMs":0.0,"steps":[]},"errors":[]})"},
      {"StepBenchmark",
       R"({"truncatedInputs":1,"failureCount":2,"successCount":3,"durationMs":0.5,"parser":"json","stepId":"s"})",
       R"({"stepId":"s","parser":"json","durationMs":0.5,"successCount":3,"failureCount":2,"truncatedInputs":1})"},
      {"PatternSummary",
       R"({"id":"00000000-0000-0000-0001-000000000001","name":"n","shareable":true})",
       R"({"id":"00000000-0000-0000-0001-000000000001","name":"n","description":null,"shareable":true,"lastUsedAt":null})"},
      {"ExportedFile", R"({"data":"d","fileName":"f"})", R"({"fileName":"f","data":"d"})"},
      {"PatternTest", R"({"matched":false,"error":"Pattern did not match"})",
       R"({"matched":false,"parsed":null,"error":"Pattern did not match"})"},
  };
  RUN_TABLE(cases);
}

}  // namespace
