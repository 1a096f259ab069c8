// The assembly of a grok step: where its pattern text comes from, which named
// patterns are added on top of the default set (and in which order, later
// ones winning), compilation with named captures only, and the match turned
// into an object of string fields.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "log_parser/grok.h"
#include "log_parser/parsers.h"

namespace brindlex::log_parser {
namespace {

using Additions = std::vector<std::pair<std::string, std::string>>;

void add_named(Additions& out, const std::vector<records::NamedPattern>& patterns) {
  for (const auto& p : patterns) {
    if (p.name.empty() || p.pattern.empty()) continue;
    out.emplace_back(p.name, p.pattern);
  }
}

// What a compilation depends on, besides the default set (fixed for the
// process): the pattern text and the two lists of additional patterns.
struct Assembly {
  std::string pattern_text;
  std::vector<records::NamedPattern> stored_additional;
  std::vector<records::NamedPattern> step_additional;
  std::shared_ptr<const grok::Pattern> compiled;  // null when compilation failed
  std::string error;
};

// A few recent assemblies per thread, so that a tab parsing line after line
// with the same step neither re-splits the pattern text nor rebuilds the
// cache key. Entries are exact copies of the inputs, so a hit returns what
// a fresh assembly would.
constexpr std::size_t kRecentAssemblies = 4;

struct Recent {
  std::array<Assembly, kRecentAssemblies> slots;
  std::array<bool, kRecentAssemblies> used{};
  std::size_t next = 0;
};

const Assembly& assemble(std::string_view pattern_text,
                         const std::vector<records::NamedPattern>& stored_additional,
                         const std::vector<records::NamedPattern>& step_additional) {
  thread_local Recent recent;
  for (std::size_t i = 0; i < kRecentAssemblies; ++i) {
    const Assembly& a = recent.slots[i];
    if (recent.used[i] && a.pattern_text == pattern_text &&
        a.stored_additional == stored_additional && a.step_additional == step_additional)
      return a;
  }

  // Lowest to highest precedence: the default set (inside the engine), the
  // stored pattern's additional patterns, the step's additional patterns,
  // the definition lines of the pattern text.
  Additions additions;
  add_named(additions, stored_additional);
  add_named(additions, step_additional);
  grok::Definitions split = grok::split_pattern_definitions(pattern_text);
  for (auto& [name, definition] : split.definitions) {
    if (name.empty() || definition.empty()) continue;
    additions.emplace_back(std::move(name), std::move(definition));
  }

  std::size_t slot = recent.next;
  recent.next = (recent.next + 1) % kRecentAssemblies;
  Assembly& a = recent.slots[slot];
  recent.used[slot] = true;
  a.pattern_text.assign(pattern_text);
  a.stored_additional = stored_additional;
  a.step_additional = step_additional;
  auto compiled = grok::compile_cached(additions, split.pattern, /*named_captures_only=*/true);
  if (compiled) {
    a.compiled = std::move(*compiled);
    a.error.clear();
  } else {
    a.compiled.reset();
    a.error = compiled.error();
  }
  return a;
}

}  // namespace

namespace {

PipelineResult<ParseResult> run_grok(std::string_view text, std::string_view pattern_text,
                                     const std::vector<records::NamedPattern>& stored_additional,
                                     const std::vector<records::NamedPattern>& step_additional) {
  const Assembly& assembly = assemble(pattern_text, stored_additional, step_additional);
  if (!assembly.compiled) return PipelineError::grok_compilation_failed(assembly.error);
  // Own a reference: a later assembly on this thread may reuse the slot.
  std::shared_ptr<const grok::Pattern> compiled = assembly.compiled;

  auto match = compiled->search(text);
  if (!match) return ParseResult::no_match();
  // Captures come in ascending name order: each one goes at the end.
  Json object = Json::object();
  auto& fields = object.get_ref<Json::object_t&>();
  for (const auto& capture : match->captures())
    fields.insert_or_assign(fields.end(), std::string(capture.name),
                            Json(std::string(capture.value)));
  return ParseResult::match(std::move(object));
}

const std::vector<records::NamedPattern> kNoPatterns;

}  // namespace

std::optional<grok::Match> match_grok_inline(
    std::string_view text, std::string_view pattern,
    const std::vector<records::NamedPattern>& additional_patterns,
    std::shared_ptr<const grok::Pattern>& keep) {
  const Assembly& assembly = assemble(pattern, kNoPatterns, additional_patterns);
  if (!assembly.compiled) return std::nullopt;
  keep = assembly.compiled;
  return keep->search(text);
}

const std::shared_ptr<const grok::Pattern>& compile_grok_inline(
    std::string_view pattern, const std::vector<records::NamedPattern>& additional_patterns) {
  return assemble(pattern, kNoPatterns, additional_patterns).compiled;
}

std::optional<grok::Match> match_grok_inline_near_start(
    std::string_view text, std::string_view pattern,
    const std::vector<records::NamedPattern>& additional_patterns,
    std::shared_ptr<const grok::Pattern>& keep, std::size_t last_start) {
  const Assembly& assembly = assemble(pattern, kNoPatterns, additional_patterns);
  if (!assembly.compiled) return std::nullopt;
  keep = assembly.compiled;
  return keep->search_near_start(text, last_start);
}

PipelineResult<ParseResult> parse_grok(std::string_view text, const records::GrokStepConfig& step,
                                       const StoredPatternMap& stored_patterns) {
  if (step.source.kind == records::GrokPatternSource::Kind::Stored) {
    auto it = stored_patterns.find(step.source.pattern_id);
    if (it == stored_patterns.end())
      return PipelineError::stored_pattern_not_found(step.source.pattern_id.to_string());
    return run_grok(text, it->second.pattern, it->second.additional_patterns,
                    step.additional_patterns);
  }
  return run_grok(text, step.source.pattern, kNoPatterns, step.additional_patterns);
}

PipelineResult<ParseResult> parse_grok_inline(
    std::string_view text, std::string_view pattern,
    const std::vector<records::NamedPattern>& additional_patterns) {
  return run_grok(text, pattern, kNoPatterns, additional_patterns);
}

}  // namespace brindlex::log_parser
