#pragma once
// Scoring stored pipelines and processors against a tab's sample lines.
// Among the candidates that parse more than half of the samples, the one
// that leaves the least of the lines' text unparsed wins (a sample it does
// not parse counts whole); at equal text left, the one that found more
// fields; then the first in list order. A sample counts as parsed when the
// candidate reads it as a line of its format (a pattern's match begins where
// the line does; logfmt finds one key=value pair at least, and a word
// without "=" is no field) and leaves neither its time nor its message
// unparsed. The samples are scored as the records they make: stack frames
// and other continuation lines join the entry above them (a processor's
// pick gets a rule that joins them; a pipeline joins them by its own rule),
// and a candidate that parses no time while a line of another shape holds
// one reads the lines between records' heads, so it parses none. A
// processor may read the rest of the lines behind a syslog header (a
// processor that reads the tag and leaves the rest in one field): the pair
// is scored on what it parses, and a header alone then leaves that rest
// unparsed. A pipeline is scored as it runs, its steps one after another.
// Plain computations over the samples and snapshots of the stores; they
// take no lock and change nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "records/library.h"
#include "records/uuid.h"

namespace brindlex::llm {

struct PipelineMatch {
  std::string pipeline_name;
  std::string processor_name;
  records::Uuid pipeline_id;
  std::uint64_t match_rate = 0;
};

struct ProcessorMatch {
  std::string processor_name;
  records::Uuid processor_id;
  std::uint64_t match_rate = 0;
  // A processor that reads the rest of each line behind a syslog header:
  // the header's processor, and the field it puts that rest in.
  struct Header {
    std::string processor_name;
    records::Uuid processor_id;
    std::string rest_field;
  };
  std::optional<Header> behind;
  // Where some samples continue an entry (stack frames, a traceback, a
  // PostgreSQL detail line): the rule that joins them to it (record_rule).
  std::optional<records::MultilineRule> multiline_rule;
};

// Whether one sample matches one processor configuration: json reads as one
// JSON value with only blanks around it; logfmt holds one key=value pair;
// regex and grok find a match anywhere. A pattern that does not compile
// matches nothing.
bool processor_matches(std::string_view sample, const records::ProcessorConfig& config);

// The compiler's message for a regex or grok pattern that does not compile;
// none for a pattern that compiles and for json and logfmt.
std::optional<std::string> pattern_error(const records::ProcessorConfig& config);

// Matching samples times 100 over the sample count, the fraction dropped; 0
// without samples.
std::uint64_t match_rate(std::size_t matched, std::size_t total);

// How many samples the configuration matches (the pattern compiled once).
std::size_t count_matches(const std::vector<std::string>& samples,
                          const records::ProcessorConfig& config);

// Whether a text is a time in one of the common log forms: ISO 8601 /
// RFC 3339 (UTC also written as a word), the access-log form
// (15/Jan/2024:10:00:00 +0000), the syslog form (Dec 16 15:22:11), redis's
// (18 Dec 2026 04:11:43.322), a time of day, epoch seconds or milliseconds
// as digits.
bool is_log_time_text(std::string_view text);
// The same for a field's value; a number is epoch seconds or milliseconds.
bool holds_log_time(const records::Json& value);

std::optional<PipelineMatch> try_pipelines(const std::vector<std::string>& samples,
                                           const std::vector<records::PipelineTemplate>& pipelines,
                                           const std::vector<records::LogProcessor>& processors);

std::optional<ProcessorMatch> try_processors(const std::vector<std::string>& samples,
                                             const std::vector<records::LogProcessor>& processors);

// What detection takes from the library: the best stored pipeline, unless
// the best stored processor leaves less of the samples unparsed (or, at
// equal text left, finds more fields); at most one of the two is set, and
// neither when no candidate parses more than half of the samples. An
// auto-made pipeline scores as its processor, so a second run on the same
// samples finds the pipeline again. A plain function of the samples and the
// snapshots, for every place that detects a format.
// A multiline rule for a one-line format picked where some samples continue
// an entry: a line is an entry's start when `config`'s pattern reads it from
// its first character (and, where that pattern also reads continuation
// lines, when it is none of them), so each record is one entry. None for
// json and logfmt, and when no sample continues an entry.
std::optional<records::MultilineRule> record_rule(const std::vector<std::string>& samples,
                                                  const records::ProcessorConfig& config);

struct StoredMatch {
  std::optional<PipelineMatch> pipeline;
  std::optional<ProcessorMatch> processor;
};
StoredMatch best_stored_match(const std::vector<std::string>& samples,
                              const std::vector<records::PipelineTemplate>& pipelines,
                              const std::vector<records::LogProcessor>& processors);

}  // namespace brindlex::llm
