// The multiline accumulator on its own, with a manual clock.

#include "tabs/multiline_accumulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runtime/clock.h"

namespace brindlex::tabs {
namespace {

using lines::LogEntry;
using std::chrono::milliseconds;

// Feeds single lines to an accumulator and checks which joined entries come out, when, and with
// which source. A test builds a rule, turns it into an accumulator, passes messages to feed() and
// reads released groups from feed(), flush_expired() or flush_all(). Time is the fixture's manual
// clock, shared with the accumulators, so a group ages only as far as a test advances it. The
// defaults of 100 ms and dropped blank lines hold wherever a test does not pass its own.
records::MultilineRule rule(std::string pattern, records::MultilinePatternType type,
                            std::uint64_t timeout_ms = 100, bool blanks = false) {
  records::MultilineRule r;
  r.start_pattern = std::move(pattern);
  r.pattern_type = type;
  r.timeout_ms = timeout_ms;
  r.include_blank_lines = blanks;
  return r;
}

constexpr auto kRegex = records::MultilinePatternType::Regex;
constexpr auto kGrok = records::MultilinePatternType::Grok;

class AccumulatorTest : public ::testing::Test {
 protected:
  MultilineAccumulator make(const records::MultilineRule& r) {
    auto acc = MultilineAccumulator::create(r, clock_);
    EXPECT_TRUE(acc.ok()) << (acc.ok() ? "" : acc.error());
    return std::move(*acc);
  }
  static TabLogMessage msg(std::string line, std::optional<std::string> source = std::nullopt) {
    return {std::move(source), LogEntry::raw(std::move(line))};
  }
  static std::string text(const TabLogMessage& m) { return std::string(m.entry.line_text()); }

  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
};

// A start line releases the group before it; the released entry is Raw with
// the lines joined by "\n"; the start line stays buffered.
TEST_F(AccumulatorTest, StartPatternsOfBothKindsReleaseThePreviousGroup) {
  struct Case {
    records::MultilineRule r;
    std::vector<std::string> lines;
    // What feed() hands out over the whole run, in order; the group still buffered at the end is
    // not listed.
    std::vector<std::string> released;
  };
  const std::vector<Case> cases = {
      {rule(R"(^\d{4}-\d{2}-\d{2})", kRegex),
       {"2024-01-01 a", "  at x", "  at y", "2024-01-02 b"},
       {"2024-01-01 a\n  at x\n  at y"}},
      {rule("^%{TIMESTAMP_ISO8601}", kGrok),
       {"2024-01-01T10:00:00Z boom", "\tcaused by", "2024-01-01T10:00:01Z next"},
       {"2024-01-01T10:00:00Z boom\n\tcaused by"}},
      // A first line that does not match heads the next released entry.
      {rule("^START", kRegex), {"orphan", "more", "START x"}, {"orphan\nmore"}},
      // An empty pattern matches every line: each is released alone.
      {rule("", kRegex), {"a", "b", "c"}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r.start_pattern);
    auto acc = make(c.r);
    std::vector<std::string> released;
    for (const auto& line : c.lines)
      for (auto& m : acc.feed(msg(line))) {
        EXPECT_EQ(m.entry.kind(), LogEntry::Kind::Raw);
        released.push_back(text(m));
      }
    EXPECT_EQ(released, c.released);
    auto rest = acc.flush_all();
    // The last line of every case starts a group, so one group of one line is left however many
    // were released before. In the first case that is "2024-01-02 b".
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(text(rest[0]), c.lines.back());  // a group of one line is that line
  }
}

// Lines of two named sources and of none are interleaved, and a start line releases the group of
// its own source alone: "START a3" must not push out the groups of b or of the lines without a
// source.
TEST_F(AccumulatorTest, SourcesNeverMixAndNoSourceSharesTheEmptyKey) {
  auto acc = make(rule("^START", kRegex));
  EXPECT_TRUE(acc.feed(msg("START a1", "a")).empty());
  EXPECT_TRUE(acc.feed(msg("START b1", "b")).empty());
  EXPECT_TRUE(acc.feed(msg("a2", "a")).empty());
  EXPECT_TRUE(acc.feed(msg("START n1")).empty());
  EXPECT_TRUE(acc.feed(msg("n2", "")).empty());
  auto out = acc.feed(msg("START a3", "a"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].source, "a");
  EXPECT_EQ(text(out[0]), "START a1\na2");
  out = acc.feed(msg("START n3"));
  ASSERT_EQ(out.size(), 1u);
  // The group was opened by a message with no source and continued by one whose source is the
  // empty string; it comes out with no source.
  EXPECT_FALSE(out[0].source.has_value());
  EXPECT_EQ(text(out[0]), "START n1\nn2");
}

// In clock time START comes at 0 ms and cont at 80. The check at 160 is 80 ms after cont, so
// nothing is due; the one at 180 is exactly 100 ms after it, which is enough to release the group.
TEST_F(AccumulatorTest, TimeoutCountsFromTheNewestLineOfTheGroup) {
  auto acc = make(rule("^START", kRegex, 100));
  acc.feed(msg("START"));
  clock_->advance(milliseconds(80));
  acc.feed(msg("cont"));
  clock_->advance(milliseconds(80));
  EXPECT_TRUE(acc.flush_expired().empty());
  clock_->advance(milliseconds(20));
  auto out = acc.flush_expired();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(text(out[0]), "START\ncont");
  EXPECT_FALSE(acc.has_pending());
  EXPECT_TRUE(acc.flush_expired().empty());
}

TEST_F(AccumulatorTest, ZeroTimeoutReleasesAtTheNextCheck) {
  auto acc = make(rule("^START", kRegex, 0));
  acc.feed(msg("START"));
  // The clock has not moved since the line was fed, so an age of 0 ms already meets a time-out of
  // 0.
  EXPECT_EQ(acc.flush_expired().size(), 1u);
}

TEST_F(AccumulatorTest, BlankLinesAreDroppedOrKeptUntrimmed) {
  {
    auto acc = make(rule("^START", kRegex, 100, false));
    acc.feed(msg("START"));
    // The group is checked at 90 + 10 = 100 ms. If the blank line had restarted the count, its age
    // would be 10 ms and nothing would come out.
    clock_->advance(milliseconds(90));
    acc.feed(msg(" \t\u00a0"));  // white space only: dropped, does not delay the time-out
    clock_->advance(milliseconds(10));
    auto out = acc.flush_expired();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(text(out[0]), "START");
  }
  {
    auto acc = make(rule("^START", kRegex, 100, true));
    acc.feed(msg("START"));
    acc.feed(msg("  "));
    acc.feed(msg("end"));
    auto out = acc.flush_all();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(text(out[0]), "START\n  \nend");
  }
}

TEST_F(AccumulatorTest, EveryKindOfEntryContributesItsWholeText) {
  auto acc = make(rule("^START", kRegex));
  acc.feed({std::nullopt, LogEntry::json(R"({"a":1})", records::Json{{"a", 1}})});
  acc.feed({std::nullopt, LogEntry::structured("raw text", "grok", records::Json::object())});
  acc.feed({std::nullopt, LogEntry::multiline({"m1", "m2"})});
  acc.feed({std::nullopt, LogEntry::multiline({})});  // no lines: blank, dropped
  acc.feed({std::nullopt, LogEntry::plain("p")});
  auto out = acc.flush_all();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(text(out[0]), "{\"a\":1}\nraw text\nm1\nm2\np");
}

TEST_F(AccumulatorTest, AGroupIsReleasedAtItsLineOrByteBound) {
  auto acc = make(rule("^START", kRegex, 100));
  std::vector<TabLogMessage> out;
  for (std::size_t i = 0; i < MultilineAccumulator::kMaxGroupLines + 1; ++i)
    for (auto& m : acc.feed(msg("x"))) out.push_back(std::move(m));
  ASSERT_EQ(out.size(), 1u);
  const auto* raw = out[0].entry.as<lines::RawEntry>();
  // With lines of one byte and a line break between them, N lines give N + N - 1 bytes, so this
  // size shows that the entry holds exactly kMaxGroupLines lines.
  EXPECT_EQ(raw->text.size(), 2 * MultilineAccumulator::kMaxGroupLines - 1);
  EXPECT_EQ(text(acc.flush_all().at(0)), "x");  // the next line started a new group

  const std::string mib(1024 * 1024, 'a');
  out.clear();
  for (int i = 0; i < 5; ++i)
    for (auto& m : acc.feed(msg(mib))) out.push_back(std::move(m));
  ASSERT_EQ(out.size(), 1u);
  // Four lines of 1,048,576 bytes and three line breaks make 4,194,307 bytes; the fifth line is
  // what flush_all() still finds.
  EXPECT_EQ(out[0].entry.as<lines::RawEntry>()->text.size(), 4 * mib.size() + 3);
  EXPECT_EQ(acc.flush_all().size(), 1u);
}

TEST_F(AccumulatorTest, InvalidStartPatternsAreRejectedWithTheCompilerMessage) {
  auto bad_regex = MultilineAccumulator::create(rule("([", kRegex), clock_);
  ASSERT_FALSE(bad_regex.ok());
  EXPECT_TRUE(bad_regex.error().starts_with("Invalid regex: ")) << bad_regex.error();
  EXPECT_GT(bad_regex.error().size(), std::string("Invalid regex: ").size());
  // A name only a user's grok pack would define is unknown here.
  auto bad_grok = MultilineAccumulator::create(rule("%{MY_PACK_ONLY_PATTERN}", kGrok), clock_);
  ASSERT_FALSE(bad_grok.ok());
  EXPECT_TRUE(bad_grok.error().starts_with("Invalid grok pattern: ")) << bad_grok.error();
}

TEST_F(AccumulatorTest, LongMultiByteLinesAreHandledWhole) {
  auto acc = make(rule("^START", kRegex));
  // "START " and 73 x take bytes 0 to 78, so the first é is bytes 79 and 80 and a cut after 80
  // bytes would split it.
  std::string line = "START " + std::string(73, 'x') + "\u00e9\u00e9tail";  // é spans byte 80
  acc.feed(msg(line));
  auto out = acc.flush_all();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(text(out[0]), line);
}

}  // namespace
}  // namespace brindlex::tabs
