#pragma once
// A tab's side of format auto-detection: the collector of distinct sample
// lines of a tab without a pipeline, the rule that says when a detection run
// should start, the rule that keeps a failed run from being repeated on the
// same samples, and the status the front end shows.
//
// Thread rules: the state has no lock of its own; the tab keeps it behind a
// read-write lock (status and samples need only the read side).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "records/record.h"
#include "records/uuid.h"
#include "runtime/clock.h"
#include "tabs/time_source.h"

namespace brindlex::tabs {

// SipHash-1-3 with both keys zero, the hash behind sample de-duplication.
class SipHash13 {
 public:
  SipHash13();
  void write(std::string_view bytes);
  void write_byte(std::uint8_t b);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

// The hash of one text: its bytes followed by the byte 0xFF.
std::uint64_t sample_hash(std::string_view text);

// A tab's sampler settings; fixed when the tab is created.
struct AutoDetectConfig {
  std::uint64_t trigger_samples = 10;
  std::uint64_t trigger_after_secs = 5;
  std::uint64_t max_samples = 20;
  bool enabled = true;
};

// What the front end shows of a tab's detection. Written as an object tagged
// by "type" ("idle", "collecting", ...) with the variant's own keys after it.
struct AutoDetectStatus {
  static constexpr records::RecordForm kRecordForm = records::RecordForm::kTagged;
  enum class Kind { Idle, Collecting, Analyzing, Completed, Failed, Disabled };

  Kind kind = Kind::Idle;
  std::uint64_t sample_count = 0;  // collecting
  std::string started_at;          // collecting
  std::string processor_name;      // completed
  std::string created_at;          // completed
  std::string error;               // failed
  bool can_retry = false;          // failed

  static AutoDetectStatus of(Kind k) {
    AutoDetectStatus s;
    s.kind = k;
    return s;
  }
  static AutoDetectStatus idle() { return {}; }
  static AutoDetectStatus analyzing() { return of(Kind::Analyzing); }
  static AutoDetectStatus disabled() { return of(Kind::Disabled); }
  static AutoDetectStatus collecting(std::uint64_t n, std::string started_at) {
    AutoDetectStatus s = of(Kind::Collecting);
    s.sample_count = n;
    s.started_at = std::move(started_at);
    return s;
  }
  static AutoDetectStatus completed(std::string name, std::string created_at) {
    AutoDetectStatus s = of(Kind::Completed);
    s.processor_name = std::move(name);
    s.created_at = std::move(created_at);
    return s;
  }
  static AutoDetectStatus failed(std::string error, bool can_retry) {
    AutoDetectStatus s = of(Kind::Failed);
    s.error = std::move(error);
    s.can_retry = can_retry;
    return s;
  }

  friend bool operator==(const AutoDetectStatus&, const AutoDetectStatus&) = default;
};

// Payload of "auto-detect-status-changed".
struct AutoDetectStatusEvent {
  std::string tab_id;
  AutoDetectStatus status;
};

// Payload of "auto-detect-ready".
struct AutoDetectReadyEvent {
  std::string tab_id;
  std::uint64_t sample_count = 0;
};

// The outcome of one detection run; unset fields are left out when written.
struct AutoDetectResult {
  bool success = false;
  std::optional<records::Uuid> processor_id;
  std::optional<std::string> processor_name;
  std::optional<records::Uuid> pipeline_id;
  std::optional<std::string> match_source;
  std::optional<std::string> error;
  std::optional<std::uint64_t> match_rate;
};

// Payload of "auto-detect-completed".
struct AutoDetectCompletedEvent {
  std::string tab_id;
  AutoDetectResult result;
};

class AutoDetectState {
 public:
  // The last finished detection run.
  struct LastAttempt {
    bool failed = false;
    std::optional<records::Uuid> matched_id;  // completed runs
    std::string processor_name;               // completed runs
    std::string error;                        // failed runs
    std::uint64_t signature = 0;
    records::Timestamp finished_at;
  };

  explicit AutoDetectState(TimeSource time);

  // Disabled whenever the sampler is off, else the stored status.
  AutoDetectStatus status() const;
  // Offers one line; true when it became a sample.
  bool add_sample(std::string_view text, const AutoDetectConfig& config);
  // Whether a detection run should start now.
  bool should_trigger(const AutoDetectConfig& config) const;
  // Signature of the sample list (every sample's bytes and 0xFF, in order).
  std::uint64_t samples_signature() const;
  void mark_failed(std::string error, bool can_retry);
  // Takes `samples` in as collected ones (the distinct ones not held yet, up
  // to `max_samples`), with no status change: a detection that looked at
  // lines before the tab sampled them (an import's first lines) answers for
  // them, so they trigger no run of their own once they arrive.
  void take_samples(const std::vector<std::string>& samples, std::uint64_t max_samples);
  void mark_completed(const records::Uuid& matched_id, std::string processor_name);
  // Forgets the samples and goes idle; true when a collection or run was
  // under way.
  bool reset();

  // The tab's accessors.
  void set_enabled(bool enabled);
  void clear_history();
  void clear_samples();  // samples, hashes, counts, first-sample time, in progress
  void begin();          // a run starts: in progress, analyzing

  const std::vector<std::string>& samples() const { return samples_; }
  std::uint64_t lines_seen() const { return lines_seen_; }
  bool enabled() const { return enabled_; }
  bool in_progress() const { return in_progress_; }
  const std::optional<LastAttempt>& last_attempt() const { return last_attempt_; }
  const std::optional<records::Uuid>& last_result() const { return last_result_; }

 private:
  TimeSource time_;
  std::vector<std::string> samples_;
  std::unordered_set<std::uint64_t> seen_hashes_;
  std::uint64_t lines_seen_ = 0;
  std::optional<runtime::Clock::time_point> first_sample_at_;
  std::optional<LastAttempt> last_attempt_;
  std::optional<records::Uuid> last_result_;
  AutoDetectStatus status_;
  bool enabled_ = true;
  bool in_progress_ = false;
};

}  // namespace brindlex::tabs
