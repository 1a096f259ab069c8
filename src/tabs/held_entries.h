#pragma once
// The entries a tab follows (those that pass its query), in store order, as
// their insertion numbers. Without a query they are every stored entry, whose
// numbers mostly follow each other, so they are kept as runs; a query's
// matches that are spread too thinly for runs to pay (more runs than half
// the numbers) are kept one by one instead, until the list is cleared: as
// their differences to the first of them in four bytes each while they fit,
// else whole.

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
  std::size_t size() const {
    return !flat_ ? runs_.size() : wide_ ? list_.size() : narrow_.size();
  }
  bool empty() const { return size() == 0; }
  std::uint64_t operator[](std::size_t i) const {
    return !flat_ ? runs_.at(i) : wide_ ? list_[i] : base_ + narrow_[i];
  }
  // The first position from `from` on whose number is not below `seq`.
  std::size_t lower(std::uint64_t seq, std::size_t from = 0) const {
    if (!flat_) return std::max(from, runs_.lower(seq));
    if (wide_) return search<false>(list_, seq, from);
    if (seq < base_) return from;  // every number is above it
    if (seq - base_ > kNarrowMax) return narrow_.size();
    return search<false>(narrow_, static_cast<std::uint32_t>(seq - base_), from);
  }
  // The first position from `from` on whose number is above `seq`.
  std::size_t upper(std::uint64_t seq, std::size_t from = 0) const {
    if (!flat_) return std::max(from, runs_.upper(seq));
    if (wide_) return search<true>(list_, seq, from);
    if (seq < base_) return from;
    if (seq - base_ > kNarrowMax) return narrow_.size();
    return search<true>(narrow_, static_cast<std::uint32_t>(seq - base_), from);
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
      flatten(seqs.empty() ? 0 : seqs.front());
    }
    for (std::uint64_t q : seqs) {
      if (!wide_ && (q < base_ || q - base_ > kNarrowMax)) widen();
      if (wide_)
        list_.push_back(q);
      else
        narrow_.push_back(static_cast<std::uint32_t>(q - base_));
    }
  }
  // Drops the runs of positions `gone` ((position, count), ascending, apart).
  void erase(std::span<const std::pair<std::size_t, std::size_t>> gone) {
    if (!flat_) return runs_.erase(gone);
    auto drop = [&](auto& list) {
      for (auto r = gone.rbegin(); r != gone.rend(); ++r) {
        const auto from = list.begin() + static_cast<std::ptrdiff_t>(r->first);
        list.erase(from, from + static_cast<std::ptrdiff_t>(r->second));
      }
    };
    if (wide_)
      drop(list_);
    else
      drop(narrow_);
  }
  void clear() {
    runs_.clear();
    std::deque<std::uint64_t>().swap(list_);
    std::deque<std::uint32_t>().swap(narrow_);
    flat_ = false;
    wide_ = false;
    base_ = 0;
  }
  // Whether the numbers are kept one by one, and whole (for tests).
  bool flat() const { return flat_; }
  bool wide() const { return wide_; }

 private:
  // A run costs two numbers: past half as many runs as numbers, one by one
  // is cheaper.
  // `next` is the first number to come after the held ones.
  void flatten(std::uint64_t next) {
    flat_ = true;
    base_ = runs_.empty() ? next : runs_.at(0);
    runs_.for_each(0, runs_.size(), [&](std::size_t, std::uint64_t q) {
      if (!wide_ && (q < base_ || q - base_ > kNarrowMax)) widen();
      if (wide_)
        list_.push_back(q);
      else
        narrow_.push_back(static_cast<std::uint32_t>(q - base_));
    });
    runs_.clear();
  }
  void widen() {
    for (std::uint32_t d : narrow_) list_.push_back(base_ + d);
    std::deque<std::uint32_t>().swap(narrow_);
    wide_ = true;
  }
  template <bool Upper, class List, class Key>
  static std::size_t search(const List& list, Key key, std::size_t from) {
    const auto b = list.begin() + static_cast<std::ptrdiff_t>(from);
    const auto it = Upper ? std::upper_bound(b, list.end(), key) : std::lower_bound(b, list.end(), key);
    return static_cast<std::size_t>(it - list.begin());
  }

  static constexpr std::uint64_t kNarrowMax = 0xFFFFFFFFu;
  bool flat_ = false;
  bool wide_ = false;
  std::uint64_t base_ = 0;
  log_store::SeqRuns runs_;
  std::deque<std::uint32_t> narrow_;
  std::deque<std::uint64_t> list_;
};

}  // namespace brindlex::tabs
