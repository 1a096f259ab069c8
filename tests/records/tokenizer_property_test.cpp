// Property test over the tokenizer: arbitrary bytes never crash or hang it,
// and below the nesting budget it accepts exactly what a strict JSON grammar
// (RFC 8259 over UTF-8, numbers that fit a double, escapes that decode to
// Unicode scalar values) accepts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "records/json.h"
#include "records/library.h"
#include "records/record.h"

namespace brindlex::records {
namespace {

// An independent, deliberately simple checker.
class Grammar {
 public:
  // Holds only a view, so the text must outlive the checker.
  explicit Grammar(std::string_view s) : s_(s) {}
  // Returns 1 accept, 0 reject, -1 too deep to compare.
  int check() {
    ws();
    // A value that nests too deep also fails, and the flag tells that apart from a real syntax
    // error.
    if (!value(0)) return too_deep_ ? -1 : 0;
    ws();
    if (i_ != s_.size()) return too_deep_ ? -1 : 0;
    return too_deep_ ? -1 : 1;
  }

 private:
  // The depth is the number of containers already open around this value. The 127th nested bracket
  // arrives with depth 126 and passes; the 128th arrives with 127 and sets the flag. This limit
  // must match the parser's budget, or the two would disagree on deep input.
  bool value(int depth) {
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{' || c == '[') {
      if (depth + 1 >= 128) {
        too_deep_ = true;
        return false;
      }
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return literal("true") || literal("false") || literal("null");
  }
  bool literal(const char* word) {
    std::string_view w(word);
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Expects to stand on the opening brace. An empty object is recognised only here, before the
  // loop, so a brace after a comma fails the quote check and {"a":1,} is rejected.
  bool object(int depth) {
    ++i_;
    ws();
    if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
    for (;;) {
      ws();
      // The quote is checked first because string() steps over its first byte without looking at
      // it.
      if (i_ >= s_.size() || s_[i_] != '"' || !string()) return false;
      ws();
      if (i_ >= s_.size() || s_[i_] != ':') return false;
      ++i_;
      ws();
      if (!value(depth)) return false;
      ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '}') return ++i_, true;
      if (s_[i_] != ',') return false;
      ++i_;
    }
  }
  // Works like object(): after a comma a value must follow, so [1,] fails when value() meets the
  // bracket.
  bool array(int depth) {
    ++i_;
    ws();
    if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
    for (;;) {
      ws();
      if (!value(depth)) return false;
      ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ']') return ++i_, true;
      if (s_[i_] != ',') return false;
      ++i_;
    }
  }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(unsigned& v) {
    // The index never passes the end, so this subtraction can't wrap around.
    if (s_.size() - i_ < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(s_[i_++]);
      if (h < 0) return false;
      v = v * 16 + static_cast<unsigned>(h);
    }
    return true;
  }
  // Decodes one multi-byte character, with n as the number of continuation bytes. E2 82 AC starts
  // with 2, becomes 0x82 and ends as 0x20AC. Lead bytes C0 and C1 are left out because they could
  // only begin overlong forms.
  bool utf8() {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[k]); };
    unsigned char c = b(i_);
    std::size_t n;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
    else return false;
    if (s_.size() - i_ <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((b(i_ + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b(i_ + k) & 0x3F);
    }
    // Refuses code points that would fit a shorter encoding, as well as those above the Unicode
    // range.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i_ += n + 1;
    return true;
  }
  bool string() {
    ++i_;
    for (;;) {
      if (i_ >= s_.size()) return false;
      // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
      // taken for control characters.
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') return ++i_, true;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8()) return false;
        continue;
      }
      if (c != '\\') {
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) continue;
      if (e != 'u') return false;
      unsigned v;
      if (!hex4(v)) return false;
      // A low surrogate is valid only as the second half of a pair, so one that comes first is
      // refused. A high one must be followed directly by an escaped low one.
      if (v >= 0xDC00 && v <= 0xDFFF) return false;
      if (v >= 0xD800 && v <= 0xDBFF) {
        if (s_.substr(i_, 2) != "\\u") return false;
        i_ += 2;
        unsigned w;
        if (!hex4(w) || w < 0xDC00 || w > 0xDFFF) return false;
      }
    }
  }
  // A leading zero ends the integer part, so 01 stops after the 0 and the leftover 1 makes the
  // caller reject the input.
  bool number() {
    std::size_t start = i_;
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    } else {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      std::size_t d = i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (i_ == d) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      std::size_t d = i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (i_ == d) return false;
    }
    // strtod needs a terminated string, which a view doesn't provide. An overflow such as 1e400
    // gives infinity and is rejected, while a number too small for a double stays finite and is
    // accepted.
    std::string text(s_.substr(start, i_ - start));
    return std::isfinite(std::strtod(text.c_str(), nullptr));
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool too_deep_ = false;
};

// Each seed is valid JSON, so a few edits leave inputs close to the border between accepted and
// rejected.
const char* const kSeeds[] = {
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"p","steps":[{"processorId":"x"}]})",
    R"([1,-2.5e3,true,false,null,"a\u00e9\ud83d\ude00\n",{"k":[[]]}])",
    R"({"schema_version":1,"pipelines":[]})",
    "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
    "  [ 0 , 1e-5 , 123456789012345678901234567890 , -0 ]  ",
};

// Makes one to four random edits: insert, erase, overwrite, or copy up to seven bytes from earlier
// in the text. The position may equal the length, which suits an insert but is why erase and
// overwrite check it first.
std::string mutate(std::mt19937& rng, std::string s) {
  // Bytes are drawn one at a time, so c3 and a9 often appear apart and form broken UTF-8.
  static const std::string alphabet = "{}[]\":,.-+0123456789eEtrufalsn \n\\u/\xc3\xa9\xff\x01";
  std::uniform_int_distribution<int> op(0, 3);
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < edits; ++k) {
    std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    char c = alphabet[rng() % alphabet.size()];
    switch (op(rng)) {
      case 0:
        s.insert(pos, 1, c);
        break;
      case 1:
        if (pos < s.size()) s.erase(pos, 1);
        break;
      case 2:
        if (pos < s.size()) s[pos] = c;
        break;
      default:
        s.insert(pos, s.substr(pos / 2, rng() % 8));
    }
  }
  return s;
}

TEST(TokenizerProperty, AgreesWithStrictGrammarAndNeverCrashes) {
  // The fixed seed makes a failure repeatable, though the distribution in mutate() may give other
  // values under another standard library.
  std::mt19937 rng(20261215);
  int compared = 0, accepted = 0;
  for (int iter = 0; iter < 60000; ++iter) {
    std::string input;
    // A third of the inputs are random strings of 0 to 23 bytes; the rest are mutated seeds.
    if (iter % 3 == 0) {
      std::size_t len = rng() % 24;
      static const std::string alphabet = "{}[]\":,.-+0e1tfn\\u \x80";
      for (std::size_t k = 0; k < len; ++k) input += alphabet[rng() % alphabet.size()];
    } else {
      input = mutate(rng, kSeeds[rng() % std::size(kSeeds)]);
    }
    auto parsed = parse_json(input);
    // Record readers run every other path (skip, capture, tagged) over the same bytes.
    (void)read_text<PipelineTemplate>(input);
    (void)read_text<LogProcessor>(input);
    (void)read_text<PipelineStep>(input);
    int expected = Grammar(input).check();
    if (expected < 0) continue;
    ++compared;
    ASSERT_EQ(parsed.ok(), expected == 1)
        << "input: " << ::testing::PrintToString(input)
        << (parsed.ok() ? "" : " error: " + parsed.error());
    if (parsed.ok()) {
      ++accepted;
      // Writing an accepted value must give text that parses again and is then written
      // identically.
      auto again = parse_json(write_json(*parsed));
      ASSERT_TRUE(again.ok()) << write_json(*parsed);
      ASSERT_EQ(write_json(*again), write_json(*parsed));
    }
  }
  // These floors keep the test from passing emptily, with nearly all inputs skipped as too deep or
  // rejected by both sides.
  EXPECT_GT(compared, 50000);
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace brindlex::records
