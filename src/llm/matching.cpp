#include "llm/matching.h"

#include <unordered_map>

#include "llm/log.h"
#include "log_parser/parsers.h"
#include "records/source.h"
#include "text/regex.h"

namespace brindlex::llm {

namespace {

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

// The later candidate wins only with a strictly greater rate.
bool better(std::size_t sample_count, std::uint64_t rate,
            const std::optional<std::uint64_t>& best) {
  return sample_count > 0 && rate > 50 && (!best || rate > *best);
}

}  // namespace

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
  std::unordered_map<records::Uuid, const records::LogProcessor*, records::UuidHash> index;
  for (const auto& p : processors) index[p.id] = &p;
  log.info("[AutoDetect] Trying {} pipelines with {} samples", pipelines.size(), samples.size());
  std::optional<PipelineMatch> best;
  std::optional<std::uint64_t> best_rate;
  for (const auto& pipeline : pipelines) {
    for (const auto& step : pipeline.steps) {
      auto it = index.find(step.processor_id);
      if (it == index.end()) continue;
      const records::LogProcessor& processor = *it->second;
      const std::size_t count = count_matches(samples, processor.config);
      const std::uint64_t rate = match_rate(count, samples.size());
      log.debug("[AutoDetect] Pipeline '{}' processor '{}': {}/{} matches ({}%)", pipeline.name,
                processor.name, count, samples.size(), rate);
      if (better(samples.size(), rate, best_rate)) {
        best = PipelineMatch{pipeline.name, processor.name, pipeline.id, rate};
        best_rate = rate;
      }
    }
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
  std::optional<std::uint64_t> best_rate;
  for (const auto& processor : processors) {
    const std::size_t count = count_matches(samples, processor.config);
    const std::uint64_t rate = match_rate(count, samples.size());
    log.debug("[AutoDetect] Processor '{}': {}/{} matches ({}%)", processor.name, count,
              samples.size(), rate);
    if (better(samples.size(), rate, best_rate)) {
      best = ProcessorMatch{processor.name, processor.id, rate};
      best_rate = rate;
    }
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
