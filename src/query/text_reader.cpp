// Reading compact JSON text in place, as far as a filter needs (see
// internal.h).

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "query/internal.h"
#include "records/json.h"

namespace brindlex::query::detail {

namespace {

// Text that nests this many levels deep (counting from the object read as
// level 1) is left to the full reader: below it, the full reader's nesting
// limit cannot be reached, even with the levels the store adds around the
// data.
constexpr int kSafeLevels = 100;

// Byte-wise comparisons of short texts such as keys, without a call into
// the library for each.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (a[k] != b[k]) return false;
  return true;
}

// a < b as std::string_view compares (unsigned bytes, then length).
inline bool text_before(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (a[k] != b[k]) return static_cast<unsigned char>(a[k]) < static_cast<unsigned char>(b[k]);
  }
  return a.size() < b.size();
}

// Position of the first '"', '{', '}', '[' or ']' in s[pos, n), or n.
inline std::size_t find_structural(const char* s, std::size_t pos, std::size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i open_brace = _mm_set1_epi8('{');
  const __m128i close_brace = _mm_set1_epi8('}');
  const __m128i open_bracket = _mm_set1_epi8('[');
  const __m128i close_bracket = _mm_set1_epi8(']');
  while (pos + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, open_brace)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, close_brace), _mm_cmpeq_epi8(v, open_bracket)),
                     _mm_cmpeq_epi8(v, close_bracket)));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    pos += 16;
  }
#endif
  for (; pos < n; ++pos) {
    const char c = s[pos];
    if (c == '"' || c == '{' || c == '}' || c == '[' || c == ']') return pos;
  }
  return n;
}

// Skips the string that starts at s[i] ('"'); `escaped` is set when it holds a
// backslash. False when the text ends first.
//
// Blocks of 16 bytes are decided without a step per escape. In a block's
// mask of backslashes, a run that starts on an even bit escapes the byte
// after it when that byte is on an odd bit (the run has odd length), and a
// run that starts on an odd bit when that byte is on an even bit; adding a
// run's start bit to the mask carries into exactly the byte after the run.
// A block never starts inside a run (a run that reaches its last byte is
// left to the next block, which then starts with it), so nothing is carried
// from one block to the next.
bool skip_string(std::string_view s, std::size_t& i, bool& escaped) {
  const char* base = s.data();
  const std::size_t n = s.size();
  std::size_t pos = i + 1;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  constexpr unsigned kEven = 0x5555u;
  constexpr unsigned kOdd = 0xAAAAu;
  while (pos + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + pos));
    unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    unsigned slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
    std::size_t advance = 16;
    if (slashes & 0x8000u) {
      // A run reaches the block's end: this block stops where it starts.
      const unsigned others = ~slashes & 0xFFFFu;
      if (others == 0) break;  // sixteen backslashes: the loop below takes them
      const unsigned run_start = 32u - static_cast<unsigned>(__builtin_clz(others));
      const unsigned keep = (1u << run_start) - 1u;
      slashes &= keep;
      quotes &= keep;
      advance = run_start;
    }
    const unsigned starts = slashes & ~(slashes << 1);
    const unsigned after_even = (slashes + (starts & kEven)) & ~slashes;
    const unsigned after_odd = (slashes + (starts & kOdd)) & ~slashes;
    const unsigned escapes = (after_even & kOdd) | (after_odd & kEven);
    const unsigned closing = quotes & ~escapes;
    if (closing != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(closing));
      if (slashes & ((1u << k) - 1u)) escaped = true;
      i = pos + k + 1;
      return true;
    }
    if (slashes) escaped = true;
    pos += advance;
  }
#endif
  for (;;) {
    while (pos < n && base[pos] != '"' && base[pos] != '\\') ++pos;
    if (pos >= n) return false;
    if (base[pos] == '"') {
      i = pos + 1;
      return true;
    }
    escaped = true;
    pos += 2;
  }
}

// Skips one value that starts at s[i], which would be at nesting level
// `level` if it is an array or object. False on text it does not expect,
// and on nesting that reaches kSafeLevels.
bool skip_value(std::string_view s, std::size_t& i, int level = 1) {
  if (i >= s.size()) return false;
  const char c = s[i];
  bool escaped = false;
  if (c == '"') return skip_string(s, i, escaped);
  if (c == '{' || c == '[') {
    const char* base = s.data();
    const std::size_t n = s.size();
    // Open brackets until the levels run out (the value's own is the first).
    const int room = kSafeLevels - level + 1;
    int depth = 0;
    std::size_t pos = i;
    for (;;) {
      pos = find_structural(base, pos, n);
      if (pos >= n) return false;
      const char d = base[pos];
      if (d == '"') {
        if (!skip_string(s, pos, escaped)) return false;
        continue;
      }
      if (d == '{' || d == '[') {
        if (++depth >= room) return false;
      } else if (--depth == 0) {
        i = pos + 1;
        return true;
      }
      ++pos;
    }
  }
  // A number or a literal runs to the next separator.
  const std::size_t start = i;
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i > start;
}

// The name of the member whose quoted key (quotes included) is `quoted`:
// a view into the text, or un-escaped into `scratch`. None when the key
// does not read as a string.
std::optional<std::string_view> key_name(std::string_view quoted, bool escaped,
                                         std::string& scratch) {
  if (!escaped) return quoted.substr(1, quoted.size() - 2);
  auto parsed = records::parse_json(quoted);
  if (!parsed.ok() || !parsed->is_string()) return std::nullopt;
  scratch = std::move(parsed->get_ref<std::string&>());
  return std::string_view(scratch);
}

}  // namespace

namespace {

void reset_wants(MemberWant* wants, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    wants[k].found.reset();
    wants[k].inner_read = false;
    reset_wants(wants[k].inner, wants[k].inner_count);
  }
}

// Reads the object that starts at s[i] ('{'), at nesting level `level`, up
// to its closing brace, which `i` is left after, finding the wanted members
// (and descending into those that want members of their own). False on text
// it does not expect, and on nesting that reaches kSafeLevels.
//
// The program writes an object's keys once each, in ascending byte order
// (the order the full reader keeps them in). Every key is checked against the
// one before it, so a repeated key (of which the full reader keeps the last
// value) or any other order is left to the full reader.
bool scan_object(std::string_view s, std::size_t& i, MemberWant* wants, std::size_t count,
                 int level) {
  if (level >= kSafeLevels) return false;
  ++i;
  if (i < s.size() && s[i] == '}') {
    ++i;
    return true;
  }
  std::string scratch[2];
  std::string_view previous;
  bool first = true;
  for (int turn = 0;; turn ^= 1) {
    if (i >= s.size() || s[i] != '"') return false;
    const std::size_t key_start = i;
    bool escaped = false;
    if (!skip_string(s, i, escaped)) return false;
    const auto name = key_name(s.substr(key_start, i - key_start), escaped, scratch[turn]);
    if (!name || (!first && !text_before(previous, *name))) return false;
    first = false;
    previous = *name;
    if (i >= s.size() || s[i] != ':') return false;
    const std::size_t value_start = ++i;
    MemberWant* want = nullptr;
    for (std::size_t k = 0; k < count; ++k)
      if (same_text(wants[k].key, *name)) want = &wants[k];
    if (want && want->inner_count > 0 && i < s.size() && s[i] == '{') {
      if (!scan_object(s, i, want->inner, want->inner_count, level + 1)) return false;
      want->inner_read = true;
    } else if (!skip_value(s, i, level + 1)) {
      return false;
    }
    if (want) want->found = s.substr(value_start, i - value_start);
    if (i < s.size() && s[i] == ',') {
      ++i;
      continue;
    }
    if (i < s.size() && s[i] == '}') {
      ++i;
      return true;
    }
    return false;
  }
}

}  // namespace

bool text_find_members(std::string_view object, MemberWant* wants, std::size_t count,
                       bool& unsure) {
  reset_wants(wants, count);
  if (object.empty() || object.front() != '{') return false;
  std::size_t i = 0;
  if (scan_object(object, i, wants, count, 1) && i == object.size()) return true;
  unsure = true;
  reset_wants(wants, count);
  return false;
}

bool text_members(std::string_view object, std::size_t count, const std::string_view* keys,
                  std::optional<std::string_view>* found, bool& unsure) {
  constexpr std::size_t kInline = 8;
  MemberWant inline_wants[kInline];
  std::vector<MemberWant> more;
  MemberWant* wants = inline_wants;
  if (count > kInline) {
    more.resize(count);
    wants = more.data();
  }
  for (std::size_t k = 0; k < count; ++k) wants[k].key = keys[k];
  const bool ok = text_find_members(object, wants, count, unsure);
  for (std::size_t k = 0; k < count; ++k) found[k] = wants[k].found;
  return ok;
}

TextChildren::TextChildren(std::string_view container) : text_(container) {
  if (container.size() < 2 || (container.front() != '{' && container.front() != '[')) {
    done_ = failed_ = true;
    return;
  }
  object_ = container.front() == '{';
  if (container[1] == (object_ ? '}' : ']')) {
    done_ = true;
    failed_ = container.size() != 2;
  }
}

std::optional<std::string_view> TextChildren::next() {
  if (done_) return std::nullopt;
  std::size_t i = pos_;
  const std::string_view s = text_;
  auto fail = [&]() -> std::optional<std::string_view> {
    done_ = failed_ = true;
    return std::nullopt;
  };
  if (object_) {
    if (i >= s.size() || s[i] != '"') return fail();
    const std::size_t key_start = i;
    bool escaped = false;
    if (!skip_string(s, i, escaped)) return fail();
    const auto name = key_name(s.substr(key_start, i - key_start), escaped, scratch_[turn_]);
    if (!name || (!first_ && !text_before(previous_, *name))) return fail();
    first_ = false;
    previous_ = *name;
    turn_ ^= 1;
    if (i >= s.size() || s[i] != ':') return fail();
    ++i;
  }
  const std::size_t value_start = i;
  if (!skip_value(s, i)) return fail();
  const std::string_view value = s.substr(value_start, i - value_start);
  if (i < s.size() && s[i] == ',') {
    pos_ = i + 1;
  } else if (i + 1 == s.size() && s[i] == (object_ ? '}' : ']')) {
    done_ = true;
  } else {
    return fail();
  }
  return value;
}

std::optional<std::string_view> text_member(std::string_view object, std::string_view key,
                                            bool& unsure) {
  std::optional<std::string_view> found;
  text_members(object, 1, &key, &found, unsure);
  return found;
}

std::optional<std::string_view> text_element(std::string_view array, std::uint64_t index,
                                             bool& unsure) {
  if (array.empty() || array.front() != '[') return std::nullopt;
  std::size_t i = 1;
  if (i < array.size() && array[i] == ']') return std::nullopt;
  for (std::uint64_t k = 0;; ++k) {
    const std::size_t start = i;
    if (!skip_value(array, i)) break;
    if (k == index) return array.substr(start, i - start);
    if (i < array.size() && array[i] == ',') {
      ++i;
      continue;
    }
    if (i < array.size() && array[i] == ']') return std::nullopt;
    break;
  }
  unsure = true;
  return std::nullopt;
}

std::optional<std::string_view> text_string(std::string_view value, std::string& scratch,
                                            bool& unsure) {
  if (value.empty() || value.front() != '"') return std::nullopt;
  if (value.size() < 2 || value.back() != '"') {
    unsure = true;
    return std::nullopt;
  }
  const std::string_view inner = value.substr(1, value.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner;
  // The escapes the writer makes of quotes, backslashes and line breaks are
  // undone here, in one pass; a \u escape, or anything unusual, is left to
  // the reader.
  scratch.resize(inner.size());
  char* out = scratch.data();
  bool simple = true;
  for (std::size_t i = 0; i < inner.size() && simple; ++i) {
    const char c = inner[i];
    if (c != '\\') {
      simple = static_cast<unsigned char>(c) >= 0x20 && c != '"';
      *out++ = c;
      continue;
    }
    if (++i == inner.size()) {
      simple = false;
      break;
    }
    switch (inner[i]) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '/': *out++ = '/'; break;
      case 'n': *out++ = '\n'; break;
      case 't': *out++ = '\t'; break;
      case 'r': *out++ = '\r'; break;
      case 'b': *out++ = '\b'; break;
      case 'f': *out++ = '\f'; break;
      default: simple = false;
    }
  }
  if (simple) {
    scratch.resize(static_cast<std::size_t>(out - scratch.data()));
    return std::string_view(scratch);
  }
  auto parsed = records::parse_json(value);
  if (!parsed.ok() || !parsed->is_string()) {
    unsure = true;
    return std::nullopt;
  }
  scratch = std::move(parsed->get_ref<std::string&>());
  return std::string_view(scratch);
}

nlohmann::json text_value(std::string_view value, bool& unsure) {
  // A plain integer of up to 18 digits reads as the full reader reads it:
  // unsigned when not negative, signed when negative ("-0" is a float there).
  {
    const bool negative = !value.empty() && value.front() == '-';
    const std::string_view digits = value.substr(negative ? 1 : 0);
    if (!digits.empty() && digits.size() <= 18 && (digits.front() != '0' || digits.size() == 1) &&
        !(negative && digits == "0") &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::uint64_t n = 0;
      for (char c : digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
      if (negative) return nlohmann::json(-static_cast<std::int64_t>(n));
      return nlohmann::json(n);
    }
  }
  std::string scratch;
  if (!value.empty() && value.front() == '"') {
    auto s = text_string(value, scratch, unsure);
    if (!s) return nlohmann::json();
    return nlohmann::json(std::string(*s));
  }
  auto parsed = records::parse_json(value);
  if (!parsed.ok()) {
    unsure = true;
    return nlohmann::json();
  }
  return std::move(*parsed);
}

}  // namespace brindlex::query::detail
