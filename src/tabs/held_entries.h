#pragma once
// The entries a tab follows (those that pass its query), in store order, as
// their insertion numbers. Without a query they are every stored entry, whose
// numbers mostly follow each other, so they are kept as runs; a query's
// matches that are spread too thinly for runs to pay (more runs than half
// the numbers) are kept one by one instead, until the list is cleared.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>

#include "log_store/seq_runs.h"

namespace brindlex::tabs {

class HeldEntries {
 public:
  std::size_t size() const { return flat_ ? list_.size() : runs_.size(); }
  bool empty() const { return size() == 0; }
  std::uint64_t operator[](std::size_t i) const { return flat_ ? list_[i] : runs_.at(i); }
  // The first position from `from` on whose number is not below `seq`.
  std::size_t lower(std::uint64_t seq, std::size_t from = 0) const {
    if (flat_) {
      const auto b = list_.begin() + static_cast<std::ptrdiff_t>(from);
      return static_cast<std::size_t>(std::lower_bound(b, list_.end(), seq) - list_.begin());
    }
    return std::max(from, runs_.lower(seq));
  }
  // The first position from `from` on whose number is above `seq`.
  std::size_t upper(std::uint64_t seq, std::size_t from = 0) const {
    if (flat_) {
      const auto b = list_.begin() + static_cast<std::ptrdiff_t>(from);
      return static_cast<std::size_t>(std::upper_bound(b, list_.end(), seq) - list_.begin());
    }
    return std::max(from, runs_.upper(seq));
  }
  // Adds numbers above every one held, ascending.
  void append(std::span<const std::uint64_t> seqs) {
    if (!flat_) {
      // The runs there would be, counted until there are too many: past
      // half as many as numbers, they are let go before the numbers are
      // added one by one.
      const std::size_t most = (runs_.size() + seqs.size()) / 2 + 16;
      std::size_t runs = runs_.run_count();
      for (std::size_t k = 0; k < seqs.size() && runs <= most; ++k) {
        const bool joins = k > 0 ? seqs[k - 1] + 1 == seqs[k] : !runs_.empty() && runs_.back() + 1 == seqs[k];
        if (!joins) ++runs;
      }
      if (runs <= most) {
        for (std::uint64_t q : seqs) runs_.push_back(q);
        return;
      }
      flatten();
    }
    list_.insert(list_.end(), seqs.begin(), seqs.end());
  }
  // Drops the runs of positions `gone` ((position, count), ascending, apart).
  void erase(std::span<const std::pair<std::size_t, std::size_t>> gone) {
    if (!flat_) return runs_.erase(gone);
    for (auto r = gone.rbegin(); r != gone.rend(); ++r) {
      const auto from = list_.begin() + static_cast<std::ptrdiff_t>(r->first);
      list_.erase(from, from + static_cast<std::ptrdiff_t>(r->second));
    }
  }
  void clear() {
    runs_.clear();
    std::deque<std::uint64_t>().swap(list_);
    flat_ = false;
  }
  // Whether the numbers are kept one by one (for tests).
  bool flat() const { return flat_; }

 private:
  // A run costs two numbers: past half as many runs as numbers, one by one
  // is cheaper.
  void flatten() {
    runs_.for_each(0, runs_.size(), [&](std::size_t, std::uint64_t q) { list_.push_back(q); });
    runs_.clear();
    flat_ = true;
  }

  bool flat_ = false;
  log_store::SeqRuns runs_;
  std::deque<std::uint64_t> list_;
};

}  // namespace brindlex::tabs
