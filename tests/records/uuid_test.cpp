#include "records/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace brindlex::records {
namespace {

constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, AcceptedForms) {
  const std::vector<std::string> forms = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410b1426F9247bb680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const auto& form : forms) {
    auto id = Uuid::parse(form);
    ASSERT_TRUE(id.ok()) << form << ": " << id.error();
    EXPECT_EQ(id->to_string(), kCanonical) << form;
  }
  auto id = Uuid::parse(kCanonical);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->bytes[0], 0x67);
  EXPECT_EQ(id->bytes[15], 0xc8);
}

// The failure detail is the first that applies: a bad character, then the
// length of a bare text without hyphens, then the group count, then the
// first group of the wrong length. Braces (only when the text both starts
// with "{" and ends with "}") and the lower-case "urn:uuid:" prefix are set
// aside first; positions count bytes of the whole text from 1.
TEST(Uuid, FailureDetails) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string chr =
      "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
      "found ";
  const std::vector<Case> cases = {
      {"not-a-uuid", chr + "`n` at 1"},
      {"abc", "invalid length: expected length 32 for simple format, found 3"},
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c",
       "invalid length: expected length 32 for simple format, found 31"},
      {"67e5504410b1426f9247bb680e5fe0c8a",
       "invalid length: expected length 32 for simple format, found 33"},
      // 32 characters without a hyphen but with a bad one.
      {"67e5504410b1426f9247bb680e5fe0cg", chr + "`g` at 32"},
      // The whole character is shown, at its first byte.
      {"67e55044-10b1-426f-9247-bb680e5fé0c8", chr + "`é` at 33"},
      {"日本", chr + "`日` at 1"},
      {"ab\xFF", chr + "`\uFFFD` at 3"},
      // Positions count the braces and the prefix.
      {"{67e55044-10b1-426f-9247-bb680e5fe0cx}", chr + "`x` at 37"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cx", chr + "`x` at 45"},
      // A brace on one side only is an ordinary (bad) character; so are the
      // upper-case prefix and spaces.
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", chr + "`{` at 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8}", chr + "`}` at 37"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", chr + "`U` at 1"},
      {" 67e55044-10b1-426f-9247-bb680e5fe0c8", chr + "` ` at 1"},
      {"{urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8}", chr + "`u` at 2"},
      // Wrapped texts must be hyphenated: 32 digits in braces is one group.
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid group count: expected 5, found 1"},
      {"urn:uuid:", "invalid group count: expected 5, found 1"},
      {"{}", "invalid group count: expected 5, found 1"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
      {"-", "invalid group count: expected 5, found 2"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b-1426f-9247-bb680e5fe0c8",
       "invalid group length in group 1: expected 4, found 3"},
      {"67e55044-10b1-426f9-247-bb680e5fe0c8",
       "invalid group length in group 2: expected 4, found 5"},
      {"67e55044-10b1-426f-92-47bb680e5fe0c8",
       "invalid group length in group 3: expected 4, found 2"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid group length in group 4: expected 12, found 11"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a",
       "invalid group length in group 4: expected 12, found 13"},
      {"67e55044-10b1-426f-9247-", "invalid group length in group 4: expected 12, found 0"},
      // Group 4's length leaves the braces and the prefix out.
      {"{67e55044-10b1-426f-9247-bb680e5fe0c}",
       "invalid group length in group 4: expected 12, found 11"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8a",
       "invalid group length in group 4: expected 12, found 13"},
      // A bad character wins over a wrong layout anywhere before it.
      {"6-7-z", chr + "`z` at 5"},
  };
  for (const auto& c : cases) {
    auto id = Uuid::parse(c.text);
    ASSERT_FALSE(id.ok()) << c.text;
    EXPECT_EQ(id.error(), c.error) << c.text;
  }
}

TEST(Uuid, V4IsRandomWithVersionAndVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    Uuid id = Uuid::v4();
    EXPECT_EQ(id.bytes[6] >> 4, 4);
    EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
    const std::string text = id.to_string();
    EXPECT_EQ(text[14], '4');
    auto back = Uuid::parse(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, id);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, NilAndOrdering) {
  Uuid nil;
  EXPECT_TRUE(nil.is_nil());
  EXPECT_EQ(nil.to_string(), "00000000-0000-0000-0000-000000000000");
  auto one = Uuid::parse("00000000-0000-0000-0000-000000000001");
  ASSERT_TRUE(one.ok());
  EXPECT_FALSE(one->is_nil());
  EXPECT_LT(nil, *one);
}

}  // namespace
}  // namespace brindlex::records
