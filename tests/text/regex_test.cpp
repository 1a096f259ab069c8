#include "text/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace brindlex::text {
namespace {

std::shared_ptr<const Regex> must_compile(std::string_view pattern, RegexFlags flags = {}) {
  std::string error;
  auto re = Regex::compile(pattern, flags, &error);
  EXPECT_NE(re, nullptr) << pattern << ": " << error;
  return re;
}

struct MatchCase {
  const char* name;
  std::string pattern;
  RegexFlags flags;
  std::string subject;
  bool search;
  bool full;
};

class RegexMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RegexMatchTest, SearchAndFullMatch) {
  const MatchCase& c = GetParam();
  auto re = must_compile(c.pattern, c.flags);
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->search(c.subject), c.search);
  EXPECT_EQ(re->full_match(c.subject), c.full);
  // The cached copy behaves exactly like the fresh one.
  auto cached = cached_regex(c.pattern, c.flags);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->search(c.subject), c.search);
  EXPECT_EQ(cached->full_match(c.subject), c.full);
}

RegexFlags caseless() {
  return RegexFlags{.caseless = true};
}
RegexFlags multiline() {
  return RegexFlags{.multiline = true};
}
RegexFlags dotall() {
  return RegexFlags{.dotall = true};
}
RegexFlags anchored() {
  return RegexFlags{.anchored = true};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegexMatchTest,
    ::testing::Values(MatchCase{"plain", "abc", {}, "xabcx", true, false},
                      MatchCase{"plain_whole", "abc", {}, "abc", true, true},
                      MatchCase{"empty_subject", "a*", {}, "", true, true},
                      // Whole-subject matching backtracks into the alternation.
                      MatchCase{"full_alternation", "a|ab", {}, "ab", true, true},
                      MatchCase{"full_trailing_text", "\\d+-\\d+", {}, "12-34x", true, false},
                      MatchCase{"caseless_off", "abc", {}, "ABC", false, false},
                      MatchCase{"caseless_on", "abc", caseless(), "ABC", true, true},
                      MatchCase{"caseless_unicode", "σας", caseless(), "ΣΑΣ", true, true},
                      MatchCase{"multiline_off", "^b$", {}, "a\nb", false, false},
                      MatchCase{"multiline_on", "^b$", multiline(), "a\nb", true, false},
                      MatchCase{"dotall_off", "a.b", {}, "a\nb", false, false},
                      MatchCase{"dotall_on", "a.b", dotall(), "a\nb", true, true},
                      MatchCase{"anchored_off", "b", {}, "ab", true, false},
                      MatchCase{"anchored_on", "b", anchored(), "ab", false, false},
                      MatchCase{"anchored_start", "b", anchored(), "ba", true, false},
                      // UCP: \w, \d and \s use Unicode properties.
                      MatchCase{"ucp_word", "\\w+", {}, "ünïcödé", true, true},
                      MatchCase{"ucp_digit", "\\d", {}, "\u0663", true, true},
                      MatchCase{"ucp_space", "\\s", {}, "\u3000", true, true},
                      // UTF mode: one dot is one code point, not one byte.
                      MatchCase{"utf_dot", "^.$", {}, "\u20AC", true, true},
                      // A subject that is not valid UTF-8 never matches, even where the
                      // valid prefix would.
                      MatchCase{"invalid_utf8_subject", "a", {}, "a\xFF", false, false},
                      MatchCase{"surrogate_subject", "x", {}, "x\xED\xA0\x80", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Regex, CaptureSpansAndUnsetGroups) {
  auto re = must_compile("(a)|(b)(c)?");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->group_count(), 3u);
  std::vector<CaptureSpan> g;
  ASSERT_TRUE(re->search("xxb", g));
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].start, 2u);
  EXPECT_EQ(g[0].end, 3u);
  EXPECT_FALSE(g[1].matched());
  EXPECT_EQ(g[2].start, 2u);
  EXPECT_EQ(g[2].end, 3u);
  EXPECT_FALSE(g[3].matched());

  // A failed search leaves every group unset rather than stale spans.
  EXPECT_FALSE(re->search("zzz", g));
  ASSERT_EQ(g.size(), 4u);
  for (const auto& span : g) EXPECT_FALSE(span.matched());
}

TEST(Regex, ManyGroupsGrowTheMatchData) {
  std::string pattern;
  std::string subject;
  for (int i = 0; i < 100; ++i) {
    pattern += "(.)";
    subject += static_cast<char>('a' + i % 26);
  }
  auto re = must_compile(pattern);
  ASSERT_NE(re, nullptr);
  std::vector<CaptureSpan> g;
  ASSERT_TRUE(re->search(subject, g));
  ASSERT_EQ(g.size(), 101u);
  EXPECT_EQ(g[100].start, 99u);
  EXPECT_EQ(g[100].end, 100u);
}

TEST(Regex, SearchFromOffset) {
  auto re = must_compile("é.");
  ASSERT_NE(re, nullptr);
  std::vector<CaptureSpan> g;
  const std::string subject = "éaxéb";  // é is two bytes
  ASSERT_TRUE(re->search(subject, g, 1 + 2));
  EXPECT_EQ(g[0].start, 4u);
  // An offset inside a character or past the end is no match, not a crash.
  EXPECT_FALSE(re->search(subject, 1));
  EXPECT_FALSE(re->search(subject, subject.size() + 1));
  EXPECT_TRUE(must_compile("$")->search(subject, subject.size()));
}

TEST(Regex, NamedGroupsBothSyntaxesInGroupOrder) {
  auto re = must_compile("(?<zeta>\\d+)-(?P<alpha>\\w+)-(plain)-(?<mid>x)?");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->group_count(), 4u);
  const std::vector<std::pair<std::string, int>> want = {{"zeta", 1}, {"alpha", 2}, {"mid", 4}};
  EXPECT_EQ(re->named_groups(), want);
  std::vector<CaptureSpan> g;
  ASSERT_TRUE(re->search("12-ab-plain-", g));
  EXPECT_EQ(g[2].start, 3u);
  EXPECT_EQ(g[2].end, 5u);
  EXPECT_FALSE(g[4].matched());
  EXPECT_TRUE(must_compile("abc")->named_groups().empty());
}

// Exponential backtracking hits the match limit; the result is "no match",
// even though the second alternative would match the subject.
TEST(Regex, LimitHitCountsAsNoMatch) {
  const std::string hard = std::string(40, 'a') + "bx";
  auto re = must_compile("^(?:(a+)+c|a+bx)$");
  ASSERT_NE(re, nullptr);
  EXPECT_TRUE(re->search("aaabx"));  // small enough to finish
  EXPECT_FALSE(re->search(hard));
  EXPECT_FALSE(re->full_match(hard));
  std::vector<CaptureSpan> g;
  EXPECT_FALSE(re->search(hard, g));

  auto classic = must_compile("(a+)+$");
  ASSERT_NE(classic, nullptr);
  EXPECT_FALSE(classic->search(std::string(5000, 'a') + "!"));
  // Matching still works on the same thread after a limit hit.
  EXPECT_TRUE(classic->search("aaaa"));
}

// Deep nesting on a long subject must end in no match rather than a stack
// overflow.
TEST(Regex, DeepRecursionIsBounded) {
  auto re = must_compile("^(a|b(?1))*c$");
  ASSERT_NE(re, nullptr);
  EXPECT_FALSE(re->search(std::string(200000, 'b') + "a"));
  EXPECT_TRUE(re->search("abac"));
}

struct CompileErrorCase {
  std::string pattern;
  std::string error;
};

TEST(Regex, CompileErrorTextAndNotCached) {
  const std::vector<CompileErrorCase> cases = {
      {"(abc", "missing closing parenthesis at offset 4"},
      {"a{2,1}", "numbers out of order in {} quantifier at offset 5"},
      {"[z-a]", "range out of order in character class at offset 3"},
      {"(?<n>a)(?<n>b)",
       "two named subpatterns have the same name (PCRE2_DUPNAMES not set) at offset 12"},
      {"\xFF", "UTF-8 error: illegal byte (0xfe or 0xff) at offset 0"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(Regex::compile(c.pattern, {}, &error), nullptr) << c.pattern;
    EXPECT_EQ(error, c.error);
    // The cache reports the same failure every time: failures are not kept.
    for (int i = 0; i < 2; ++i) {
      std::string cached_error;
      EXPECT_EQ(cached_regex(c.pattern, {}, &cached_error), nullptr);
      EXPECT_EQ(cached_error, c.error);
    }
  }
  EXPECT_EQ(Regex::compile("(", {}, nullptr), nullptr);  // no error out-parameter
}

TEST(RegexCache, KeyedByPatternAndFlags) {
  auto a = cached_regex("k(ey)");
  auto b = cached_regex("k(ey)");
  auto c = cached_regex("k(ey)", caseless());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(a, c);
  EXPECT_FALSE(a->search("KEY"));
  EXPECT_TRUE(c->search("KEY"));
  EXPECT_EQ(c->flags(), caseless());
  EXPECT_EQ(c->pattern(), "k(ey)");
  // A pattern holding a NUL byte is its own key.
  auto nul = cached_regex(std::string_view("k\0", 2));
  ASSERT_NE(nul, nullptr);
  EXPECT_NE(nul, a);
  EXPECT_TRUE(nul->search(std::string_view("k\0", 2)));
  EXPECT_FALSE(nul->search("k"));
}

TEST(RegexCache, LeastRecentlyUsedIsEvicted) {
  auto name = [](int i) { return "lru-" + std::to_string(i); };
  // Fill the cache completely so earlier tests' entries are gone.
  std::vector<std::shared_ptr<const Regex>> held;
  for (int i = 0; i < static_cast<int>(kRegexCacheCapacity); ++i)
    held.push_back(cached_regex(name(i)));
  // Touch entry 0, then add one more: entry 1 is now the oldest.
  EXPECT_EQ(cached_regex(name(0)), held[0]);
  cached_regex(name(static_cast<int>(kRegexCacheCapacity)));
  EXPECT_EQ(cached_regex(name(0)), held[0]);
  auto again = cached_regex(name(1));
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, held[1]);
  // The evicted object stays usable by whoever still holds it.
  EXPECT_TRUE(held[1]->full_match("lru-1"));
}

TEST(RegexCache, ConcurrentUse) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        const int n = (i * 7 + t) % 300;  // more patterns than the cache holds
        auto re = cached_regex("^n(\\d+)-" + std::to_string(n) + "$");
        std::vector<CaptureSpan> g;
        const std::string subject = "n" + std::to_string(i) + "-" + std::to_string(n);
        if (!re || !re->search(subject, g) || g[1].end - g[1].start != std::to_string(i).size() ||
            !re->full_match(subject)) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace brindlex::text

namespace brindlex::text {
namespace {

// The match limit grows with the subject, so a long line that needs many
// steps still matches while a short pathological one stops early.
TEST(Regex, MatchLimitGrowsWithTheSubject) {
  EXPECT_EQ(regex_match_limit(0), kRegexMatchLimitBase);
  EXPECT_EQ(regex_match_limit(41), kRegexMatchLimitBase + 41 * kRegexMatchLimitPerByte);
  EXPECT_EQ(regex_match_limit(std::size_t{1} << 40), kRegexMatchLimit);

  auto pairs = Regex::compile(R"((\w+)=(\w+)$)");
  ASSERT_NE(pairs, nullptr);
  std::string long_line;
  for (int i = 0; i < 5000; ++i) long_line += "word" + std::to_string(i) + " ";
  long_line += "key=value";
  EXPECT_TRUE(pairs->search(long_line));
  auto classic = Regex::compile("(a+)+$");
  EXPECT_FALSE(classic->search(std::string(40, 'a') + "!"));
  EXPECT_TRUE(classic->search(std::string(40, 'a')));
}

}  // namespace
}  // namespace brindlex::text

namespace brindlex::text {
namespace {

std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

// Ordinary expressions on long values match: a repeated group over 200 KB
// (the JIT takes a larger stack for that one search), a stack trace, base64.
// An expression that truly exhausts its allowance answers no match and is
// counted by the watch, on the slices' threads too.
TEST(Regex, LongValuesMatchAndLimitStopsAreCounted) {
  struct Case {
    const char* name;
    const char* pattern;
    std::string subject;
    bool matches;
    bool stopped;
  };
  std::string trace = "java.lang.IllegalStateException: boom\n";
  for (int i = 0; i < 3000; ++i)
    trace += "\tat com.example.Service" + std::to_string(i) + ".call(Service.java:" +
             std::to_string(i) + ")\n";
  trace += "Caused by: java.io.IOException: disk full";
  const std::vector<Case> cases = {
      {"a repeated group, 200 KB", "(a|b)*needle$", repeat("ab", 200'000) + "needle", true, false},
      {"an anchored repeated group, 100 KB", "^(ab)+needle", repeat("ab", 100'000) + "needle",
       true, false},
      {"the cause of a stack trace", R"((?s)^(\S+Exception).*Caused by: (\S+): (.*)$)", trace, true,
       false},
      {"base64, 1 MB", "^([A-Za-z0-9+/]{4})*([A-Za-z0-9+/]{2}==)?$",
       repeat("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", 1'000'000), false, false},
      {"base64 that is whole", "^([A-Za-z0-9+/]{4})*$", repeat("QUJDREVGR0hJSktM", 1'000'000),
       true, false},
      {"exponential backtracking", "(a+)+$", std::string(40, 'a') + "!", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto re = Regex::compile(c.pattern);
    ASSERT_NE(re, nullptr);
    const RegexLimitWatch watch;
    EXPECT_EQ(re->search(c.subject), c.matches);
    EXPECT_EQ(watch.hits(), c.stopped ? 1u : 0u);
  }

  // Watches nest, and work on another thread joins the caller's watch.
  auto classic = Regex::compile("(a+)+$");
  const std::string bad = std::string(40, 'a') + "!";
  const RegexLimitWatch outer;
  {
    const RegexLimitWatch inner;
    EXPECT_FALSE(classic->search(bad));
    std::thread([&, watch = RegexLimitWatch::current()] {
      const RegexLimitWatch::Join join(watch);
      EXPECT_FALSE(classic->search(bad));
    }).join();
    EXPECT_EQ(inner.hits(), 2u);
  }
  EXPECT_FALSE(classic->search(bad));
  EXPECT_EQ(outer.hits(), 3u);
  // A thread that joined nothing counts for no watch.
  std::thread([&] { EXPECT_FALSE(classic->search(bad)); }).join();
  EXPECT_EQ(outer.hits(), 3u);
}

}  // namespace
}  // namespace brindlex::text
