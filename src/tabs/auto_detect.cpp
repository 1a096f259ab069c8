/*
 * Collects distinct sample lines and decides when there are enough to try detecting a processor.
 * Lines come in through add_sample or take_samples, should_trigger says when to start, begin marks
 * the attempt as running, and mark_failed or mark_completed records its outcome. SipHash-1-3
 * serves twice: per line to drop duplicates, and over the whole set as a signature that keeps a
 * failed attempt from being repeated on the same samples. Two clocks are used: time_.now() for the
 * age of the first sample, wall time for attempts and status texts.
 */
#include "tabs/auto_detect.h"

#include <bit>
#include <chrono>

namespace brindlex::tabs {

// --- SipHash-1-3 ------------------------------------------------------------

namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHash13::SipHash13()
    : v0_(0x736f6d6570736575ULL),
      v1_(0x646f72616e646f6dULL),
      v2_(0x6c7967656e657261ULL),
      v3_(0x7465646279746573ULL) {}

// One round per 8-byte word, the 1 in SipHash-1-3; finish runs the 3.
void SipHash13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHash13::write_byte(std::uint8_t b) {
  // Bytes fill the word from the low end, so the result does not depend on how the input is split
  // between calls or on the machine's byte order.
  tail_ |= static_cast<std::uint64_t>(b) << (8 * ntail_);
  ++length_;
  if (++ntail_ == 8) {
    compress(tail_);
    tail_ = 0;
    ntail_ = 0;
  }
}

void SipHash13::write(std::string_view bytes) {
  std::size_t i = 0;
  // Finish a partial word first, then whole little-endian words.
  while (i < bytes.size() && ntail_ != 0) write_byte(static_cast<std::uint8_t>(bytes[i++]));
  // The tail is empty whenever this loop runs, so whole words can skip it. With 3 bytes pending, a
  // 20-byte write uses 5 to complete the word, 8 here, and leaves 7 for the tail.
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<std::uint8_t>(bytes[i + k]);
    compress(m);
    length_ += 8;
  }
  while (i < bytes.size()) write_byte(static_cast<std::uint8_t>(bytes[i++]));
}

std::uint64_t SipHash13::finish() const {
  // Works on copies, so the hasher is left unchanged.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail holds at most 7 bytes, which leaves the top byte free for the length modulo 256.
  const std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t sample_hash(std::string_view text) {
  SipHash13 h;
  h.write(text);
  // The end mark keeps neighbouring texts apart in samples_signature: "ab", "c" and "a", "bc"
  // would otherwise feed the same bytes.
  h.write_byte(0xff);
  return h.finish();
}

// --- AutoDetectState -----------------------------------------------------------

AutoDetectState::AutoDetectState(TimeSource time) : time_(std::move(time)) {}

AutoDetectStatus AutoDetectState::status() const {
  return enabled_ ? status_ : AutoDetectStatus::disabled();
}

// True means the line was stored. Duplicates and lines beyond the maximum still count in
// lines_seen_, and the first line accepted for counting starts the clock that should_trigger
// reads.
bool AutoDetectState::add_sample(std::string_view text, const AutoDetectConfig& config) {
  if (!enabled_ || in_progress_ || status_.kind == AutoDetectStatus::Kind::Completed) return false;
  ++lines_seen_;
  if (status_.kind == AutoDetectStatus::Kind::Idle)
    status_ = AutoDetectStatus::collecting(samples_.size(), utc_text(time_.wall_now()));
  if (!first_sample_at_) first_sample_at_ = time_.now();
  // A full sample set takes nothing more: no need to hash the line first.
  if (samples_.size() >= config.max_samples) return false;
  const std::uint64_t h = sample_hash(text);
  if (seen_hashes_.contains(h)) return false;
  seen_hashes_.insert(h);
  samples_.emplace_back(text);
  if (status_.kind == AutoDetectStatus::Kind::Collecting) status_.sample_count = samples_.size();
  return true;
}

bool AutoDetectState::should_trigger(const AutoDetectConfig& config) const {
  if (!enabled_ || in_progress_ || samples_.empty()) return false;
  if (last_attempt_ && last_attempt_->failed) {
    const records::Timestamp now = time_.wall_now();
    const records::Timestamp& then = last_attempt_->finished_at;
    // Whole seconds, rounded toward zero.
    std::int64_t elapsed = now.seconds - then.seconds;
    // Example: from 8.5 s to 10.2 s the seconds differ by 2, but 1.7 s passed, so 1 remains. The
    // next line does the same for a clock set back: -2 becomes -1.
    if (elapsed > 0 && now.nanos < then.nanos) --elapsed;
    if (elapsed < 0 && now.nanos > then.nanos) ++elapsed;
    // For a day after a failure the same samples are not tried again; one added sample changes the
    // signature and lifts the block. A negative elapsed time keeps it too.
    if (elapsed < 86'400 && last_attempt_->signature == samples_signature()) return false;
  }
  if (samples_.size() >= config.trigger_samples) return true;
  // Fewer samples than trigger_samples will do once the first is old enough, but no fewer than 3.
  if (samples_.size() >= 3 && first_sample_at_) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(time_.now() - *first_sample_at_).count();
    if (secs >= 0 && static_cast<std::uint64_t>(secs) >= config.trigger_after_secs) return true;
  }
  return false;
}

// Order matters: the same lines collected in another order give another signature.
std::uint64_t AutoDetectState::samples_signature() const {
  SipHash13 h;
  for (const auto& s : samples_) {
    h.write(s);
    h.write_byte(0xff);
  }
  return h.finish();
}

void AutoDetectState::take_samples(const std::vector<std::string>& samples,
                                   std::uint64_t max_samples) {
  for (const auto& text : samples) {
    if (samples_.size() >= max_samples) break;
    // The insert both tests and records the hash, so repeats within the list and lines already
    // held are skipped.
    if (seen_hashes_.insert(sample_hash(text)).second) samples_.push_back(text);
  }
  if (!samples_.empty() && !first_sample_at_) first_sample_at_ = time_.now();
  if (status_.kind == AutoDetectStatus::Kind::Collecting) status_.sample_count = samples_.size();
}

void AutoDetectState::mark_failed(std::string error, bool can_retry) {
  in_progress_ = false;
  LastAttempt a;
  a.failed = true;
  a.error = error;
  // Taken over the samples as they are now, which stay in place, so should_trigger can compare
  // later sets with it.
  a.signature = samples_signature();
  a.finished_at = time_.wall_now();
  last_attempt_ = std::move(a);
  status_ = AutoDetectStatus::failed(std::move(error), can_retry);
}

void AutoDetectState::mark_completed(const records::Uuid& matched_id, std::string processor_name) {
  in_progress_ = false;
  last_result_ = matched_id;
  const records::Timestamp now = time_.wall_now();
  LastAttempt a;
  a.matched_id = matched_id;
  a.processor_name = processor_name;
  a.signature = samples_signature();
  a.finished_at = now;
  last_attempt_ = std::move(a);
  // While this status stands, add_sample refuses further lines.
  status_ = AutoDetectStatus::completed(std::move(processor_name), utc_text(now));
}

bool AutoDetectState::reset() {
  // Read before clear_samples, which resets in_progress_. The last attempt is kept, so a recent
  // failure still blocks the same samples if they are collected again.
  const bool active = in_progress_ || status_.kind == AutoDetectStatus::Kind::Collecting ||
                      status_.kind == AutoDetectStatus::Kind::Analyzing;
  clear_samples();
  status_ = AutoDetectStatus::idle();
  return active;
}

void AutoDetectState::set_enabled(bool enabled) {
  enabled_ = enabled;
  if (enabled) {
    // An earlier status such as Completed was overwritten on disabling, so enabling starts from
    // idle; the samples themselves are kept.
    if (status_.kind == AutoDetectStatus::Kind::Disabled) status_ = AutoDetectStatus::idle();
  } else {
    status_ = AutoDetectStatus::disabled();
  }
}

void AutoDetectState::clear_history() {
  // Forgetting the attempt also lifts the one-day block in should_trigger.
  last_attempt_.reset();
  if (status_.kind == AutoDetectStatus::Kind::Failed) status_ = AutoDetectStatus::idle();
}

void AutoDetectState::clear_samples() {
  samples_.clear();
  // Must go together with the samples, or the same lines would be refused as duplicates
  // afterwards.
  seen_hashes_.clear();
  lines_seen_ = 0;
  first_sample_at_.reset();
  in_progress_ = false;
}

void AutoDetectState::begin() {
  // Until an outcome is recorded or the samples are cleared, this stops new samples from
  // add_sample and a second trigger.
  in_progress_ = true;
  status_ = AutoDetectStatus::analyzing();
}

}  // namespace brindlex::tabs
