/*
 * Runs a received text through the steps of a processor pipeline and merges what the matching
 * steps parse into one set of fields. parse_with_pipeline is the general path: it chooses the
 * first entry, limits and parses each step's input, completes the timestamp, merges, and at the
 * end derives a level. match_direct_grok reaches the same fields for a one-step grok pipeline
 * without building JSON values, so a change to the choice of input or to the timestamp or level
 * rules has to be made on both paths.
 */
#include "log_parser/pipeline.h"

#include "log_parser/access_line.h"
#include "log_parser/direct_json.h"
#include "log_parser/multiline.h"
#include "log_parser/parsers.h"
#include "log_parser/text_scan.h"
#include "text/unicode.h"
#include "records/json.h"

namespace brindlex::pipeline {

// A pipeline without steps gives four nulls and no_match false, which sets it apart from one whose
// steps all missed.
Json PipelineOutcome::to_json() const {
  Json out = Json::object();
  out["parsed_by_name"] = parsed_by_name ? Json(*parsed_by_name) : Json(nullptr);
  out["format"] = format ? Json(*format) : Json(nullptr);
  out["fields"] = fields ? *fields : Json(nullptr);
  out["parsed_by"] = parsed_by ? Json(parsed_by->to_string()) : Json(nullptr);
  out["no_match"] = no_match;
  return out;
}

std::string_view processor_type_name(records::ProcessorConfig::Type type) {
  using Type = records::ProcessorConfig::Type;
  switch (type) {
    case Type::Json:
      return "json";
    case Type::Grok:
      return "grok";
    case Type::Regex:
      return "regex";
    case Type::Logfmt:
      return "logfmt";
  }
  return "json";
}

std::string_view limit_input_view(std::string_view text, std::optional<std::uint64_t> limit,
                                  bool* truncated) {
  if (truncated) *truncated = false;
  // Past this check the text is longer than the limit, so the loop's first read, text[limit], is
  // in range.
  if (!limit || text.size() <= *limit) return text;
  if (truncated) *truncated = true;
  // Largest cut c <= limit (c >= 1) at which a character starts.
  for (std::size_t c = static_cast<std::size_t>(*limit); c >= 1; --c) {
    // Bytes 0x80 to 0xBF continue a character. With limit 2 and the bytes 61 C3 A9, A9 at index 2
    // is passed over and C3 at index 1 starts a character, so one byte is kept.
    unsigned char b = static_cast<unsigned char>(text[c]);
    if (b < 0x80 || b > 0xBF) return text.substr(0, c);
  }
  // A limit of 0 skips the loop and ends here: the view is empty and counts as truncated.
  return text.substr(0, 0);
}

LimitedInput limit_input(std::string_view text, std::optional<std::uint64_t> limit) {
  LimitedInput out;
  out.text = std::string(limit_input_view(text, limit, &out.truncated));
  return out;
}

void normalize_timestamp(Json& value) {
  if (!value.is_object()) return;
  // A key that is present blocks the addition whatever its value, null included.
  if (value.contains("timestamp") || value.contains("ts") || value.contains("@timestamp")) return;
  auto date = value.find("date");
  auto time = value.find("time");
  if (date == value.end() || time == value.end()) return;
  if (!date->is_string() || !time->is_string()) return;
  // Date "2024-05-01 " and time " 10:20:30" give "2024-05-01T10:20:30". Neither part is checked
  // for being a real date or time, and both fields stay in the object.
  std::string stamp(text::trim(date->get_ref<const std::string&>()));
  stamp += 'T';
  stamp += text::trim(time->get_ref<const std::string&>());
  value["timestamp"] = std::move(stamp);
}

// The comparison is exact, case included: "LEVEL" is a level name, "Level" is not.
bool is_level_name(std::string_view name) {
  // Views made once: a list of C strings measured each one on every call,
  // which is for every field of every parsed line.
  static constexpr std::string_view kNames[] = {"level", "severity", "sev",     "log_level",
                                                "lvl",   "LEVEL",    "loglevel"};
  for (std::string_view n : kNames)
    if (name == n) return true;
  return false;
}

bool is_priority_name(std::string_view name) {
  return name == "_priority" || name == "pri";
}

std::optional<std::string_view> priority_level(std::string_view digits) {
  // Three digits at most keep the value below 1000, so it cannot overflow. Leading zeros pass:
  // "007" reads as 7.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Facilities 0 to 23, each with the severities 0 to 7.
  if (value > 191) return std::nullopt;
  static constexpr std::string_view kLevels[8] = {"fatal", "fatal", "fatal", "error",
                                                  "warn",  "info",  "info",  "debug"};
  // The remainder drops the facility: 34 is 4 * 8 + 2, so index 2, "fatal"; 165 is 20 * 8 + 5,
  // "info".
  return kLevels[value % 8];
}

std::optional<std::string_view> line_priority(std::string_view line) {
  if (line.size() < 3 || line.front() != '<') return std::nullopt;
  const std::size_t close = line.find('>', 1);
  // With '<' at 0, a '>' at 4 leaves room for three digits, as in "<191>". A '>' at 1 leaves none,
  // which priority_level turns down.
  if (close == std::string_view::npos || close > 4) return std::nullopt;
  const std::string_view digits = line.substr(1, close - 1);
  if (!priority_level(digits)) return std::nullopt;
  return digits;
}

void normalize_level(Json& fields, std::string_view line) {
  if (!fields.is_object()) return;
  // "_priority" sorts before "pri": the first that holds a priority is read.
  std::optional<std::string_view> level;
  for (const auto& [name, value] : fields.items()) {
    if (is_level_name(name)) return;
    // A priority field that does not convert leaves level unset, so the next one, and then the
    // start of the line, still gets its turn.
    if (level || !is_priority_name(name)) continue;
    if (value.is_string())
      level = priority_level(value.get_ref<const std::string&>());
    else if (value.is_number_unsigned())
      level = priority_level(std::to_string(value.get<std::uint64_t>()));
  }
  if (!level)
    if (auto digits = line_priority(line)) level = priority_level(*digits);
  // The insert waits until the loop has seen every name, because a level field may sort after the
  // priority, as "severity" does after "_priority", and must win over it.
  if (level) fields["level"] = std::string(*level);
}

std::optional<std::string> input_from_merged(const Json& merged, const std::string& field) {
  if (!merged.is_object()) return std::nullopt;
  auto it = merged.find(field);
  if (it == merged.end()) return std::nullopt;
  // A string goes on without quotes, so JSON text held in a field can be parsed by a later step.
  if (it->is_string()) return it->get<std::string>();
  return records::write_json(*it);
}

void merge_parsed_object(Json& merged, Json&& parsed, const records::LogPipelineStep& step) {
  if (!parsed.is_object()) return;
  if (!merged.is_object()) merged = Json::object();
  // The copy has to come before the loop below, which moves the values out of parsed. With input
  // field "msg" and parsed {"a":"1"}, merged gets both "msg":{"a":"1"} and "a":"1". If parsed has
  // a "msg" of its own, that value wins.
  if (step.replace_input_field.value_or(false) && step.input_from_field)
    merged[*step.input_from_field] = parsed;  // the one copy
  for (auto& [key, value] : parsed.items()) merged[key] = std::move(value);
}

namespace {

// The text the steps read: the first entry of the text under the pipeline's
// multiline rule (kept in `joined` when it is not a part of `text`); the
// whole text when the rule is invalid or the text has no entry.
std::string_view chosen_input(std::string_view text, const records::LogPipeline& pipeline,
                              std::optional<std::string>& joined) {
  std::string_view chosen = text;
  if (!pipeline.multiline_rule) {
    if (auto line = log_parser::first_non_blank_line(text)) chosen = *line;
  } else if (auto split = log_parser::first_multiline_entry(text, pipeline.multiline_rule);
             split.ok() && *split) {
    joined = std::move(**split);
    // The view is taken after the move, from the string that the caller keeps, so joined has to
    // outlive the returned view.
    chosen = *joined;
  }
  return chosen;
}

}  // namespace

namespace {

// The processor of a pipeline of one step of `type` reading the received
// text (no input field), or none for any other shape.
const records::LogProcessor* single_step_processor(const records::LogPipeline& pipeline,
                                                   const ProcessorMap& processors,
                                                   records::ProcessorConfig::Type type) {
  if (pipeline.steps.size() != 1) return nullptr;
  const records::LogPipelineStep& step = pipeline.steps.front();
  if (step.input_from_field) return nullptr;
  auto found = processors.find(step.processor_id);
  // A processor that is not in the map also means no direct form; parse_with_pipeline then skips
  // the step. The pointer returned below is into the map.
  if (found == processors.end() || found->second.config.type != type) return nullptr;
  return &found->second;
}

}  // namespace

std::optional<DirectGrok> direct_grok(const records::LogPipeline& pipeline,
                                      const ProcessorMap& processors) {
  auto* processor =
      single_step_processor(pipeline, processors, records::ProcessorConfig::Type::Grok);
  if (!processor) return std::nullopt;
  return DirectGrok{&pipeline, &pipeline.steps.front(), processor};
}

std::optional<DirectJson> direct_json(const records::LogPipeline& pipeline,
                                      const ProcessorMap& processors) {
  auto* processor =
      single_step_processor(pipeline, processors, records::ProcessorConfig::Type::Json);
  if (!processor) return std::nullopt;
  return DirectJson{&pipeline, &pipeline.steps.front(), processor};
}

// Chooses the entry and then limits it, in the order the general runner uses, so a direct JSON
// parse reads the same bytes.
std::string_view direct_json_input(std::string_view text, const DirectJson& direct,
                                   std::optional<std::string>& joined) {
  return limit_input_view(chosen_input(text, *direct.pipeline, joined),
                          direct.step->preview_limit_bytes);
}

bool match_direct_grok(std::string_view text, const DirectGrok& direct, DirectGrokFields& out) {
  // Clears what an earlier call left in out. The pattern and its prefix form stay, so a run of
  // lines under one pattern decides the form once.
  out.fields.clear();
  out.joined.reset();
  out.match.reset();
  std::string_view input = chosen_input(text, *direct.pipeline, out.joined);
  input = limit_input_view(input, direct.step->preview_limit_bytes);
  const records::ProcessorConfig& config = direct.processor->config;
  // The built-in access-line patterns and the time-stamp prefix form read
  // their lines with matchers of their own, which give the same answer as
  // the expression; where those cannot tell, the expression decides.
  const std::vector<grok::Capture>* found = nullptr;
  const log_parser::AccessLayout access =
      log_parser::access_layout(config.pattern, config.additional_patterns);
  if (access != log_parser::AccessLayout::None &&
      log_parser::match_access_line(input, access, out.own)) {
    found = &out.own;
  } else {
    const auto& compiled =
        log_parser::compile_grok_inline(config.pattern, config.additional_patterns);
    if (!compiled) return false;
    if (out.pattern != compiled) out.pattern = compiled;
    // prefix_of shares ownership of the pattern it was decided for, so that address cannot pass to
    // a new pattern and comparing pointers is enough.
    if (out.prefix_of != out.pattern) {
      out.prefix_of = out.pattern;
      out.prefix = log_parser::timestamp_prefix_form(*out.pattern);
    }
    // Match and NoMatch are final, while Unknown, which also stands when there is no prefix form,
    // leaves the decision to the full search.
    log_parser::PrefixAnswer answer = log_parser::PrefixAnswer::Unknown;
    if (out.prefix) answer = log_parser::match_timestamp_prefix(input, *out.prefix, out.own);
    if (answer == log_parser::PrefixAnswer::NoMatch) return false;
    if (answer == log_parser::PrefixAnswer::Match) {
      found = &out.own;
    } else {
      // Kept in out because the field views made further down point into its captures.
      out.match = out.pattern->search(input);
      if (!out.match) return false;
      found = &out.match->captures();
    }
  }

  // The fields are the captures, in ascending name order (the order of the
  // value writer), "timestamp" from "date" and "time" when
  // normalize_timestamp would add it, and "level" from a syslog priority
  // when normalize_level would add it.
  const auto& captures = *found;
  const grok::Capture* date = nullptr;
  const grok::Capture* time = nullptr;
  bool stamped = false;
  bool leveled = false;
  std::optional<std::string_view> level;
  for (const auto& c : captures) {
    if (c.name == "timestamp" || c.name == "ts" || c.name == "@timestamp") stamped = true;
    if (c.name == "date") date = &c;
    if (c.name == "time") time = &c;
    if (is_level_name(c.name)) leveled = true;
    if (!level && is_priority_name(c.name)) level = priority_level(c.value);
  }
  // Read from the received text, not from the chosen and limited input, just as
  // parse_with_pipeline hands the received text to normalize_level.
  if (!leveled && !level)
    if (auto digits = line_priority(text)) level = priority_level(*digits);
  if (leveled) level.reset();
  const bool add_stamp = !stamped && date != nullptr && time != nullptr;
  // The stamp is finished before a view of it goes into added, since a later append could move its
  // bytes.
  if (add_stamp) {
    out.stamp.assign(text::trim(date->value));
    out.stamp += 'T';
    out.stamp += text::trim(time->value);
  }
  // The added fields, each in its place among the captures (in ascending
  // name order): "level" sorts before "timestamp".
  struct Added {
    std::string_view name;
    std::string_view value;
  };
  // Two places are enough, and neither name can repeat a capture: leveled rules out the one,
  // stamped the other.
  Added added[2];
  std::size_t adds = 0;
  if (level) added[adds++] = {"level", *level};
  if (add_stamp) added[adds++] = {"timestamp", out.stamp};
  out.fields.reserve(captures.size() + adds);
  std::size_t next = 0;
  // With captures date, host and time and both fields added, date and host pass, "time" > "level"
  // puts level in front of time, and timestamp, which sorts after time, is left to the last loop:
  // date, host, level, time, timestamp.
  for (const auto& c : captures) {
    while (next < adds && c.name > added[next].name) {
      out.fields.emplace_back(added[next].name, added[next].value);
      ++next;
    }
    out.fields.emplace_back(c.name, c.value);
  }
  for (; next < adds; ++next) out.fields.emplace_back(added[next].name, added[next].value);
  out.format = processor_type_name(config.type);
  return true;
}

bool append_direct_grok_member(std::string_view text, const DirectGrok& direct, std::string& out) {
  DirectGrokFields found;
  if (!match_direct_grok(text, direct, found)) return false;
  // Only the member is written, with no braces around it and no comma before it; those are left to
  // the caller.
  out += "\"Structured\":{\"fields\":{";
  bool first = true;
  for (const auto& [name, value] : found.fields) {
    if (!first) out += ',';
    first = false;
    records::append_json_string(out, name);
    out += ':';
    records::append_json_string(out, value);
  }
  out += "},\"format\":";
  records::append_json_string(out, found.format);
  out += ",\"raw\":";
  // The received text in full, even when the multiline rule or the preview limit made the matcher
  // read less.
  records::append_json_string(out, text);
  out += '}';
  return true;
}

PipelineOutcome parse_with_pipeline(std::string_view text, const records::LogPipeline& pipeline,
                                    const ProcessorMap& processors) {
  PipelineOutcome outcome;
  if (pipeline.steps.empty()) return outcome;

  std::optional<std::string> joined;
  const std::string_view chosen = chosen_input(text, pipeline, joined);

  Json merged = Json::object();
  const records::LogProcessor* matching = nullptr;
  for (const auto& step : pipeline.steps) {
    auto found = processors.find(step.processor_id);
    if (found == processors.end()) continue;
    const records::LogProcessor& processor = found->second;

    // Owns the bytes behind input when the step reads a field, so it has to live until the parser
    // returns.
    std::optional<std::string> field_text;
    std::string_view input = chosen;
    if (step.input_from_field) {
      field_text = input_from_merged(merged, *step.input_from_field);
      if (!field_text) continue;
      input = *field_text;
    }
    input = limit_input_view(input, step.preview_limit_bytes);

    auto result = log_parser::parse_with_config(input, processor.config);
    if (!result || !result->matched) continue;

    // Each match replaces the one before, so the outcome names the last matching processor while
    // the fields come from all matching steps.
    matching = &processor;
    if (result->parsed) {
      Json& value = *result->parsed;
      // Done for each step before the merge, so a date from one step and a time from another are
      // not joined.
      normalize_timestamp(value);
      merge_parsed_object(merged, std::move(value), step);
    }
    if (step.stop_on_success) break;
  }

  if (!matching) {
    outcome.no_match = true;
    return outcome;
  }
  outcome.parsed_by_name = matching->name;
  outcome.format = std::string(processor_type_name(matching->config.type));
  outcome.parsed_by = matching->id;
  // Runs once over all merged fields, so a level from any step counts. It can supply the only
  // field: a match that merged nothing on a text starting with "<34>" still gives level "fatal".
  normalize_level(merged, text);
  if (!merged.empty()) outcome.fields = std::move(merged);
  return outcome;
}

}  // namespace brindlex::pipeline
