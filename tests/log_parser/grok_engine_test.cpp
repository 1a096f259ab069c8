// The grok engine: definition lines, reference syntax, capture naming, the
// engine's messages, limits and the compiled-pattern cache.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "log_parser/grok.h"

namespace brindlex::grok {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs captures(const Match& m) {
  Pairs out;
  for (const Capture& c : m.captures()) out.emplace_back(std::string(c.name), std::string(c.value));
  return out;
}

// Compiles with a fresh engine (plus `additions`) and searches `text`;
// nullopt for no match. Compilation must succeed.
std::optional<Pairs> run(std::string_view pattern, std::string_view text, bool named_only = true,
                         const Pairs& additions = {}) {
  Engine engine;
  for (const auto& [n, d] : additions) engine.add_pattern(n, d);
  auto compiled = engine.compile(pattern, named_only);
  EXPECT_TRUE(compiled) << pattern << ": " << (compiled ? "" : compiled.error());
  if (!compiled) return std::nullopt;
  auto m = (*compiled)->search(text);
  if (!m) return std::nullopt;
  return captures(*m);
}

std::string compile_error(std::string_view pattern, const Pairs& additions = {},
                          bool named_only = true) {
  Engine engine;
  for (const auto& [n, d] : additions) engine.add_pattern(n, d);
  auto compiled = engine.compile(pattern, named_only);
  return compiled ? std::string("<compiled>") : compiled.error();
}

// ---------------------------------------------------------------------------

TEST(GrokSplitDefinitions, SeparatesDefinitionLinesFromPatternLines) {
  struct Case {
    std::string text;
    Pairs definitions;
    std::string pattern;
  };
  const Case cases[] = {
      {"MYLEVEL (INFO|WARN)\n%{MYLEVEL:lvl} %{GREEDYDATA:msg}",
       {{"MYLEVEL", "(INFO|WARN)"}},
       "%{MYLEVEL:lvl} %{GREEDYDATA:msg}"},
      // CRLF terminators go; pattern lines keep their own blanks; a final
      // terminator starts no empty line.
      {"A1 x\r\n  %{WORD:w}  \r\nrest\r\n", {{"A1", "x"}}, "  %{WORD:w}  \nrest"},
      {"one\n", {}, "one"},
      // Blank lines are dropped, whatever they hold.
      {"a\n\n \t \nb", {}, "a\nb"},
      // Definitions are trimmed; the definition runs to the end of the line.
      {"   LEVEL_2   a b  ", {{"LEVEL_2", "a b"}}, ""},
      // Unicode white space trims and separates too.
      {"\u00a0LVL\u3000x y\u2003", {{"LVL", "x y"}}, ""},
      // Not definitions: lower-case letters, a one-letter name, a reference,
      // a name without a definition, a name not followed by white space.
      {"Level x\nA x\n%{WORD:w} rest\nLEVEL\nLEVEL:x",
       {},
       "Level x\nA x\n%{WORD:w} rest\nLEVEL\nLEVEL:x"},
      // A carriage return without a line feed belongs to the line.
      {"a\rb", {}, "a\rb"},
      {"", {}, ""},
      // Later definitions of a name are all reported, in order.
      {"XX 1\nXX 2\nX 3", {{"XX", "1"}, {"XX", "2"}}, "X 3"},
  };
  for (const Case& c : cases) {
    Definitions d = split_pattern_definitions(c.text);
    EXPECT_EQ(d.definitions, c.definitions) << c.text;
    EXPECT_EQ(d.pattern, c.pattern) << c.text;
  }
}

// ---------------------------------------------------------------------------

TEST(GrokCompile, EngineMessagesAreExact) {
  const std::pair<std::string, std::string> cases[] = {
      {"%{NOSUCH:x}",
       "The given pattern definition name \"NOSUCH\" could not be found in the definition map"},
      {"", "The given pattern \"\" ended up compiling into an empty regex"},
      {"(", "The given regex \"(\" failed compilation in the underlying engine"},
      {"%{WORD:a} %{WORD:a} %{WORD:a[1]}",
       "Something unexpected happened during the compilation phase: \"Alias a[1] already "
       "exists\""},
      {"%{WORD:a b}",
       "Something unexpected happened during the compilation phase: \"InvalidCharacter(' ')\""},
      {"%{WO RD}",
       "Something unexpected happened during the compilation phase: \"InvalidCharacter(' ')\""},
      {"%{WORD:\xc3\xa9}",
       "Something unexpected happened during the compilation phase: "
       "\"InvalidCharacter('\xc3\xa9')\""},
      {"%{WORD:\xff}",
       "Something unexpected happened during the compilation phase: "
       "\"InvalidCharacter('\xef\xbf\xbd')\""},
      {"%{WORD:a\tb}",
       "Something unexpected happened during the compilation phase: \"InvalidCharacter('\\t')\""},
      {"%{WORD:a'}",
       "Something unexpected happened during the compilation phase: \"InvalidCharacter('\\'')\""},
      {"%{WORD:a:int:x}",
       "Something unexpected happened during the compilation phase: \"InvalidPattern\""},
      {"%{WORD:a",
       "Something unexpected happened during the compilation phase: \"InvalidPattern\""},
      {"%{}", "Something unexpected happened during the compilation phase: \"InvalidPattern\""},
      {"%{WORD:}",
       "Something unexpected happened during the compilation phase: \"InvalidPattern\""},
      {"%{FOO=a{2}}",
       "Something unexpected happened during the compilation phase: \"InvalidPatternDefinition\""},
      {"%{FOO:f=abc",
       "Something unexpected happened during the compilation phase: \"InvalidPatternDefinition\""},
  };
  for (const auto& [pattern, message] : cases)
    EXPECT_EQ(compile_error(pattern), message) << pattern;
}

TEST(GrokCompile, RejectedExpansionIsQuotedInTheMessage) {
  std::string error = compile_error("%{WORD:w} (");
  EXPECT_TRUE(error.starts_with("The given regex \"(?<")) << error;
  EXPECT_TRUE(error.ends_with("\\b\\w+\\b) (\" failed compilation in the underlying engine"))
      << error;
}

TEST(GrokCompile, RecursionStopsAtTheLimit) {
  const std::string limit = "Recursion while compiling reached the limit of 1024";
  EXPECT_EQ(compile_error("%{SELF}", {{"SELF", "a%{SELF}"}}), limit);
  EXPECT_EQ(compile_error("%{PING}", {{"PING", "%{PONG}"}, {"PONG", "%{PING}"}}), limit);

  // A chain of exactly 1024 nested definitions is fine; one more is not.
  auto chain = [](int levels) {
    Pairs defs;
    for (int i = 1; i < levels; ++i) {
      defs.emplace_back("L" + std::to_string(i), "%{L" + std::to_string(i + 1) + "}");
    }
    defs.emplace_back("L" + std::to_string(levels), "x");
    return defs;
  };
  EXPECT_EQ(compile_error("%{L1}", chain(1024)), "<compiled>");
  EXPECT_EQ(compile_error("%{L1}", chain(1025)), limit);
}

TEST(GrokCompile, ExponentialExpansionIsRejected) {
  // Each level doubles the text: 2^40 bytes must not be attempted.
  Pairs defs;
  for (int i = 0; i < 40; ++i) {
    defs.emplace_back("D" + std::to_string(i),
                      "%{D" + std::to_string(i + 1) + "}%{D" + std::to_string(i + 1) + "}");
  }
  defs.emplace_back("D40", "x");
  EXPECT_EQ(compile_error("%{D0}", defs),
            "Something unexpected happened during the compilation phase: \"PatternTooLarge\"");
}

// ---------------------------------------------------------------------------

TEST(GrokCaptures, ReferenceFormsAndNaming) {
  struct Case {
    std::string pattern;
    std::string text;
    bool named_only;
    Pairs expected;
  };
  const Case cases[] = {
      {"%{WORD:level} %{GREEDYDATA:message}",
       "INFO started now",
       true,
       {{"level", "INFO"}, {"message", "started now"}}},
      // The type suffix is accepted; the value stays text.
      {"%{NUMBER:status:int}", "200", true, {{"status", "200"}}},
      {"%{WORD} %{WORD:b}", "x y", true, {{"b", "y"}}},
      {"%{WORD} %{WORD}", "x y", true, {}},
      // Without named-only, plain references capture under their name.
      {"%{WORD} %{WORD}", "x y", false, {{"WORD", "x"}, {"WORD[1]", "y"}}},
      // Reused field names get [1], [2]; ascending byte order overall.
      {"%{WORD:b} %{WORD:a} %{WORD:a} %{WORD:a}",
       "p q r s",
       true,
       {{"a", "q"}, {"a[1]", "r"}, {"a[2]", "s"}, {"b", "p"}}},
      {"%{WORD:user.name} %{WORD:x-y} %{WORD:arr[0]}",
       "u v w",
       true,
       {{"arr[0]", "w"}, {"user.name", "u"}, {"x-y", "v"}}},
      // Inline definitions hold for the rest of the pattern.
      {"%{FOO:f=\\d+}-%{FOO:g}", "ab 12-34", true, {{"f", "12"}, {"g", "34"}}},
      {"%{BAR=[a-z]+} %{BAR:b}", "12 ab cd", true, {{"b", "cd"}}},
      {"%{WORD=\\d+}:%{WORD:w}", "ab:cd 12:56", true, {{"w", "56"}}},
      // Named groups written directly are captured under their own names;
      // plain groups are not.
      {"(?<user>\\w+)@%{HOSTNAME:host} (\\d+)",
       "mail bob@example.org 42",
       true,
       {{"host", "example.org"}, {"user", "bob"}}},
      // Only groups that took part; an empty capture is reported.
      {"(?:%{INT:num}|%{WORD:word})", "abc", true, {{"word", "abc"}}},
      {"a%{DATA:x}b", "ab", true, {{"x", ""}}},
      // Numbered back-references work next to named groups.
      {"(a)\\1 %{WORD:w}", "aa b", true, {{"w", "b"}}},
      // Not anchored unless the pattern anchors itself.
      {"%{INT:n}", "abc 42 def", true, {{"n", "42"}}},
      // A definition referring to other definitions, captures inside it too.
      {"%{PAIR:p}", "k=v", true, {{"key", "k"}, {"p", "k=v"}}},
  };
  for (const Case& c : cases) {
    auto got = run(c.pattern, c.text, c.named_only, {{"PAIR", "%{WORD:key}=%{WORD}"}});
    ASSERT_TRUE(got) << c.pattern << " on " << c.text;
    EXPECT_EQ(*got, c.expected) << c.pattern << " on " << c.text;
  }
}

TEST(GrokCaptures, NoMatchCases) {
  EXPECT_FALSE(run("%{WORD:w}", "---"));
  EXPECT_FALSE(run("^%{INT:n}$", "12a"));
  // Text that is not valid UTF-8 never matches.
  EXPECT_FALSE(run("%{GREEDYDATA:all}", std::string("ok \xff bad")));
}

TEST(GrokCaptures, LaterAdditionsOverrideEarlierOnesAndTheDefaults) {
  EXPECT_EQ(*run("%{WORD:w}", "ab 12", true, {{"WORD", "\\d+"}}), (Pairs{{"w", "12"}}));
  EXPECT_EQ(*run("%{X:x}", "ab", true, {{"X", "a"}, {"X", "b"}}), (Pairs{{"x", "b"}}));
  // An inline definition beats an addition.
  EXPECT_EQ(*run("%{X:x=b}", "ab", true, {{"X", "a"}}), (Pairs{{"x", "b"}}));
}

TEST(GrokCaptures, PatternNamesCollidingWithInternalGroupNamesStayApart) {
  // The engine names its own groups internally; a user group that happens to
  // use the same spelling must keep its own value.
  auto got = run("(?<gK0>\\d+) %{WORD:w} (?<gKx0>\\w+)", "12 ab cd");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Pairs{{"gK0", "12"}, {"gKx0", "cd"}, {"w", "ab"}}));
}

TEST(GrokSearch, BacktrackingBlowUpGivesNoMatchInsteadOfHanging) {
  // Both take far longer than a test run without the retry limits (the
  // first about a minute at 32 characters already); with them the search
  // gives up and reports no match.
  EXPECT_FALSE(run("^(a+)+$", std::string(5000, 'a') + "!"));
  EXPECT_FALSE(run("^(?:%{USERNAME}(?:\\.%{USERNAME})*)+$", std::string(60, 'a') + "!"));
  // A line that does match is not affected.
  EXPECT_TRUE(run("^(?:%{USERNAME}(?:\\.%{USERNAME})*)+$", std::string(60, 'a')));
}

// A search near the start finds what search() finds when that match begins
// at one of the first offsets, and nothing when it begins further in.
TEST(GrokSearch, ANearStartSearchTriesOnlyTheFirstOffsets) {
  Engine engine;
  auto compiled = engine.compile("%{WORD:verb} /%{NOTSPACE:path}", true);
  ASSERT_TRUE(compiled);
  const CompiledPattern p = *compiled;
  struct Case {
    std::string text;
    std::size_t last_start;
    std::optional<std::size_t> start;  // of the match found, none for none
  };
  const std::vector<Case> cases = {
      {"GET /a", 0, 0},
      {"  GET /a", 2, 2},
      {"  GET /a", 1, std::nullopt},
      {"x: GET /a", 3, 3},  // "x" alone is a word, but no " /" follows it
      {"x: GET /a", 2, std::nullopt},
      {"\u00e9 GET /a", 1, std::nullopt},  // 1 is inside the two-byte letter
      {"GET /a", 100, 0},
      {"", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " at most " + std::to_string(c.last_start));
    auto near = p->search_near_start(c.text, c.last_start);
    ASSERT_EQ(near.has_value(), c.start.has_value());
    if (!near) continue;
    EXPECT_EQ(near->start(), *c.start);
    auto anywhere = p->search(c.text);
    ASSERT_TRUE(anywhere);
    EXPECT_EQ(near->start(), anywhere->start());
    EXPECT_EQ(near->end(), anywhere->end());
    EXPECT_EQ(captures(*near), captures(*anywhere));
  }
}

TEST(GrokSearch, OneCompiledPatternServesManyThreads) {
  auto compiled = compile_cached({}, "%{WORD:k}=%{INT:v}", true);
  ASSERT_TRUE(compiled);
  CompiledPattern p = *compiled;
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string text = "key" + std::to_string(t) + "=" + std::to_string(i);
        auto m = p->search(text);
        if (!m || m->captures().size() != 2 || m->captures()[1].value != std::to_string(i)) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// ---------------------------------------------------------------------------

TEST(GrokCache, AgreesWithAFreshCompile) {
  const Pairs additions = {{"X", "a+"}, {"Y", "%{X:inner}b"}};
  const std::string patterns[] = {"%{Y:y}", "%{NOSUCH}", "", "(", "%{X:x} %{X:x}"};
  for (bool named_only : {true, false}) {
    for (const std::string& pattern : patterns) {
      Engine engine;
      for (const auto& [n, d] : additions) engine.add_pattern(n, d);
      auto fresh = engine.compile(pattern, named_only);
      auto cached = compile_cached(additions, pattern, named_only);
      auto again = engine.compile_cached(pattern, named_only);
      ASSERT_EQ(fresh.ok(), cached.ok()) << pattern;
      ASSERT_EQ(fresh.ok(), again.ok()) << pattern;
      if (fresh) {
        EXPECT_EQ((*fresh)->regex(), (*cached)->regex());
        EXPECT_EQ((*fresh)->field_names(), (*cached)->field_names());
        EXPECT_EQ(*cached, *again) << "same inputs share one compiled pattern";
      } else {
        EXPECT_EQ(fresh.error(), cached.error());
        EXPECT_EQ(fresh.error(), again.error());
      }
    }
  }
}

TEST(GrokCache, KeysOnEveryInput) {
  auto match_of = [](const Pairs& additions, std::string_view pattern, bool named_only) {
    auto compiled = compile_cached(additions, pattern, named_only);
    EXPECT_TRUE(compiled);
    auto m = (*compiled)->search("ab");
    return m ? captures(*m) : Pairs{};
  };
  // Order of additions matters: the later one wins.
  EXPECT_EQ(match_of({{"X", "a"}, {"X", "b"}}, "%{X:x}", true), (Pairs{{"x", "b"}}));
  EXPECT_EQ(match_of({{"X", "b"}, {"X", "a"}}, "%{X:x}", true), (Pairs{{"x", "a"}}));
  // The named-only flag changes what is captured.
  EXPECT_EQ(match_of({{"X", "a"}}, "%{X}", true), Pairs{});
  EXPECT_EQ(match_of({{"X", "a"}}, "%{X}", false), (Pairs{{"X", "a"}}));
  // Additions against none.
  EXPECT_EQ(match_of({}, "%{WORD:w}", true), (Pairs{{"w", "ab"}}));
  EXPECT_EQ(match_of({{"WORD", "b"}}, "%{WORD:w}", true), (Pairs{{"w", "b"}}));
  // Pieces that would run together into the same text are told apart.
  EXPECT_EQ(match_of({{"XY", "a"}, {"Z", "b"}}, "%{XY:x}", true), (Pairs{{"x", "a"}}));
  EXPECT_EQ(match_of({{"XY", "a"}}, "%{XY:x}", true), (Pairs{{"x", "a"}}));
  EXPECT_EQ(match_of({{"X", "Ya"}}, "%{X:x}", true), Pairs{});
}

TEST(GrokCache, StaysBoundedAndCorrectPastItsCapacity) {
  for (std::size_t i = 0; i < kPatternCacheCapacity + 50; ++i) {
    std::string pattern = "%{INT:n}" + std::to_string(i);
    auto compiled = compile_cached({}, pattern, true);
    ASSERT_TRUE(compiled);
    const std::string text = "7" + std::to_string(i);
    auto m = (*compiled)->search(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(captures(*m), (Pairs{{"n", "7"}}));
  }
}

}  // namespace
}  // namespace brindlex::grok

namespace brindlex::grok {
namespace {

TEST(GrokPythonGroups, PythonStyleNamedGroupsCaptureLikeOnigurumaOnes) {
  Engine engine;
  for (const char* pattern : {"(?P<user>\\w+)@(?<host>\\w+)", "%{WORD:x} \\(?P<no>"}) {
    SCOPED_TRACE(pattern);
    auto compiled = engine.compile(pattern, true);
    ASSERT_TRUE(compiled.ok()) << compiled.error();
    if (std::string_view(pattern).starts_with("(?P")) {
      auto m = (*compiled)->search("ann@box");
      ASSERT_TRUE(m.has_value());
      auto caps = m->captures();
      ASSERT_EQ(caps.size(), 2u);
      EXPECT_EQ(caps[0].name, "host");
      EXPECT_EQ(caps[1].name, "user");
      EXPECT_EQ(caps[1].value, "ann");
    } else {
      // An escaped parenthesis stays literal text.
      EXPECT_TRUE((*compiled)->search("word (P<no>").has_value());
    }
  }
}

}  // namespace
}  // namespace brindlex::grok
