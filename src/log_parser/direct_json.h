#pragma once
// A pipeline whose JSON step's outcome can be written straight into the
// stored member of an entry (see tabs/json_line.h for the writer).

#include <optional>
#include <string>
#include <string_view>

#include "log_parser/pipeline.h"

namespace brindlex::pipeline {

// A pipeline of one step, a JSON processor, reading the received text (no
// input field): its fields are the object the text holds (with "timestamp"
// added by normalize_timestamp), which a writer of the stored form can
// write straight from the text.
struct DirectJson {
  const records::LogPipeline* pipeline = nullptr;
  const records::LogPipelineStep* step = nullptr;
  const records::LogProcessor* processor = nullptr;
};

// The direct JSON form of `pipeline` with `processors`, or none when the
// pipeline has another shape. The result points into both arguments.
std::optional<DirectJson> direct_json(const records::LogPipeline& pipeline,
                                      const ProcessorMap& processors);

// The text the step of `direct` reads for `text`: its first entry under the
// pipeline's multiline rule (kept in `joined` when it is not a part of
// `text`), cut to the step's preview limit, exactly as parse_with_pipeline
// hands it to the JSON parser.
std::string_view direct_json_input(std::string_view text, const DirectJson& direct,
                                   std::optional<std::string>& joined);

}  // namespace brindlex::pipeline
