// The access-line matcher against the expanded expression: over lines of
// the usual shapes and random damage to them (characters that matter to the
// expression put in, taken out and changed anywhere), wherever the matcher
// answers, the expression's search matches with exactly its captures; and it
// answers for the plain lines.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "log_parser/access_line.h"
#include "log_parser/grok.h"

namespace brindlex::log_parser {
namespace {

// Copies the captures into pairs of owned strings, in the order the expression reports them, so a
// later == checks order as well as names and values. The matched flag is needed because an empty
// vector could mean either no match or a match without captures.
std::vector<std::pair<std::string, std::string>> expression_captures(const grok::Pattern& p,
                                                                     std::string_view line,
                                                                     bool& matched) {
  std::vector<std::pair<std::string, std::string>> out;
  auto m = p.search(line);
  matched = m.has_value();
  if (m)
    for (const auto& c : m->captures()) out.emplace_back(c.name, c.value);
  return out;
}

// Each piece comes from a short list of edge values, such as 255, 010, second 60 and the zones
// 0100 and +5. The matcher must answer for whatever this builds, so a value added here becomes a
// shape it has to support.
std::string plain_line(std::mt19937& rng, bool combined) {
  auto pick = [&](std::initializer_list<const char*> from) {
    return std::string(*(from.begin() + rng() % from.size()));
  };
  std::string line = std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + "." +
                     pick({"0", "9", "10", "99", "100", "199", "200", "249", "250", "255", "010"}) +
                     "." + std::to_string(rng() % 256);
  line += " " + pick({"-", "bob", "a.b-c_d", "0"}) + " " + pick({"-", "alice", "x.y"});
  line += " [" + pick({"01", "09", "15", "29", "31"}) + "/" +
          pick({"Jan", "Feb", "May", "Sep", "Dec"}) + "/" + pick({"2024", "1999"}) + ":" +
          pick({"00", "09", "19", "20", "23"}) + ":" + pick({"00", "59"}) + ":" +
          pick({"00", "07", "59", "60"}) + " " + pick({"+0000", "-0700", "0100", "+5"}) + "]";
  line += " \"" +
          pick({"GET /api/i/1 HTTP/1.1", "POST /a?q=1&b=%22 HTTP/2.0", "GET /x HTTP/2",
                "DELETE /only-path", "-", "HEAD / HTTP/1.0", "GET /caf%C3%A9 HTTP/1.1"}) +
          "\"";
  line += " " + pick({"200", "500", "404", "-", "0"}) + " " + pick({"1234", "-", "0", "99999"});
  // The quoted fields include escaped quotes, a doubled backslash, non-ASCII text and an empty
  // string, which test where the matcher thinks a quoted field ends.
  if (combined)
    line += " " + pick({"\"-\"", "\"https://r.example/a\"", "\"q \\\"x\\\" \\\\ y\""}) + " " +
            pick({"\"curl/7.88.1\"", "\"Mozilla/5.0 (X11; Linux x86_64)\"", "\"\u00e9\u2713\"",
                  "\"\""});
  return line;
}

// A character that matters to the expression somewhere.
char tricky(std::mt19937& rng) {
  static const char kChars[] = " \"\\-.:[]/@0123456789aZ_+,\t\n%";
  // The array also holds the terminating NUL, and subtracting one keeps that from being drawn.
  return kChars[rng() % (sizeof kChars - 1)];
}

std::string damaged(std::string line, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 3);
  // Erasures can use up the line, and the modulo below would then divide by zero, so the loop also
  // stops on an empty line.
  for (int e = 0; e < edits && !line.empty(); ++e) {
    const std::size_t at = rng() % line.size();
    switch (rng() % 4) {
      case 0:
        line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), tricky(rng));
        break;
      case 1:
        line.erase(at, 1);
        break;
      case 2:
        line[at] = tricky(rng);
        break;
      default:
        // This edit leaves the line so far intact inside other text. The expression is searched
        // for rather than anchored, so it may still match here, starting after the prefix.
        line = rng() % 2 ? "prefix " + line : line + " suffix\\";
        break;
    }
  }
  return line;
}

TEST(AccessLine, AnswersExactlyAsTheExpressionWhereverItAnswers) {
  const grok::Engine engine;
  for (const auto& [text, layout] :
       {std::pair{"%{COMBINEDAPACHELOG}", AccessLayout::Combined},
        std::pair{"%{COMMONAPACHELOG}", AccessLayout::Common}}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(access_layout(text, {}), layout);
    auto compiled = engine.compile(text, true);
    ASSERT_TRUE(compiled.ok()) << compiled.error();
    const grok::Pattern& pattern = **compiled;
    // The fixed seed restarts for each layout, so a failure can be repeated with the same build.
    std::mt19937 rng(7);
    std::size_t plain_answered = 0;
    std::size_t damaged_answered = 0;
    std::size_t plain = 0;
    for (int k = 0; k < 6000; ++k) {
      std::string line = plain_line(rng, layout == AccessLayout::Combined);
      // Odd rounds are damaged, giving 3000 plain and 3000 damaged lines per layout.
      const bool damage = k % 2 == 1;
      if (damage) line = damaged(std::move(line), rng);
      else
        ++plain;
      std::vector<grok::Capture> fast;
      // Declining is allowed here and simply skips the comparison. The counts after the loop keep
      // that from hiding a matcher that declines too much.
      if (!match_access_line(line, layout, fast)) continue;
      ++(damage ? damaged_answered : plain_answered);
      bool matched = false;
      const auto want = expression_captures(pattern, line, matched);
      ASSERT_TRUE(matched) << line;
      std::vector<std::pair<std::string, std::string>> got;
      for (const auto& c : fast) got.emplace_back(c.name, c.value);
      ASSERT_EQ(got, want) << line;
    }
    // The 3000 plain lines must all be answered, while damaged ones need only more than 100
    // answers, enough to show that the comparison ran on odd input too.
    EXPECT_EQ(plain_answered, plain);
    EXPECT_GT(damaged_answered, 100u);
  }
}

// A shortcut is valid only while the text means exactly the built-in expression. One trailing
// space, an anchor or a user definition such as USER is enough to turn it off, and the None layout
// then declines even a well-formed line.
TEST(AccessLine, OnlyTheBuiltInPatternsAsTheyStand) {
  EXPECT_EQ(access_layout("%{HTTPD_COMBINEDLOG}", {}), AccessLayout::Combined);
  EXPECT_EQ(access_layout("%{HTTPD_COMMONLOG}", {}), AccessLayout::Common);
  EXPECT_EQ(access_layout("%{COMBINEDAPACHELOG} ", {}), AccessLayout::None);
  EXPECT_EQ(access_layout("^%{COMBINEDAPACHELOG}", {}), AccessLayout::None);
  EXPECT_EQ(access_layout("%{COMBINEDAPACHELOG}", {{"USER", "\\w+"}}), AccessLayout::None);
  std::vector<grok::Capture> out;
  EXPECT_FALSE(match_access_line("10.0.0.1 - - [15/Jan/2024:10:00:00 +0000] \"GET / HTTP/1.1\" 200 1",
                                 AccessLayout::None, out));
}

}  // namespace
}  // namespace brindlex::log_parser
