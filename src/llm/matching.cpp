#include "llm/matching.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "llm/log.h"
#include "log_parser/parsers.h"
#include "log_parser/pipeline.h"
#include "records/json.h"
#include "records/source.h"
#include "text/regex.h"

namespace brindlex::llm {

namespace {

using records::Json;
using records::ProcessorConfig;

constexpr std::string_view kLogfmtPair = R"(\w+=(?:"[^"]*"|[^\s]+))";

bool is_one_json_value(std::string_view sample) {
  return records::read_document(sample, [](records::Source& s) { s.skip_value(); }).ok();
}

// One configuration made ready to test many samples.
class Matcher {
 public:
  explicit Matcher(const ProcessorConfig& config) : config_(config) {
    switch (config.type) {
      case ProcessorConfig::Type::Logfmt:
        regex_ = text::cached_regex(kLogfmtPair);
        break;
      case ProcessorConfig::Type::Regex:
        regex_ = text::cached_regex(config.pattern, {}, &error_);
        if (!regex_ && error_.empty()) error_ = "the pattern does not compile";
        break;
      default:
        break;
    }
  }

  bool matches(std::string_view sample) const {
    switch (config_.type) {
      case ProcessorConfig::Type::Json:
        return is_one_json_value(sample);
      case ProcessorConfig::Type::Logfmt:
      case ProcessorConfig::Type::Regex:
        return regex_ && regex_->search(sample);
      case ProcessorConfig::Type::Grok: {
        auto r =
            log_parser::parse_grok_inline(sample, config_.pattern, config_.additional_patterns);
        return r.ok() && r->matched;
      }
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  const ProcessorConfig& config_;
  std::shared_ptr<const text::Regex> regex_;
  std::string error_;
};

// What a candidate made of the samples: how many it parsed well, and the
// fields it found in them.
struct Score {
  std::size_t parsed = 0;
  std::size_t fields = 0;
};

// The later candidate wins only with a strictly greater rate, or at the same
// rate with more fields found (the one that parses the lines further).
struct Best {
  std::uint64_t rate = 0;
  std::size_t fields = 0;
  bool set = false;

  bool take(std::size_t sample_count, std::uint64_t r, std::size_t f) {
    if (sample_count == 0 || r <= 50) return false;
    if (set && (r < rate || (r == rate && f <= fields))) return false;
    rate = r;
    fields = f;
    set = true;
    return true;
  }
};

// The names a line's time goes by: the usual time fields, and the ones the
// built-in patterns give it (the wrappers' "_timestamp", the grok set's
// "timestamp8601" and "syslog_timestamp").
constexpr std::string_view kTimeFields[] = {
    "timestamp", "time", "ts", "@timestamp", "date", "datetime", "TIMESTAMP",
    "_timestamp", "timestamp8601", "syslog_timestamp"};

// The names a line's message goes by.
constexpr std::string_view kMessageFields[] = {
    "message", "msg",  "summary", "text",    "log",     "body",    "content",
    "data",    "payload", "MESSAGE", "MSG", "request", "response"};

const text::Regex& regex_of(std::string_view pattern) {
  // The patterns below are constants; each compiles.
  return *text::cached_regex(pattern);
}

// A time of day somewhere in the line: every common log time form has one.
bool line_holds_time(std::string_view line) {
  return regex_of(R"((?<![\d:])\d{1,2}:\d{2}:\d{2}(?![\d:]))").search(line);
}

std::size_t non_blank(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return c != ' ' && c != '\t' && c != '\r'; }));
}

std::size_t written_size(const Json& value) {
  if (value.is_string()) return non_blank(value.get_ref<const std::string&>());
  return records::write_json(value).size();
}

bool has_time_field(const Json& fields) {
  for (std::string_view name : kTimeFields) {
    auto it = fields.find(std::string(name));
    if (it != fields.end() && holds_log_time(*it)) return true;
  }
  auto date = fields.find("date");
  auto time = fields.find("time");
  return date != fields.end() && time != fields.end() && date->is_string() && time->is_string() &&
         is_log_time_text(date->get_ref<const std::string&>() + "T" +
                          time->get_ref<const std::string&>());
}

bool has_message_field(const Json& fields) {
  for (std::string_view name : kMessageFields) {
    auto it = fields.find(std::string(name));
    if (it != fields.end() && !it->is_null()) return true;
  }
  return false;
}

// The share of the line's text a logfmt reading takes: the pairs it finds.
std::size_t logfmt_covered(std::string_view line) {
  const text::Regex& pair = regex_of(kLogfmtPair);
  std::vector<text::CaptureSpan> groups;
  std::size_t covered = 0;
  for (std::size_t at = 0; at <= line.size() && pair.search(line, groups, at);) {
    const std::size_t start = groups[0].start, end = groups[0].end;
    covered += non_blank(line.substr(start, end - start));
    at = end > start ? end : end + 1;
  }
  return covered;
}

// How much of the sample's text one processor's match takes: the whole
// match of a regex or grok pattern (its literal parts are parsed too), the
// pairs of a logfmt reading, all of a line that is one JSON value.
std::size_t covered_by(std::string_view sample, const ProcessorConfig& config) {
  switch (config.type) {
    case ProcessorConfig::Type::Json:
      return is_one_json_value(sample) ? non_blank(sample) : 0;
    case ProcessorConfig::Type::Logfmt:
      return logfmt_covered(sample);
    case ProcessorConfig::Type::Regex: {
      auto re = text::cached_regex(config.pattern);
      std::vector<text::CaptureSpan> groups;
      if (!re || !re->search(sample, groups)) return 0;
      return non_blank(sample.substr(groups[0].start, groups[0].end - groups[0].start));
    }
    case ProcessorConfig::Type::Grok: {
      std::shared_ptr<const grok::Pattern> keep;
      auto m = log_parser::match_grok_inline(sample, config.pattern, config.additional_patterns,
                                             keep);
      if (!m) return 0;
      return non_blank(sample.substr(m->start(), m->end() - m->start()));
    }
  }
  return 0;
}

// Whether a match parsed the sample: it leaves neither the line's time nor
// its message unparsed. The time is unparsed when the line holds one and no
// time field holds it; the message is unparsed when there is no message
// field and the match takes less than half of the line's text (a pattern
// that finds a pair or a word somewhere in a line of another format). A
// line that is one JSON value is parsed whole.
bool parses_sample(std::string_view sample, const Json& fields, bool whole_json,
                   std::size_t covered) {
  if (whole_json) return true;
  const bool object = fields.is_object();
  if (line_holds_time(sample) && !(object && has_time_field(fields))) return false;
  if (object && has_message_field(fields)) return true;
  std::size_t taken = covered;
  if (object) {
    std::size_t in_fields = 0;
    for (const auto& [name, value] : fields.items()) in_fields += written_size(value);
    taken = std::max(taken, in_fields);
  }
  return taken > 0 && 2 * taken >= non_blank(sample);
}

std::size_t field_count(const std::optional<Json>& fields) {
  if (!fields) return 0;
  return fields->is_object() ? fields->size() : 1;
}

Score score_processor(const std::vector<std::string>& samples, const ProcessorConfig& config) {
  Matcher m(config);
  Score score;
  for (const auto& sample : samples) {
    if (!m.matches(sample)) continue;
    auto parsed = log_parser::parse_with_config(sample, config);
    if (!parsed.ok() || !parsed->matched) continue;
    const Json fields = parsed->parsed.value_or(Json::object());
    if (!parses_sample(sample, fields, config.type == ProcessorConfig::Type::Json,
                       covered_by(sample, config)))
      continue;
    ++score.parsed;
    score.fields += field_count(parsed->parsed);
  }
  return score;
}

struct PipelineScore {
  Score score;
  std::string processor_name;  // the processor that parsed most of the samples
};

PipelineScore score_pipeline(const std::vector<std::string>& samples,
                             const records::PipelineTemplate& pipeline,
                             const pipeline::ProcessorMap& processors) {
  records::LogPipeline run;
  run.id = pipeline.id;
  run.name = pipeline.name;
  run.steps = pipeline.steps;
  run.multiline_rule = pipeline.multiline_rule;
  PipelineScore out;
  std::vector<std::pair<std::string, std::size_t>> by_processor;  // in the order first met
  for (const auto& sample : samples) {
    const pipeline::PipelineOutcome outcome = pipeline::parse_with_pipeline(sample, run, processors);
    if (outcome.no_match || !outcome.parsed_by_name) continue;
    const bool whole_json = outcome.format == "json" && is_one_json_value(sample);
    const Json fields = outcome.fields.value_or(Json::object());
    // What the steps that read the line itself take of it.
    std::size_t covered = 0;
    for (const auto& step : pipeline.steps) {
      auto it = processors.find(step.processor_id);
      if (it != processors.end() && !step.input_from_field)
        covered = std::max(covered, covered_by(sample, it->second.config));
    }
    if (!parses_sample(sample, fields, whole_json, covered)) continue;
    ++out.score.parsed;
    out.score.fields += field_count(outcome.fields);
    auto it = std::find_if(by_processor.begin(), by_processor.end(),
                           [&](const auto& e) { return e.first == *outcome.parsed_by_name; });
    if (it == by_processor.end())
      by_processor.emplace_back(*outcome.parsed_by_name, 1);
    else
      ++it->second;
  }
  std::size_t most = 0;
  for (const auto& [name, count] : by_processor) {
    if (count > most) {
      most = count;
      out.processor_name = name;
    }
  }
  return out;
}

}  // namespace

bool is_log_time_text(std::string_view text) {
  static constexpr std::string_view kForms[] = {
      // ISO 8601 / RFC 3339: a date, optionally a time of day and a zone
      // (an offset, Z, or UTC written as a word).
      R"(^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?\s*(?:Z|z|UTC|GMT|[+-]\d{2}(?::?\d{2})?)?)?$)",
      // The access-log form: 15/Jan/2024:10:00:00 +0000.
      R"(^\d{1,2}/[A-Za-z]{3}/\d{4}:\d{2}:\d{2}:\d{2}(?:[.,]\d+)?(?:\s*[+-]\d{2}:?\d{2})?$)",
      // The syslog form without a year: Dec 16 15:22:11.
      R"(^[A-Za-z]{3}\s+\d{1,2}\s+\d{2}:\d{2}:\d{2}(?:[.,]\d+)?$)",
      // A time of day alone.
      R"(^\d{2}:\d{2}:\d{2}(?:[.,]\d+)?$)",
      // Epoch seconds or milliseconds written as digits.
      R"(^(?:\d{10}|\d{13})(?:\.\d+)?$)",
  };
  for (std::string_view form : kForms)
    if (regex_of(form).search(text)) return true;
  return false;
}

bool holds_log_time(const Json& value) {
  if (value.is_string()) return is_log_time_text(value.get_ref<const std::string&>());
  // Epoch seconds or milliseconds (from 2001 on).
  if (value.is_number()) {
    const double v = value.get<double>();
    return (v >= 1e9 && v < 1e11) || (v >= 1e12 && v < 1e14);
  }
  return false;
}

bool processor_matches(std::string_view sample, const ProcessorConfig& config) {
  return Matcher(config).matches(sample);
}

std::optional<std::string> pattern_error(const ProcessorConfig& config) {
  switch (config.type) {
    case ProcessorConfig::Type::Regex: {
      Matcher m(config);
      if (!m.error().empty()) return m.error();
      return std::nullopt;
    }
    case ProcessorConfig::Type::Grok: {
      auto r = log_parser::parse_grok_inline("", config.pattern, config.additional_patterns);
      if (!r.ok()) return r.error().text;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::uint64_t match_rate(std::size_t matched, std::size_t total) {
  if (total == 0) return 0;
  return static_cast<std::uint64_t>(matched) * 100 / total;
}

std::size_t count_matches(const std::vector<std::string>& samples, const ProcessorConfig& config) {
  Matcher m(config);
  std::size_t n = 0;
  for (const auto& s : samples) {
    if (m.matches(s)) ++n;
  }
  return n;
}

std::optional<PipelineMatch> try_pipelines(const std::vector<std::string>& samples,
                                           const std::vector<records::PipelineTemplate>& pipelines,
                                           const std::vector<records::LogProcessor>& processors) {
  auto& log = logs::auto_detect();
  pipeline::ProcessorMap index;
  for (const auto& p : processors) index[p.id] = p;
  log.info("[AutoDetect] Trying {} pipelines with {} samples", pipelines.size(), samples.size());
  std::optional<PipelineMatch> best;
  Best rule;
  for (const auto& pipeline : pipelines) {
    const PipelineScore s = score_pipeline(samples, pipeline, index);
    const std::uint64_t rate = match_rate(s.score.parsed, samples.size());
    log.debug("[AutoDetect] Pipeline '{}': {}/{} samples parsed ({}%)", pipeline.name,
              s.score.parsed, samples.size(), rate);
    if (rule.take(samples.size(), rate, s.score.fields))
      best = PipelineMatch{pipeline.name, s.processor_name, pipeline.id, rate};
  }
  if (!best) {
    log.info("[AutoDetect] No existing pipeline matched");
    return std::nullopt;
  }
  log.info("[AutoDetect] Found best matching pipeline '{}' with processor '{}' ({}% match)",
           best->pipeline_name, best->processor_name, best->match_rate);
  return best;
}

std::optional<ProcessorMatch> try_processors(const std::vector<std::string>& samples,
                                             const std::vector<records::LogProcessor>& processors) {
  auto& log = logs::auto_detect();
  log.info("[AutoDetect] Trying {} processors with {} samples", processors.size(), samples.size());
  std::optional<ProcessorMatch> best;
  Best rule;
  for (const auto& processor : processors) {
    const Score s = score_processor(samples, processor.config);
    const std::uint64_t rate = match_rate(s.parsed, samples.size());
    log.debug("[AutoDetect] Processor '{}': {}/{} samples parsed ({}%)", processor.name, s.parsed,
              samples.size(), rate);
    if (rule.take(samples.size(), rate, s.fields))
      best = ProcessorMatch{processor.name, processor.id, rate};
  }
  if (!best) {
    log.info("[AutoDetect] No existing processor matched");
    return std::nullopt;
  }
  log.info("[AutoDetect] Found best matching processor '{}' ({}% match)", best->processor_name,
           best->match_rate);
  return best;
}

}  // namespace brindlex::llm
