// brindlex-probe parse: runs one processor configuration, or a pipeline with
// its processors, on each line given, and prints one compact JSON line per
// input line.
//
//   {"config": {"type": "regex", "pattern": "..."}, "lines": ["...", ...]}
//     -> {"matched":..,"messages":[..],"parsed":..}   or {"error":"<text>"}
//   {"pipeline": <LogPipeline>, "processors": [<LogProcessor>...], "lines": [...]}
//     -> {"fields":..,"format":..,"no_match":..,"parsed_by":..,"parsed_by_name":..}
//
// brindlex-probe split: {"text": "...", "rule": <MultilineRule or null>}
//   -> the entry texts as a JSON array, or "error: <text>".

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "log_parser/multiline.h"
#include "log_parser/parsers.h"
#include "log_parser/pipeline.h"
#include "probe.h"
#include "records/json.h"
#include "records/library.h"
#include "records/record.h"

namespace brindlex::probe {
namespace {

using records::Json;

// Returns an object or an error, so callers can use find on the result without checking its type
// again.
Result<Json> read_input_object() {
  auto doc = records::parse_json(read_stdin());
  if (!doc) return Error{doc.error()};
  if (!doc->is_object()) return Error{"input must be a JSON object"};
  return std::move(*doc);
}

// One element that is not a string rejects the whole array. An empty array is accepted and leads
// to no output.
Result<std::vector<std::string>> read_lines(const Json& doc) {
  auto it = doc.find("lines");
  if (it == doc.end() || !it->is_array()) return Error{"\"lines\" must be an array of strings"};
  std::vector<std::string> lines;
  for (const auto& line : *it) {
    if (!line.is_string()) return Error{"\"lines\" must be an array of strings"};
    lines.push_back(line.get<std::string>());
  }
  return lines;
}

void print(const Json& value) {
  std::cout << records::write_json(value) << '\n';
}

// Lines, configuration and processors are all decoded before the first line is run, so a malformed
// request prints a single error and no partial results.
int run_parse(const std::vector<std::string>&) {
  auto doc = read_input_object();
  if (!doc) return fail(doc.error());
  auto lines = read_lines(*doc);
  if (!lines) return fail(lines.error());

  // "config" wins when both forms are present: this branch returns, and "pipeline" and
  // "processors" are never looked at.
  if (auto cfg = doc->find("config"); cfg != doc->end()) {
    auto config = records::read_value<records::ProcessorConfig>(*cfg);
    if (!config) return fail("config: " + config.error());
    for (const auto& line : *lines) {
      auto result = log_parser::parse_with_config(line, *config);
      // A line that fails prints its error as JSON and the loop goes on. Three input lines with a
      // failure on the second still give three output lines and exit status 0, which keeps output
      // matched to input by position.
      print(result ? result->to_json() : result.error().to_json());
    }
    return 0;
  }

  auto pl = doc->find("pipeline");
  if (pl == doc->end()) return fail("input needs \"config\" or \"pipeline\"");
  auto pipeline = records::read_value<records::LogPipeline>(*pl);
  if (!pipeline) return fail("pipeline: " + pipeline.error());
  pipeline::ProcessorMap processors;
  // Leaving out "processors" gives an empty map, but an explicit null is an error because it is
  // not an array.
  if (auto ps = doc->find("processors"); ps != doc->end()) {
    if (!ps->is_array()) return fail("\"processors\" must be an array");
    for (const auto& p : *ps) {
      auto processor = records::read_value<records::LogProcessor>(p);
      if (!processor) return fail("processor: " + processor.error());
      // The id is copied out so that the key does not refer into the object being moved from in
      // the next call.
      records::Uuid id = processor->id;
      // With two processors of the same id, the later one in the array replaces the earlier.
      processors.insert_or_assign(id, std::move(*processor));
    }
  }
  for (const auto& line : *lines)
    print(pipeline::parse_with_pipeline(line, *pipeline, processors).to_json());
  return 0;
}

int run_split(const std::vector<std::string>&) {
  auto doc = read_input_object();
  if (!doc) return fail(doc.error());
  auto text = doc->find("text");
  if (text == doc->end() || !text->is_string()) return fail("\"text\" must be a string");
  std::optional<records::MultilineRule> rule;
  // A missing rule and a null one both leave the optional empty; any other value must decode as a
  // rule.
  if (auto r = doc->find("rule"); r != doc->end() && !r->is_null()) {
    auto read = records::read_value<records::MultilineRule>(*r);
    if (!read) return fail("rule: " + read.error());
    rule = std::move(*read);
  }
  // get_ref binds to the string inside doc without copying it, so it depends on the is_string
  // check above.
  auto entries = log_parser::split_multiline(text->get_ref<const std::string&>(), rule);
  if (!entries) return fail(entries.error().display());
  print(Json(*entries));
  return 0;
}

Registrar parse_reg("parse", "parse < {\"config\"|\"pipeline\",\"processors\", \"lines\"}",
                    &run_parse);
Registrar split_reg("split", "split < {\"text\", \"rule\"}", &run_split);

}  // namespace
}  // namespace brindlex::probe
