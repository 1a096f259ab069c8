/*
 * Runs parsers over text or requests handed in by the caller and packs the outcome as records or
 * JSON. The configuration test splits its input and tries one parser on each line, while the
 * pipeline preview and the parse detail pass the whole request on and turn its result or error
 * into an answer. The one lasting effect is the preview's stamping of patterns in the store, which
 * comes after a successful run.
 */
#include "commands/parse_commands.h"

#include "log_parser/parsers.h"
#include "log_parser/pattern_test.h"
#include "log_parser/text_scan.h"
#include "records/record.h"
#include "runtime/named_logger.h"
#include "text/unicode.h"

namespace brindlex::commands {

using records::Json;

namespace {

// The logger is looked up on the first call only; C++ guarantees that this happens once even when
// two threads arrive together.
spdlog::logger& parse_logger() {
  static const auto logger = runtime::named_logger("brindlex_lib::commands::parse");
  return *logger;
}

// The built-in wrapper processors: group 0001 of the catalogue.
records::Uuid builtin_wrapper(char n) {
  // One digit short of a UUID: the last group has 11 digits and `n` supplies the twelfth, so '3'
  // gives 00000000-0000-0000-0001-000000000003.
  std::string text = "00000000-0000-0000-0001-00000000000";
  text += n;
  // The parse result is not checked, so `n` has to be a hex digit.
  return records::Uuid::parse(text).value();
}

LineParseResult line_result(std::string line, log_parser::PatternTest t) {
  return {std::move(line), t.matched, std::move(t.parsed), std::move(t.error)};
}

}  // namespace

// The digit given to builtin_wrapper, not the place in the list, ties a preset to its processor:
// an entry can move, but a changed digit names another processor.
std::vector<WrapperPreset> wrapper_presets() {
  return {
      {"k8s-cri",
       "Kubernetes CRI",
       "Container Runtime Interface format: timestamp stream flag content",
       builtin_wrapper('1'),
       "content",
       {"_timestamp", "_stream", "_flag"}},
      {"docker-json",
       "Docker JSON",
       R"(Docker JSON log driver: {"log": "...", "stream": "...", "time": "..."})",
       builtin_wrapper('2'),
       "log",
       {"stream", "time"}},
      {"syslog",
       "Syslog",
       "BSD syslog format: <priority>timestamp host program[pid]: message",
       builtin_wrapper('3'),
       "content",
       {"_priority", "_timestamp", "_host", "_program", "_pid"}},
      {"rfc5424",
       "RFC 5424 Syslog",
       "Structured syslog: <pri>version timestamp hostname app procid msgid structured-data msg",
       builtin_wrapper('4'),
       "content",
       {"_priority", "_version", "_timestamp", "_hostname", "_app", "_procid", "_msgid"}},
      {"timestamp-prefix",
       "Timestamp Prefix",
       "Generic ISO timestamp prefix: 2024-01-15T10:30:00Z message",
       builtin_wrapper('5'),
       "content",
       {"_timestamp"}},
  };
}

Result<std::vector<LineParseResult>> test_processor_config(
    std::string_view processor_type, const std::optional<std::string>& pattern,
    const std::vector<records::NamedPattern>& additional_patterns, std::string_view test_input,
    bool trim_lines) {
  // Left unset because each branch below either assigns it or returns.
  enum class Kind { Json, Logfmt, Regex, Grok } kind;
  if (processor_type == "json") {
    kind = Kind::Json;
  } else if (processor_type == "logfmt") {
    kind = Kind::Logfmt;
  } else if (processor_type == "regex") {
    kind = Kind::Regex;
  } else if (processor_type == "grok") {
    kind = Kind::Grok;
  } else {
    return Error{"Unknown processor type: " + std::string(processor_type)};
  }
  // These two checks make `*pattern` valid in the loop. They refuse only an absent pattern; an
  // empty one goes on to the parser.
  if (kind == Kind::Grok && !pattern) return Error{"Grok parser requires a pattern"};
  if (kind == Kind::Regex && !pattern) return Error{"Regex parser requires a pattern"};

  std::vector<LineParseResult> results;
  for (std::string_view raw : log_parser::split_lines(test_input)) {
    // `raw` is only a view, so the line is copied into a string that the result entry can own.
    // With trimming, "  a=1 " is both tried and reported as "a=1".
    std::string line(trim_lines ? text::trim(raw) : raw);
    switch (kind) {
      case Kind::Json: {
        auto r = log_parser::parse_json(line);
        if (r.matched) {
          results.push_back({std::move(line), true, std::move(r.parsed), std::nullopt});
        } else {
          // A line that does not match becomes an entry of its own and the loop goes on, so one
          // bad line does not hide the results of the others.
          results.push_back({std::move(line), false, std::nullopt, "Invalid JSON"});
        }
        break;
      }
      case Kind::Logfmt: {
        auto r = log_parser::parse_logfmt(line);
        if (r.matched) {
          results.push_back({std::move(line), true, std::move(r.parsed), std::nullopt});
        } else {
          results.push_back({std::move(line), false, std::nullopt, "No key=value pairs found"});
        }
        break;
      }
      case Kind::Regex: {
        auto t = log_parser::test_regex(line, *pattern);
        // The test runs in its own statement because this call moves `line` away.
        results.push_back(line_result(std::move(line), std::move(t)));
        break;
      }
      case Kind::Grok: {
        auto t = log_parser::test_grok(line, *pattern, additional_patterns);
        results.push_back(line_result(std::move(line), std::move(t)));
        break;
      }
    }
  }
  return results;
}

// Keeps the ids of `copies` as keys, so a step finds its pattern under the id it names.
log_parser::StoredPatternMap stored_pattern_refs(const storage::PatternStore::PatternMap& copies) {
  log_parser::StoredPatternMap refs;
  for (const auto& [id, p] : copies)
    refs.emplace(id, log_parser::StoredPatternRef{id, p.pattern, p.additional_patterns});
  return refs;
}

Result<Json> preview_parse(storage::PatternStore& store, const parse::PreviewParseRequest& request,
                           const storage::PatternStore::PatternMap& copies) {
  // Works on the copies; a failed run returns here, before any pattern is stamped as used.
  auto result = parse::run_preview_steps(request, stored_pattern_refs(copies));
  if (!result) return Error{result.error().display()};
  for (const records::Uuid& id : parse::stored_pattern_ids(request.pipeline)) {
    auto stamped = store.mark_used_blocking(id);
    // A failed stamp is only logged, and the loop goes on to the remaining ids.
    if (!stamped)
      parse_logger().warn("preview_parse: could not record the use of pattern {}: {}",
                          id.to_string(), stamped.error());
  }
  return records::to_result_json(*result);
}

Result<Json> get_parse_detail(const pipeline::ParseDetailRequest& request,
                              const pipeline::ProcessorMap& processors) {
  auto detail = pipeline::parse_detail(request, processors);
  if (!detail) return Error{detail.error().display()};
  return records::to_result_json(*detail);
}

}  // namespace brindlex::commands
