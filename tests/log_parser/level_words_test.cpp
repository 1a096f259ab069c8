// The level a syslog priority gives an entry is the level the window reads
// for that severity's word: both read tests/fixtures/level_words.json.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "log_parser/pipeline.h"
#include "records/json.h"

namespace brindlex::pipeline {
namespace {

TEST(LevelWords, APriorityGivesTheLevelOfItsSeverityWord) {
  std::ifstream in(BRINDLEX_FIXTURES_DIR "/level_words.json", std::ios::binary);
  ASSERT_TRUE(in) << "the fixture table is missing";
  auto table = records::parse_json(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  ASSERT_TRUE(table.ok()) << table.error();
  int severities = 0;
  for (const auto& row : (*table)["levels"]) {
    if (!row.contains("priority")) continue;
    ++severities;
    const int severity = row["priority"].get<int>();
    // Every facility (0 to 23) with this severity.
    for (int facility = 0; facility < 24; ++facility) {
      const std::string digits = std::to_string(facility * 8 + severity);
      EXPECT_EQ(priority_level(digits), row["level"].get<std::string>())
          << digits << " (" << row["text"].get<std::string>() << ")";
    }
  }
  EXPECT_EQ(severities, 8);
}

}  // namespace
}  // namespace brindlex::pipeline
