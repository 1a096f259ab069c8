// The "+00:00" form of a timestamp, written with the seconds' text kept
// between calls, against the record writer's "Z" form with the offset
// swapped in: across second, day and year boundaries, every fraction
// width, calls that go back in time, and years outside 0000..9999.

#include "tabs/time_source.h"

#include <gtest/gtest.h>

#include <random>

namespace brindlex::tabs {
namespace {

std::string reference(const records::Timestamp& t) {
  std::string s = t.to_rfc3339();
  s.pop_back();
  return s + "+00:00";
}

TEST(UtcText, MatchesTheRecordFormWithTheOffsetWritten) {
  std::vector<records::Timestamp> stamps;
  auto at = [&](std::int64_t seconds, std::uint32_t nanos) {
    records::Timestamp t;
    t.seconds = seconds;
    t.nanos = nanos;
    stamps.push_back(t);
  };
  for (std::int64_t s : {0LL, 1LL, 59LL, 86'399LL, 86'400LL, 1'700'000'000LL, 1'700'000'001LL,
                         951'782'400LL /* 2000-02-29 */, 253'402'300'799LL /* 9999-12-31 */,
                         253'402'300'800LL, -1LL, -62'167'219'200LL /* 0000-01-01 */,
                         -62'167'219'201LL}) {
    for (std::uint32_t n : {0u, 1u, 999u, 1'000u, 120'000'000u, 123'456'000u, 999'999'999u,
                            500'000'000u, 1'000'000'000u, 4'000'000'000u})
      at(s, n);
  }
  std::mt19937_64 rng(7);
  std::int64_t s = 1'700'000'000;
  for (int i = 0; i < 20'000; ++i) {
    s += static_cast<std::int64_t>(rng() % 3) - (rng() % 50 == 0 ? 5 : 0);
    const std::uint32_t n = static_cast<std::uint32_t>(rng() % 1'000'000'000);
    const std::uint32_t kind = rng() % 4;
    at(s, kind == 0 ? 0 : kind == 1 ? n / 1'000'000 * 1'000'000 : kind == 2 ? n / 1'000 * 1'000 : n);
  }
  for (const auto& t : stamps)
    ASSERT_EQ(utc_text(t), reference(t)) << t.seconds << " " << t.nanos;
}

}  // namespace
}  // namespace brindlex::tabs
