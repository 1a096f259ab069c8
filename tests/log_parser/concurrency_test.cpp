// The parsers share process-wide caches of compiled patterns; results must
// not depend on which thread compiled what, or in which order.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "log_parser/multiline.h"
#include "log_parser/parsers.h"
#include "parse_test_util.h"

namespace brindlex::log_parser {
namespace {

// Different inputs reuse the same pattern text with other definitions. Runs 3 and 10 both use
// %{F3:n}, but F3 is \d{1} in the first and \d{2} in the second, so n is 1 or 12. A cache keyed on
// the pattern text alone would mix them up.
std::string run_one(int i) {
  records::ProcessorConfig grok;
  grok.type = records::ProcessorConfig::Type::Grok;
  grok.pattern = "%{WORD:w} %{F" + std::to_string(i % 7) + ":n}";
  grok.additional_patterns = {
      {"F" + std::to_string(i % 7), "\\d{" + std::to_string(i % 3 + 1) + "}"}};
  records::ProcessorConfig regex;
  regex.type = records::ProcessorConfig::Type::Regex;
  regex.pattern = "(?<d" + std::to_string(i % 5) + ">\\d+)";
  std::string out;
  for (const auto* config : {&grok, &regex}) {
    auto r = parse_with_config("word 12345", *config);
    out += r.ok() ? (r->parsed ? testing::describe(*r->parsed) : "-") : r.error().display();
    out += "|";
  }
  records::MultilineRule rule;
  rule.start_pattern = "^%{INT} ";
  auto split = split_multiline("1 a\nb\n2 c", rule);
  out += split.ok() ? std::to_string(split->size()) : split.error().display();
  return out;
}

TEST(Concurrency, ParallelRunsGiveSequentialResults) {
  constexpr int kRuns = 200;
  std::vector<std::string> expected;
  for (int i = 0; i < kRuns; ++i) expected.push_back(run_one(i));

  constexpr int kThreads = 8;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Since 7 and 200 share no factor, each thread visits every input once, in its own order:
      // thread 0 starts 0, 7, 14 and thread 1 starts 1, 8, 15. Each writes just its own presized
      // slot, so no lock is needed.
      for (int i = 0; i < kRuns; ++i) got[t].push_back(run_one((i * 7 + t) % kRuns));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRuns; ++i) ASSERT_EQ(got[t][i], expected[(i * 7 + t) % kRuns]);
}

}  // namespace
}  // namespace brindlex::log_parser
