#include "llm/matching.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "llm/log.h"
#include "log_parser/multiline.h"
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

// Where a format starts reading a line: past blanks, a byte-order mark and
// terminal colour sequences (CSI) before its first character.
std::size_t line_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (s.substr(i).starts_with("\xEF\xBB\xBF")) {
      i += 3;
    } else if (c == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
             static_cast<unsigned char>(s[j]) < 0x40)
        ++j;
      if (j >= s.size()) break;
      i = j + 1;
    } else {
      break;
    }
  }
  return i;
}

std::size_t non_blank(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return c != ' ' && c != '\t' && c != '\r'; }));
}

const text::Regex& regex_of(std::string_view pattern) {
  // The patterns of this file are constants; each compiles.
  return *text::cached_regex(pattern);
}

// The share of the line's text a logfmt reading takes: its key=value pairs
// (a word without "=" is no pair).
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

// How a processor reads one sample's line: whether it does, and how much of
// the line's text it takes.
struct Reading {
  bool read = false;
  std::size_t covered = 0;
};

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

  // How the processor reads the sample as a line of its format: a JSON
  // value is the whole line; logfmt reads it with one key=value pair at
  // least and takes its pairs; a regex or grok pattern reads it when its
  // match begins where the line does (a match further in finds this format
  // inside a line of another one) and takes the whole match, its literal
  // parts included.
  Reading read(std::string_view sample) const {
    switch (config_.type) {
      case ProcessorConfig::Type::Json:
        if (!is_one_json_value(sample)) return {};
        return {true, non_blank(sample)};
      case ProcessorConfig::Type::Logfmt: {
        const std::size_t covered = regex_ ? logfmt_covered(sample) : 0;
        return {covered > 0, covered};
      }
      case ProcessorConfig::Type::Regex: {
        std::vector<text::CaptureSpan> groups;
        if (!regex_ || !regex_->search(sample, groups)) return {};
        return from_span(sample, groups[0].start, groups[0].end);
      }
      case ProcessorConfig::Type::Grok: {
        // Only matches that begin where the line does count, so only those
        // starts are tried: a long line is not searched to its end.
        std::shared_ptr<const grok::Pattern> keep;
        auto m = log_parser::match_grok_inline_near_start(
            sample, config_.pattern, config_.additional_patterns, keep, line_start(sample));
        if (!m) return {};
        return from_span(sample, m->start(), m->end());
      }
    }
    return {};
  }

  const ProcessorConfig& config() const { return config_; }
  const std::string& error() const { return error_; }

 private:
  static Reading from_span(std::string_view sample, std::size_t start, std::size_t end) {
    if (start > line_start(sample) || end < start) return {};
    return {true, non_blank(sample.substr(start, end - start))};
  }

  const ProcessorConfig& config_;
  std::shared_ptr<const text::Regex> regex_;
  std::string error_;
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

// A time of day somewhere in the line: every common log time form has one
// (the access-log form writes it after the year and a colon).
bool line_holds_time(std::string_view line) {
  return regex_of(R"((?<![\d:])\d{1,2}:\d{2}:\d{2}(?![\d:])|/\d{4}:\d{2}:\d{2}:\d{2}(?![\d:]))")
      .search(line);
}

// A line that continues the entry above it: indented, a stack frame ("at
// ...", a Python "File ..." line), the line of an exception ("Caused by:",
// "java.lang.IllegalStateException: ...", "ValueError: ..."), a traceback's
// head, the "... 12 more" of a shortened Java trace, or one of the lines
// PostgreSQL writes after a message, with the message's prefix (a time and
// the process id in brackets) and a word of its own ("DETAIL:  ...").
constexpr std::string_view kContinuation =
    R"(^(?:[ \t]+\S|at\s|Caused by:|Suppressed:|\.\.\. \d+ (?:more|common frames omitted))"
    R"(|Traceback \(most recent call last\):|File "[^"]*", line \d+)"
    R"(|During handling of the above exception|The above exception was the direct cause)"
    R"(|[A-Za-z_$][\w$]*(?:\.[A-Za-z_$][\w$]*)*(?:Exception|Error|Throwable)(?::\s|$))"
    R"(|\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}:\d{2}[^\[\n]*\[\d+\](?: \S+)? (?:DETAIL|HINT|STATEMENT|CONTEXT|QUERY|LOCATION):  \S))";

bool is_continuation(std::string_view line) {
  return regex_of(kContinuation).search(line);
}

std::size_t written_size(const Json& value) {
  if (value.is_string()) return non_blank(value.get_ref<const std::string&>());
  return records::write_json(value).size();
}

bool has_time_field(const Json& fields) {
  if (!fields.is_object()) return false;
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

// Whether `key` stands in `text` as a key with "=" after it.
bool written_as_pair(std::string_view text, const std::string& key) {
  const std::string needle = key + "=";
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + 1)) {
    if (at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t') return true;
  }
  return false;
}

// A logfmt reading makes a key holding true of each word without "=": no
// field was found there, so the scoring leaves such keys out.
void drop_bare_keys(Json& fields, std::string_view text) {
  if (!fields.is_object()) return;
  for (auto it = fields.begin(); it != fields.end();) {
    if (it->is_boolean() && it->get<bool>() && !written_as_pair(text, it.key()))
      it = fields.erase(it);
    else
      ++it;
  }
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

std::size_t field_count(const Json& fields) {
  if (fields.is_null()) return 0;
  return fields.is_object() ? fields.size() : 1;
}

// The fields a syslog header is read into: its tag (the program, or RFC
// 5424's app name), and the rest of the line after it.
constexpr std::string_view kTagFields[] = {"program", "_program", "_app"};
constexpr std::string_view kRestFields[] = {"content", "message"};

// Where a reading is a syslog header: the field holding the rest of the line
// (a tag field beside it, the rest running to the line's end), else none.
const std::string* header_rest_field(std::string_view sample, const Json& fields) {
  if (!fields.is_object()) return nullptr;
  bool tagged = false;
  for (std::string_view name : kTagFields) tagged = tagged || fields.contains(std::string(name));
  if (!tagged) return nullptr;
  for (std::string_view name : kRestFields) {
    auto it = fields.find(std::string(name));
    if (it == fields.end() || !it->is_string()) continue;
    const std::string& rest = it->get_ref<const std::string&>();
    if (!rest.empty() && non_blank(rest) > 0 && sample.ends_with(rest)) return &it.key();
  }
  return nullptr;
}

// What a candidate made of one sample.
struct SampleScore {
  bool read = false;         // read as a line of its format (its match begins the line)
  bool parsed = false;
  bool timed = false;        // a field holds the line's time
  std::size_t unparsed = 0;  // text of the line left unparsed (all of it when not parsed)
  std::size_t fields = 0;
  // A syslog header: the field holding the rest of the line, and that rest.
  std::string rest_field;
  std::string_view rest;

  static SampleScore none(std::string_view sample) {
    SampleScore s;
    s.unparsed = non_blank(sample);
    return s;
  }
  static SampleScore of(std::string_view sample, std::size_t covered, const Json& fields) {
    SampleScore s;
    const std::size_t all = non_blank(sample);
    s.read = s.parsed = true;
    s.timed = has_time_field(fields);
    s.unparsed = all - std::min(all, covered);
    s.fields = field_count(fields);
    if (const std::string* rest = header_rest_field(sample, fields)) {
      s.rest_field = *rest;
      const std::string& text = fields.find(*rest)->get_ref<const std::string&>();
      s.rest = sample.substr(sample.size() - text.size());
    }
    return s;
  }
};

// What a candidate made of the samples: how many it parsed, the text it left
// unparsed over all of them, the fields it found.
struct Score {
  std::size_t parsed = 0;
  std::size_t unparsed = 0;
  std::size_t fields = 0;

  void add(const SampleScore& s) {
    parsed += s.parsed ? 1 : 0;
    unparsed += s.unparsed;
    fields += s.fields;
  }
};

// The samples as the entries a tab would hold with the candidate, scored:
// a sample it does not parse that continues an entry (a stack frame, an
// indented line, a PostgreSQL detail line) joins the entry above it, parsed
// when that entry's first line is and with nothing of it left. A candidate
// that parses no line's time while a line of another shape holds one (and
// continues nothing) reads the lines between the heads of records, not the
// records (java.util.logging's "INFO: ..." under the line with the date):
// it parses none of them.
Score score_records(const std::vector<std::string>& samples,
                    const std::vector<SampleScore>& scores,
                    const std::vector<bool>* joined = nullptr) {
  Score score;
  bool entry = false, entry_parsed = false;
  std::size_t timed = 0, foreign_timed = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const SampleScore& s = scores[i];
    const bool joins = joined ? (*joined)[i] : (!s.parsed && is_continuation(samples[i]));
    if (joins) {
      score.add(entry && entry_parsed ? SampleScore{false, true, false, 0, 0, {}, {}}
                                      : SampleScore::none(samples[i]));
      continue;
    }
    entry = true;
    entry_parsed = s.parsed;
    if (s.parsed && s.timed) ++timed;
    if (!s.read && !is_continuation(samples[i]) && line_holds_time(samples[i])) ++foreign_timed;
    score.add(s);
  }
  if (timed == 0 && foreign_timed > 0) {
    Score none;
    for (const auto& sample : samples) none.add(SampleScore::none(sample));
    return none;
  }
  return score;
}

// Among candidates that parse more than half of the samples, the one that
// leaves the least of the lines unparsed wins; at equal text left, the one
// that found more fields (a format's own processor that reads each part of
// the line over a generic one that reads a prefix and the rest); at equal
// fields, the first in list order.
struct Best {
  Score score;
  bool set = false;

  bool take(std::size_t sample_count, std::uint64_t rate, const Score& s) {
    if (sample_count == 0 || rate <= 50) return false;
    if (set && (s.unparsed > score.unparsed ||
                (s.unparsed == score.unparsed && s.fields <= score.fields)))
      return false;
    score = s;
    set = true;
    return true;
  }
};

SampleScore score_sample(std::string_view sample, const Matcher& m) {
  const Reading reading = m.read(sample);
  if (!reading.read) return SampleScore::none(sample);
  const ProcessorConfig& config = m.config();
  auto parsed = log_parser::parse_with_config(sample, config);
  if (!parsed.ok() || !parsed->matched) {
    SampleScore s = SampleScore::none(sample);
    s.read = true;
    return s;
  }
  Json fields = parsed->parsed.value_or(Json::object());
  if (config.type == ProcessorConfig::Type::Logfmt) drop_bare_keys(fields, sample);
  if (!parses_sample(sample, fields, config.type == ProcessorConfig::Type::Json,
                     reading.covered)) {
    SampleScore s = SampleScore::none(sample);
    s.read = true;
    return s;
  }
  return SampleScore::of(sample, reading.covered, fields);
}

std::vector<SampleScore> score_samples(const std::vector<std::string>& samples, const Matcher& m) {
  std::vector<SampleScore> out;
  out.reserve(samples.size());
  for (const auto& sample : samples) out.push_back(score_sample(sample, m));
  return out;
}

// Headers whose rest holds lines of a format of the library: a reading
// that stops at the header leaves that rest unparsed.
using KnownRests = std::unordered_set<records::Uuid, log_parser::UuidHash>;

// A header's reading with its rest counted unparsed, where that rest is of
// a format of the library.
void leave_rests(std::vector<SampleScore>& scores, bool rest_known) {
  if (!rest_known) return;
  for (SampleScore& s : scores)
    if (s.parsed && !s.rest_field.empty()) s.unparsed += non_blank(s.rest);
}

struct PipelineScore {
  Score score;
  std::string processor_name;  // the processor that parsed most of the samples
};

// A pipeline is scored as the tab runs it: its steps one after another on
// each sample. The line must be read by one of the steps that read the line
// itself (the others read a field a step before them found); that step's
// reading is what the pipeline takes of the line, and where that step reads
// a syslog header, a later step on the header's rest takes what it reads of
// that. With a multiline rule, a sample that is no start line but continues
// an entry (a stack frame, an indented line) joins the entry above it.
PipelineScore score_pipeline(const std::vector<std::string>& samples,
                             const records::PipelineTemplate& pipeline,
                             const pipeline::ProcessorMap& processors, const KnownRests& known) {
  records::LogPipeline run;
  run.id = pipeline.id;
  run.name = pipeline.name;
  run.steps = pipeline.steps;
  run.multiline_rule = pipeline.multiline_rule;
  struct LineStep {
    Matcher matcher;
    records::Uuid id;
  };
  std::vector<LineStep> line_steps;
  std::vector<std::pair<std::string, Matcher>> field_steps;  // by the field they read
  bool logfmt_step = false;
  for (const auto& step : pipeline.steps) {
    auto it = processors.find(step.processor_id);
    if (it == processors.end()) continue;
    logfmt_step = logfmt_step || it->second.config.type == ProcessorConfig::Type::Logfmt;
    if (step.input_from_field)
      field_steps.emplace_back(*step.input_from_field, Matcher(it->second.config));
    else
      line_steps.push_back({Matcher(it->second.config), it->second.id});
  }
  std::optional<log_parser::StartMatcher> start;
  if (pipeline.multiline_rule) {
    auto compiled = log_parser::StartMatcher::compile(*pipeline.multiline_rule);
    if (compiled.ok()) start.emplace(std::move(*compiled));
  }

  PipelineScore out;
  std::vector<std::pair<std::string, std::size_t>> by_processor;  // in the order first met
  std::vector<SampleScore> scores;
  std::vector<bool> joined;
  scores.reserve(samples.size());
  joined.reserve(samples.size());
  for (const auto& sample : samples) {
    const bool is_start = start && start->is_start(sample);
    joined.push_back(start && !is_start && is_continuation(sample));
    if (start && !is_start) {
      scores.push_back(SampleScore::none(sample));
      continue;
    }
    Reading reading;
    const LineStep* reader = nullptr;
    for (const LineStep& step : line_steps) {
      const Reading r = step.matcher.read(sample);
      if (r.read && (!reading.read || r.covered > reading.covered)) {
        reading = r;
        reader = &step;
      }
    }
    if (!reading.read) {
      scores.push_back(SampleScore::none(sample));
      continue;
    }
    SampleScore unparsed = SampleScore::none(sample);
    unparsed.read = true;
    const pipeline::PipelineOutcome outcome = pipeline::parse_with_pipeline(sample, run, processors);
    if (outcome.no_match || !outcome.parsed_by_name) {
      scores.push_back(unparsed);
      continue;
    }
    const bool whole_json = outcome.format == "json" && is_one_json_value(sample);
    Json fields = outcome.fields.value_or(Json::object());
    if (logfmt_step) drop_bare_keys(fields, sample);
    if (!parses_sample(sample, fields, whole_json, reading.covered)) {
      scores.push_back(unparsed);
      continue;
    }
    SampleScore s = SampleScore::of(sample, whole_json ? non_blank(sample) : reading.covered, fields);
    // The header's rest: what a step on it reads of it is parsed, the rest
    // of it not, where the library knows the rest's format.
    std::optional<Json> header;
    if (reader->matcher.config().type == ProcessorConfig::Type::Grok) {
      auto read = log_parser::parse_with_config(sample, reader->matcher.config());
      if (read.ok() && read->matched && read->parsed) header = std::move(*read->parsed);
    }
    s.rest_field.clear();
    s.rest = {};
    if (header) {
      if (const std::string* rest = header_rest_field(sample, *header)) {
        const std::string& text = header->find(*rest)->get_ref<const std::string&>();
        const std::string_view rest_text = std::string_view(sample).substr(sample.size() - text.size());
        // A step on the rest that reads nothing of it leaves it unparsed (a
        // pipeline made for other lines behind the same header).
        bool rest_step = false;
        std::size_t taken = 0;
        for (const auto& [field, matcher] : field_steps) {
          if (field != *rest) continue;
          rest_step = true;
          const Reading r = matcher.read(rest_text);
          if (r.read) taken = std::max(taken, r.covered);
        }
        if (rest_step || known.contains(reader->id))
          s.unparsed += non_blank(rest_text) - std::min(non_blank(rest_text), taken);
      }
    }
    scores.push_back(s);
    auto it = std::find_if(by_processor.begin(), by_processor.end(),
                           [&](const auto& e) { return e.first == *outcome.parsed_by_name; });
    if (it == by_processor.end())
      by_processor.emplace_back(*outcome.parsed_by_name, 1);
    else
      ++it->second;
  }
  out.score = score_records(samples, scores, &joined);
  std::size_t most = 0;
  for (const auto& [name, count] : by_processor) {
    if (count > most) {
      most = count;
      out.processor_name = name;
    }
  }
  return out;
}

// A candidate made of a syslog header and a processor of the rest: the
// header's readings with what the processor parses of each rest.
struct Combination {
  Score score;
  std::size_t rests_parsed = 0;
};

Combination score_behind(const std::vector<std::string>& samples,
                         const std::vector<SampleScore>& header, const Matcher& rest) {
  Combination out;
  std::vector<SampleScore> scores;
  scores.reserve(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SampleScore s = header[i];
    if (s.parsed && !s.rest_field.empty()) {
      const SampleScore r = score_sample(s.rest, rest);
      if (r.parsed) {
        ++out.rests_parsed;
        s.unparsed += r.unparsed;
        s.fields += r.fields;
        s.timed = s.timed || r.timed;
      } else {
        s.unparsed += non_blank(s.rest);
      }
    }
    scores.push_back(s);
  }
  out.score = score_records(samples, scores);
  return out;
}

// The start of an entry under a rule made for `config`: a line its pattern
// reads from the line's start. Where the pattern also reads lines that
// continue an entry (PostgreSQL's processor reads its DETAIL lines), those
// are no start.
std::optional<records::MultilineRule> rule_for(const std::vector<std::string>& samples,
                                               const ProcessorConfig& config) {
  if (config.type != ProcessorConfig::Type::Grok && config.type != ProcessorConfig::Type::Regex)
    return std::nullopt;
  if (config.type == ProcessorConfig::Type::Grok && !config.additional_patterns.empty())
    return std::nullopt;
  const Matcher m(config);
  bool continued = false, read_continuation = false;
  for (const auto& sample : samples) {
    if (!is_continuation(sample)) continue;
    if (m.read(sample).read)
      read_continuation = true;
    else
      continued = true;
  }
  if (!continued && !read_continuation) return std::nullopt;
  records::MultilineRule rule;
  rule.pattern_type = config.type == ProcessorConfig::Type::Grok
                          ? records::MultilinePatternType::Grok
                          : records::MultilinePatternType::Regex;
  rule.start_pattern = "^";
  if (read_continuation) rule.start_pattern += "(?!" + std::string(kContinuation.substr(1)) + ")";
  rule.start_pattern += "(?:" + config.pattern + ")";
  rule.include_blank_lines = false;
  rule.timeout_ms = 100;
  if (!log_parser::StartMatcher::compile(rule).ok()) return std::nullopt;
  return rule;
}

}  // namespace

bool is_log_time_text(std::string_view text) {
  static constexpr std::string_view kForms[] = {
      // ISO 8601 / RFC 3339: a date, optionally a time of day and a zone
      // (an offset, Z, or UTC written as a word).
      R"(^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?\s*(?:Z|z|UTC|GMT|[+-]\d{2}(?::?\d{2})?)?)?$)",
      // A date with slashes and a time of day (nginx's error log):
      // 2024/01/15 10:30:00.
      R"(^\d{4}/\d{2}/\d{2}[T ]\d{2}:\d{2}:\d{2}(?:[.,]\d+)?$)",
      // The access-log form: 15/Jan/2024:10:00:00 +0000.
      R"(^\d{1,2}/[A-Za-z]{3}/\d{4}:\d{2}:\d{2}:\d{2}(?:[.,]\d+)?(?:\s*[+-]\d{2}:?\d{2})?$)",
      // The syslog form without a year: Dec 16 15:22:11.
      R"(^[A-Za-z]{3}\s+\d{1,2}\s+\d{2}:\d{2}:\d{2}(?:[.,]\d+)?$)",
      // Day, month name, year and time (redis): 18 Dec 2026 04:11:43.322.
      R"(^\d{1,2} [A-Za-z]{3} \d{4} \d{2}:\d{2}:\d{2}(?:[.,]\d+)?$)",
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

namespace {

// The library's processors scored on the samples once: each one's reading
// of each sample, and the syslog headers whose rest holds lines of a format
// of the library, with the processors that read those rests.
struct Analysis {
  struct Behind {
    std::size_t header;     // index in the processor list
    std::size_t processor;  // index in the processor list
    Score score;
    std::uint64_t rate = 0;
  };
  std::vector<Matcher> matchers;
  std::vector<std::vector<SampleScore>> scores;
  std::vector<Behind> behind;
  KnownRests known;
};

Analysis analyse(const std::vector<std::string>& samples,
                 const std::vector<records::LogProcessor>& processors) {
  Analysis a;
  a.matchers.reserve(processors.size());
  for (const auto& p : processors) a.matchers.emplace_back(p.config);
  for (const Matcher& m : a.matchers) a.scores.push_back(score_samples(samples, m));
  for (std::size_t h = 0; h < processors.size(); ++h) {
    std::size_t headers = 0;
    for (const SampleScore& s : a.scores[h]) headers += s.parsed && !s.rest_field.empty() ? 1 : 0;
    if (match_rate(headers, samples.size()) <= 50) continue;
    for (std::size_t c = 0; c < processors.size(); ++c) {
      if (c == h) continue;
      Combination combo = score_behind(samples, a.scores[h], a.matchers[c]);
      if (match_rate(combo.rests_parsed, samples.size()) <= 50) continue;
      a.known.insert(processors[h].id);
      a.behind.push_back({h, c, combo.score, match_rate(combo.score.parsed, samples.size())});
    }
  }
  return a;
}

// The best pipeline with its score, and the best processor with its own.
std::pair<std::optional<PipelineMatch>, Best> best_pipeline(
    const std::vector<std::string>& samples, const std::vector<records::PipelineTemplate>& pipelines,
    const std::vector<records::LogProcessor>& processors, const Analysis& analysis) {
  auto& log = logs::auto_detect();
  pipeline::ProcessorMap index;
  for (const auto& p : processors) index[p.id] = p;
  log.info("[AutoDetect] Trying {} pipelines with {} samples", pipelines.size(), samples.size());
  std::optional<PipelineMatch> best;
  Best rule;
  for (const auto& pipeline : pipelines) {
    const PipelineScore s = score_pipeline(samples, pipeline, index, analysis.known);
    const std::uint64_t rate = match_rate(s.score.parsed, samples.size());
    log.debug("[AutoDetect] Pipeline '{}': {}/{} samples parsed ({}%), {} characters left",
              pipeline.name, s.score.parsed, samples.size(), rate, s.score.unparsed);
    if (rule.take(samples.size(), rate, s.score))
      best = PipelineMatch{pipeline.name, s.processor_name, pipeline.id, rate};
  }
  if (!best) {
    log.info("[AutoDetect] No existing pipeline matched");
    return {std::nullopt, rule};
  }
  log.info("[AutoDetect] Found best matching pipeline '{}' with processor '{}' ({}% match)",
           best->pipeline_name, best->processor_name, best->match_rate);
  return {best, rule};
}

// The best processor: each one alone, then each behind a syslog header
// whose rest it reads (such a pair wins only by leaving less unparsed than
// the header alone, which leaves the rest).
std::pair<std::optional<ProcessorMatch>, Best> best_processor(
    const std::vector<std::string>& samples, const std::vector<records::LogProcessor>& processors,
    const Analysis& analysis) {
  auto& log = logs::auto_detect();
  log.info("[AutoDetect] Trying {} processors with {} samples", processors.size(), samples.size());
  std::optional<ProcessorMatch> best;
  Best rule;
  for (std::size_t k = 0; k < processors.size(); ++k) {
    const auto& processor = processors[k];
    std::vector<SampleScore> scores = analysis.scores[k];
    leave_rests(scores, analysis.known.contains(processor.id));
    const Score s = score_records(samples, scores);
    const std::uint64_t rate = match_rate(s.parsed, samples.size());
    log.debug("[AutoDetect] Processor '{}': {}/{} samples parsed ({}%), {} characters left",
              processor.name, s.parsed, samples.size(), rate, s.unparsed);
    if (rule.take(samples.size(), rate, s)) {
      best = ProcessorMatch{processor.name, processor.id, rate, std::nullopt, std::nullopt};
      best->multiline_rule = rule_for(samples, processor.config);
    }
  }
  for (const Analysis::Behind& b : analysis.behind) {
    const auto& header = processors[b.header];
    const auto& processor = processors[b.processor];
    log.debug("[AutoDetect] Processor '{}' behind '{}': {}/{} samples parsed ({}%), {} characters left",
              processor.name, header.name, b.score.parsed, samples.size(), b.rate, b.score.unparsed);
    if (!rule.take(samples.size(), b.rate, b.score)) continue;
    std::string rest_field;
    for (const SampleScore& s : analysis.scores[b.header])
      if (!s.rest_field.empty()) {
        rest_field = s.rest_field;
        break;
      }
    best = ProcessorMatch{processor.name, processor.id, b.rate,
                          ProcessorMatch::Header{header.name, header.id, rest_field},
                          rule_for(samples, header.config)};
  }
  if (!best) {
    log.info("[AutoDetect] No existing processor matched");
    return {std::nullopt, rule};
  }
  if (best->behind)
    log.info("[AutoDetect] Found best matching processor '{}' behind '{}' ({}% match)",
             best->processor_name, best->behind->processor_name, best->match_rate);
  else
    log.info("[AutoDetect] Found best matching processor '{}' ({}% match)", best->processor_name,
             best->match_rate);
  return {best, rule};
}

}  // namespace

std::optional<PipelineMatch> try_pipelines(const std::vector<std::string>& samples,
                                           const std::vector<records::PipelineTemplate>& pipelines,
                                           const std::vector<records::LogProcessor>& processors) {
  return best_pipeline(samples, pipelines, processors, analyse(samples, processors)).first;
}

std::optional<ProcessorMatch> try_processors(const std::vector<std::string>& samples,
                                             const std::vector<records::LogProcessor>& processors) {
  return best_processor(samples, processors, analyse(samples, processors)).first;
}

StoredMatch best_stored_match(const std::vector<std::string>& samples,
                              const std::vector<records::PipelineTemplate>& pipelines,
                              const std::vector<records::LogProcessor>& processors) {
  const Analysis analysis = analyse(samples, processors);
  auto [pipeline, pipeline_score] = best_pipeline(samples, pipelines, processors, analysis);
  auto [processor, processor_score] = best_processor(samples, processors, analysis);
  StoredMatch out;
  // The processor is measured against the pipeline as one more candidate
  // after it: it must do strictly better.
  if (processor && (!pipeline || pipeline_score.take(samples.size(), processor->match_rate,
                                                      processor_score.score))) {
    if (pipeline)
      logs::auto_detect().info(
          "[AutoDetect] Processor '{}' leaves less of the samples unparsed than pipeline '{}'",
          processor->processor_name, pipeline->pipeline_name);
    out.processor = std::move(processor);
  } else {
    out.pipeline = std::move(pipeline);
  }
  return out;
}

std::optional<records::MultilineRule> record_rule(const std::vector<std::string>& samples,
                                                  const records::ProcessorConfig& config) {
  return rule_for(samples, config);
}

}  // namespace brindlex::llm
