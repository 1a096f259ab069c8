#include "text/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <list>
#include <unordered_map>

namespace brindlex::text {

namespace {

constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 1024 * 1024;
// Interpreter backtracking memory, in KiB. The depth limit bounds it in
// practice; this is a backstop for patterns with very many groups.
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;
// Match data is allocated once per thread and grown on demand; most
// patterns have only a few groups.
constexpr std::uint32_t kInitialOvectorPairs = 32;

uint32_t compile_options(RegexFlags flags) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (flags.caseless) options |= PCRE2_CASELESS;
  if (flags.multiline) options |= PCRE2_MULTILINE;
  if (flags.dotall) options |= PCRE2_DOTALL;
  if (flags.anchored) options |= PCRE2_ANCHORED;
  return options;
}

pcre2_code* compile_code(std::string_view pattern, uint32_t options, int* error_code,
                         PCRE2_SIZE* error_offset) {
  // PCRE2 wants a non-null pointer even for an empty pattern.
  const char* data = pattern.data() != nullptr ? pattern.data() : "";
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(data), pattern.size(), options,
                                   error_code, error_offset, nullptr);
  if (code != nullptr) {
    // Without JIT support (or when the JIT refuses the pattern) pcre2_match
    // falls back to the interpreter by itself.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  }
  return code;
}

// Per-thread matching state: a match context with the limits, the JIT stack
// it points at (a JIT stack must not be shared between threads running at
// the same time) and reusable match data.
class ThreadMatchState {
 public:
  ThreadMatchState() {
    context_ = pcre2_match_context_create(nullptr);
    if (context_ != nullptr) {
      pcre2_set_match_limit(context_, regex_match_limit(0));
      pcre2_set_depth_limit(context_, regex_depth_limit(0));
      pcre2_set_heap_limit(context_, kHeapLimitKiB);
      jit_stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
      if (jit_stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
    }
  }
  ~ThreadMatchState() {
    if (data_ != nullptr) pcre2_match_data_free(data_);
    if (jit_stack_ != nullptr) pcre2_jit_stack_free(jit_stack_);
    if (context_ != nullptr) pcre2_match_context_free(context_);
  }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;

  pcre2_match_context* context() const { return context_; }

  // Points the context at `stack` (null: this thread's own).
  void use_stack(pcre2_jit_stack* stack) {
    pcre2_jit_stack_assign(context_, nullptr, stack != nullptr ? stack : jit_stack_);
  }

  // Match data holding at least `pairs` offset pairs, or nullptr when out of
  // memory.
  pcre2_match_data* data(std::uint32_t pairs) {
    if (data_ == nullptr || pairs > pairs_) {
      std::uint32_t want = std::max({pairs, kInitialOvectorPairs, pairs_ * 2});
      pcre2_match_data* fresh = pcre2_match_data_create(want, nullptr);
      if (fresh == nullptr) return nullptr;
      if (data_ != nullptr) pcre2_match_data_free(data_);
      data_ = fresh;
      pairs_ = want;
    }
    return data_;
  }

 private:
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* jit_stack_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  std::uint32_t pairs_ = 0;
};

ThreadMatchState& thread_state() {
  thread_local ThreadMatchState state;
  return state;
}

bool limit_error(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
         rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

thread_local RegexLimitWatch* t_watch = nullptr;

// Runs one match. Returns the match data on a match, nullptr otherwise: no
// match, a limit hit, a subject that is not valid UTF-8, an offset that is
// out of range or inside a character all count as no match (a limit hit is
// also counted by the thread's watches).
pcre2_match_data* run_match(const pcre2_code* code, std::string_view subject, std::size_t offset,
                            std::uint32_t pairs, uint32_t options) {
  if (code == nullptr || offset > subject.size()) return nullptr;
  ThreadMatchState& state = thread_state();
  pcre2_match_data* data = state.data(pairs);
  if (data == nullptr) return nullptr;
  const char* bytes = subject.data() != nullptr ? subject.data() : "";
  const std::size_t searched = subject.size() - offset;
  pcre2_set_match_limit(state.context(), regex_match_limit(searched));
  pcre2_set_depth_limit(state.context(), regex_depth_limit(searched));
  auto match = [&] {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(bytes), subject.size(), offset,
                       options, data, state.context());
  };
  int rc = match();
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // A repeated group over a long subject: once more on a stack sized for
    // it, given back at once.
    const std::size_t want =
        std::min(kRegexJitStackMax,
                 std::max<std::size_t>(2 * kJitStackMax, searched * kRegexJitStackPerByte));
    if (pcre2_jit_stack* big = pcre2_jit_stack_create(kJitStackStart, want, nullptr)) {
      state.use_stack(big);
      rc = match();
      state.use_stack(nullptr);
      pcre2_jit_stack_free(big);
    }
  }
  if (limit_error(rc)) RegexLimitWatch::note_hit();
  // rc == 0: matched, but the ovector was too small (not possible here
  // since it is sized for every group; still a match).
  return rc >= 0 ? data : nullptr;
}

std::vector<std::pair<std::string, int>> read_names(const pcre2_code* code) {
  std::vector<std::pair<std::string, int>> names;
  uint32_t count = 0;
  uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
  if (count == 0) return names;
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
    // Each entry: the group number in two bytes, most significant first,
    // then the zero-terminated name.
    int number = (entry[0] << 8) | entry[1];
    names.emplace_back(std::string(reinterpret_cast<const char*>(entry + 2)), number);
  }
  // The table is in name order; callers want group order.
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  return names;
}

}  // namespace

RegexLimitWatch::RegexLimitWatch() : outer_(t_watch) { t_watch = this; }

RegexLimitWatch::~RegexLimitWatch() { t_watch = outer_; }

RegexLimitWatch* RegexLimitWatch::current() { return t_watch; }

RegexLimitWatch::Join::Join(RegexLimitWatch* watch) : saved_(t_watch) {
  if (watch != nullptr) t_watch = watch;
}

RegexLimitWatch::Join::~Join() { t_watch = saved_; }

void RegexLimitWatch::note_hit() {
  for (RegexLimitWatch* w = t_watch; w != nullptr; w = w->outer_)
    w->hits_.fetch_add(1, std::memory_order_relaxed);
}

struct Regex::Impl {
  static Regex* make() { return new Regex(); }
};

std::shared_ptr<const Regex> Regex::compile(std::string_view pattern, RegexFlags flags,
                                            std::string* error) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = compile_code(pattern, compile_options(flags), &error_code, &error_offset);
  if (code == nullptr) {
    if (error != nullptr) {
      PCRE2_UCHAR buffer[256];
      int len = pcre2_get_error_message(error_code, buffer, sizeof buffer);
      std::string message = len >= 0 ? std::string(reinterpret_cast<const char*>(buffer),
                                                   static_cast<std::size_t>(len))
                                     : std::string("regular expression error");
      *error = message + " at offset " + std::to_string(error_offset);
    }
    return nullptr;
  }
  std::shared_ptr<Regex> regex(Impl::make());
  regex->code_ = code;
  regex->pattern_.assign(pattern);
  regex->flags_ = flags;
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  regex->group_count_ = captures;
  regex->names_ = read_names(code);
  return regex;
}

Regex::~Regex() {
  if (full_code_ != nullptr) pcre2_code_free(static_cast<pcre2_code*>(full_code_));
  if (code_ != nullptr) pcre2_code_free(static_cast<pcre2_code*>(code_));
}

bool Regex::search(std::string_view subject, std::size_t offset) const {
  return run_match(static_cast<const pcre2_code*>(code_), subject, offset, 1, 0) != nullptr;
}

bool Regex::search(std::string_view subject, std::vector<CaptureSpan>& groups,
                   std::size_t offset) const {
  const auto pairs = static_cast<std::uint32_t>(group_count_ + 1);
  pcre2_match_data* data =
      run_match(static_cast<const pcre2_code*>(code_), subject, offset, pairs, 0);
  groups.assign(pairs, CaptureSpan{});
  if (data == nullptr) return false;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  for (std::uint32_t i = 0; i < pairs; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    groups[i].start = ovector[2 * i];
    groups[i].end = ovector[2 * i + 1];
  }
  return true;
}

bool Regex::full_match(std::string_view subject) const {
  std::call_once(full_once_, [this] {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    full_code_ =
        compile_code(pattern_, compile_options(flags_) | PCRE2_ANCHORED | PCRE2_ENDANCHORED,
                     &error_code, &error_offset);
  });
  if (full_code_ != nullptr) {
    return run_match(static_cast<const pcre2_code*>(full_code_), subject, 0, 1, 0) != nullptr;
  }
  // The pattern compiled once already, so this is not expected; the
  // interpreter honours the same options at match time.
  return run_match(static_cast<const pcre2_code*>(code_), subject, 0, 1,
                   PCRE2_ANCHORED | PCRE2_ENDANCHORED) != nullptr;
}

namespace {

class RegexCache {
 public:
  std::shared_ptr<const Regex> get(std::string_view pattern, RegexFlags flags, std::string* error) {
    std::string key = make_key(pattern, flags);
    {
      std::lock_guard lock(mutex_);
      auto it = index_.find(key);
      if (it != index_.end()) {
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->second;
      }
    }
    // Compile outside the lock so that one slow pattern does not hold up
    // every other thread.
    std::shared_ptr<const Regex> regex = Regex::compile(pattern, flags, error);
    if (!regex) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it != index_.end()) {
      // Another thread compiled the same pattern meanwhile; keep one.
      entries_.splice(entries_.begin(), entries_, it->second);
      return it->second->second;
    }
    entries_.emplace_front(key, regex);
    index_.emplace(std::move(key), entries_.begin());
    while (entries_.size() > kRegexCacheCapacity) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    return regex;
  }

 private:
  static std::string make_key(std::string_view pattern, RegexFlags flags) {
    // One leading byte of flag bits, then the pattern bytes: unambiguous
    // because the prefix has a fixed length.
    char bits = static_cast<char>((flags.caseless ? 1 : 0) | (flags.multiline ? 2 : 0) |
                                  (flags.dotall ? 4 : 0) | (flags.anchored ? 8 : 0));
    std::string key(1, bits);
    key.append(pattern);
    return key;
  }

  using Entry = std::pair<std::string, std::shared_ptr<const Regex>>;
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

RegexCache& cache() {
  static RegexCache* instance = new RegexCache();  // never destroyed: used until exit
  return *instance;
}

}  // namespace

std::shared_ptr<const Regex> cached_regex(std::string_view pattern, RegexFlags flags,
                                          std::string* error) {
  return cache().get(pattern, flags, error);
}

}  // namespace brindlex::text
