// The auto-detect sampler: de-duplication, limits, the trigger rule and the
// failed-run block.

#include "tabs/auto_detect.h"

#include <gtest/gtest.h>

#include <chrono>

#include "records/json.h"
#include "records/record.h"
#include "runtime/clock.h"

namespace brindlex::tabs {
namespace {

// Drives AutoDetectState through collecting, triggering, failing, completing, switching off and
// resetting, on a clock that moves only when a test advances it. The fixture builds the state's
// time source from that same clock, so elapsed time and timestamps move together and limits can be
// checked to the second. Plain tests cover the sample hash and the JSON text of statuses and
// events.
class AutoDetectTest : public ::testing::Test {
 protected:
  AutoDetectTest() : clock_(std::make_shared<runtime::ManualClock>()), state_(time()) {}

  // The start is captured per call, so every source begins at 1'800'000'000 seconds whatever the
  // clock already reads; advancing by 5 s then gives 1'800'000'005. The lambda holds its own
  // shared pointer, which keeps the clock alive.
  TimeSource time() {
    auto clock = clock_;
    const auto start = clock->now();
    return TimeSource{
        clock, [clock, start] {
          records::Timestamp t;
          t.seconds =
              1'800'000'000 +
              std::chrono::duration_cast<std::chrono::seconds>(clock->now() - start).count();
          return t;
        }};
  }
  // Both ends are included, and each number gives a distinct text: add(1, 9) offers nine samples.
  // Refusals are ignored here.
  void add(int from, int to) {
    for (int i = from; i <= to; ++i) state_.add_sample("line " + std::to_string(i), config_);
  }

  // Must stay declared before state_: members are initialised in declaration order, and state_ is
  // built from time(), which reads this clock.
  std::shared_ptr<runtime::ManualClock> clock_;
  AutoDetectConfig config_;
  AutoDetectState state_;
};

TEST(SipHash13Test, MatchesKnownValues) {
  // The signature of no samples is the hash of no input.
  EXPECT_EQ(SipHash13().finish(), 0xd1fba762150c532cULL);
  // Word boundaries do not change the hash of a byte stream.
  SipHash13 split;
  // Ten bytes and then seven leave a partly filled 8-byte word between calls. The closing 0xff is
  // part of what sample_hash covers, so it has to be written by hand here.
  split.write("abcdefghij");
  split.write("klmnopq");
  split.write_byte(0xff);
  EXPECT_EQ(split.finish(), sample_hash("abcdefghijklmnopq"));
  EXPECT_NE(sample_hash("a"), sample_hash("b"));
}

TEST_F(AutoDetectTest, TenDistinctSamplesTrigger) {
  add(1, 9);
  // The start time is taken from the status itself, so this pins the kind and the count but not
  // the time.
  EXPECT_EQ(state_.status(), AutoDetectStatus::collecting(9, state_.status().started_at));
  EXPECT_FALSE(state_.should_trigger(config_));
  add(10, 10);
  EXPECT_TRUE(state_.should_trigger(config_));
}

TEST_F(AutoDetectTest, ThreeSamplesTriggerOnceFiveSecondsPassed) {
  add(1, 3);
  EXPECT_FALSE(state_.should_trigger(config_));
  clock_->advance(std::chrono::seconds(5));
  EXPECT_FALSE(state_.add_sample("line 1", config_));  // a repeat is refused
  EXPECT_TRUE(state_.add_sample("line 4", config_));
  // Four samples are still fewer than ten, so it is the five seconds passed that let this trigger.
  EXPECT_TRUE(state_.should_trigger(config_));
}

TEST_F(AutoDetectTest, SamplesStopAtTheLimitAndStartCollectingEvenWhenRefused) {
  add(1, 21);
  EXPECT_EQ(state_.samples().size(), 20u);
  EXPECT_EQ(state_.status().sample_count, 20u);
  // The 21st line is refused as a sample but still counted as seen.
  EXPECT_EQ(state_.lines_seen(), 21u);
}

TEST_F(AutoDetectTest, AFailedRunBlocksTheSameSamplesForADay) {
  add(1, 12);
  state_.begin();
  // Twelve samples would be enough on their own; only the run in progress holds the trigger back.
  EXPECT_FALSE(state_.should_trigger(config_));  // in progress
  state_.mark_failed("no match", true);
  EXPECT_FALSE(state_.should_trigger(config_));
  clock_->advance(std::chrono::seconds(86'399));
  EXPECT_FALSE(state_.should_trigger(config_));
  // 86'399 + 1 = 86'400 seconds, one full day: the block ends at exactly that age, not after it.
  clock_->advance(std::chrono::seconds(1));
  EXPECT_TRUE(state_.should_trigger(config_));
  // Within the day, one new distinct sample lifts the block; the status stays failed.
  AutoDetectState fresh(time());
  for (int i = 1; i <= 12; ++i) fresh.add_sample("s" + std::to_string(i), config_);
  // Marked as not retryable, yet a new sample still lifts the block below.
  fresh.mark_failed("no match", false);
  EXPECT_TRUE(fresh.add_sample("s13", config_));
  EXPECT_TRUE(fresh.should_trigger(config_));
  EXPECT_EQ(fresh.status(), AutoDetectStatus::failed("no match", false));
}

TEST_F(AutoDetectTest, CompletedStopsCollectingUntilReset) {
  add(1, 3);
  state_.mark_completed(records::Uuid::v4(), "nginx");
  EXPECT_EQ(state_.status().kind, AutoDetectStatus::Kind::Completed);
  EXPECT_FALSE(state_.add_sample("line 99", config_));
  // The return value only tells whether something was active. The reset itself still happens, as
  // the sample refused just before is now accepted.
  EXPECT_FALSE(state_.reset());  // completed is not active
  EXPECT_TRUE(state_.add_sample("line 99", config_));
}

TEST_F(AutoDetectTest, SwitchingOffAndOnKeepsSamplesAndStartsANewCollection) {
  add(1, 7);
  state_.set_enabled(false);
  EXPECT_EQ(state_.status(), AutoDetectStatus::disabled());
  EXPECT_FALSE(state_.add_sample("line 8", config_));
  state_.set_enabled(true);
  EXPECT_EQ(state_.status(), AutoDetectStatus::idle());
  EXPECT_TRUE(state_.add_sample("line 8", config_));
  EXPECT_EQ(state_.status().kind, AutoDetectStatus::Kind::Collecting);
  EXPECT_EQ(state_.status().sample_count, 8u);
}

TEST_F(AutoDetectTest, ResetReportsWhetherACollectionOrRunWasUnderWay) {
  EXPECT_FALSE(state_.reset());
  add(1, 1);
  EXPECT_TRUE(state_.reset());
  EXPECT_TRUE(state_.samples().empty());
  // A run can begin with no samples at all, and counts as active for the reset.
  state_.begin();
  EXPECT_TRUE(state_.reset());
  state_.mark_failed("x", true);
  EXPECT_FALSE(state_.reset());
  // Clearing the history turns a failed status idle and keeps the samples.
  add(1, 2);
  state_.mark_failed("x", true);
  state_.clear_history();
  EXPECT_EQ(state_.status(), AutoDetectStatus::idle());
  EXPECT_EQ(state_.samples().size(), 2u);
}

TEST(AutoDetectRecordsTest, StatusesAreTaggedByType) {
  struct Case {
    AutoDetectStatus status;
    const char* json;
  };
  const Case cases[] = {
      {AutoDetectStatus::idle(), R"({"type":"idle"})"},
      {AutoDetectStatus::collecting(3, "2026-03-01T10:15:02.120+00:00"),
       R"({"type":"collecting","sampleCount":3,"startedAt":"2026-03-01T10:15:02.120+00:00"})"},
      {AutoDetectStatus::analyzing(), R"({"type":"analyzing"})"},
      {AutoDetectStatus::completed("nginx", "t"),
       R"({"type":"completed","processorName":"nginx","createdAt":"t"})"},
      {AutoDetectStatus::failed("boom", true),
       R"({"type":"failed","error":"boom","canRetry":true})"},
      {AutoDetectStatus::disabled(), R"({"type":"disabled"})"},
  };
  // Compared as exact text, so member order counts too, and a status must not carry members of
  // another kind.
  for (const auto& c : cases) EXPECT_EQ(records::to_compact(c.status), c.json);
  EXPECT_EQ(records::to_compact(AutoDetectStatusEvent{"t1", AutoDetectStatus::idle()}),
            R"({"tabId":"t1","status":{"type":"idle"}})");
  EXPECT_EQ(records::to_compact(AutoDetectReadyEvent{"t1", 10}),
            R"({"tabId":"t1","sampleCount":10})");
}

}  // namespace
}  // namespace brindlex::tabs
