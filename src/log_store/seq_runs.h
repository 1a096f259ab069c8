#pragma once
// Ascending insertion numbers, by position, kept as runs of consecutive
// numbers: a list whose numbers mostly follow each other (a store's entries,
// from which eviction takes the oldest; a tab's view of every entry) costs a
// few bytes per run instead of eight per number.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace brindlex::log_store {

class SeqRuns {
 public:
  struct Run {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
  };

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The number of runs.
  std::size_t run_count() const { return pieces_.size(); }

  std::uint64_t at(std::size_t pos) const {
    const Piece& p = pieces_[piece_of(pos)];
    return p.seq + (base_ + pos - p.at);
  }
  // The first position whose number is not below `seq`.
  std::size_t lower(std::uint64_t seq) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), seq,
                               [](std::uint64_t v, const Piece& p) { return v < p.seq; });
    if (it == pieces_.begin()) return 0;
    const auto i = static_cast<std::size_t>(it - pieces_.begin()) - 1;
    const Piece& p = pieces_[i];
    const std::uint64_t len = end_of(i) - p.at;
    if (seq - p.seq < len) return static_cast<std::size_t>(p.at + (seq - p.seq) - base_);
    return static_cast<std::size_t>(end_of(i) - base_);
  }
  // The first position whose number is above `seq`.
  std::size_t upper(std::uint64_t seq) const {
    return seq == std::numeric_limits<std::uint64_t>::max() ? size_ : lower(seq + 1);
  }

  // The last number (not empty).
  std::uint64_t back() const {
    const Piece& p = pieces_.back();
    return p.seq + (base_ + size_ - 1 - p.at);
  }
  void push_back(std::uint64_t seq) {
    if (size_ == 0 || back() + 1 != seq) pieces_.push_back({base_ + size_, seq});
    ++size_;
  }
  void push_front(std::uint64_t seq) {
    --base_;
    ++size_;
    if (pieces_.size() > 0 && pieces_.front().seq == seq + 1) {
      pieces_.front() = {base_, seq};
    } else {
      pieces_.push_front({base_, seq});
    }
  }
  void pop_front() { erase_front(1); }
  // Drops the first `count` numbers.
  void erase_front(std::size_t count) {
    while (count > 0) {
      Piece& p = pieces_.front();
      const std::uint64_t len = end_of(0) - p.at;
      if (len <= count) {
        pieces_.pop_front();
        base_ += len;
        size_ -= len;
        count -= len;
      } else {
        p.at += count;
        p.seq += count;
        base_ += count;
        size_ -= count;
        count = 0;
      }
    }
  }
  // Drops the numbers at positions [pos, pos + count).
  void erase(std::size_t pos, std::size_t count) {
    const std::pair<std::size_t, std::size_t> gone[] = {{pos, count}};
    erase(gone);
  }
  // Drops the numbers at the runs of positions `gone` ((position, count),
  // ascending, apart), in one pass over the runs.
  void erase(std::span<const std::pair<std::size_t, std::size_t>> gone) {
    if (gone.empty()) return;
    if (gone.size() == 1 && gone[0].first == 0) return erase_front(gone[0].second);
    std::size_t g = 0;
    rebuild([&](std::uint64_t first, std::uint64_t size, std::uint64_t at, auto&& add) {
      const std::uint64_t end = at + size;
      std::uint64_t next = at;  // the first position of the run not yet placed
      while (next < end) {
        while (g < gone.size() && gone[g].first + gone[g].second <= next) ++g;
        if (g == gone.size() || gone[g].first >= end) {
          add(first + (next - at), end - next);
          return;
        }
        const std::uint64_t from = std::max<std::uint64_t>(gone[g].first, next);
        add(first + (next - at), from - next);
        next = std::min<std::uint64_t>(gone[g].first + gone[g].second, end);
      }
    });
  }
  // `seq` at `pos` (0..size()), between the numbers around it.
  void insert(std::size_t pos, std::uint64_t seq) {
    if (pos == size_) return push_back(seq);
    if (pos == 0) return push_front(seq);
    const std::size_t n = size_;
    rebuild([&](std::uint64_t first, std::uint64_t size, std::uint64_t at, auto&& add) {
      if (pos < at || pos >= at + size) return add(first, size);
      const std::uint64_t before = pos - at;
      add(first, before);
      add(seq, 1);
      add(first + before, size - before);
    });
    if (size_ != n + 1) std::abort();
  }
  void clear() {
    pieces_.clear();
    size_ = 0;
  }
  std::vector<Run> runs() const {
    std::vector<Run> out;
    out.reserve(pieces_.size());
    for (std::size_t i = 0; i < pieces_.size(); ++i)
      out.push_back({pieces_[i].seq, end_of(i) - pieces_[i].at});
    return out;
  }
  // Calls fn(pos, seq) for the positions [from, to), in order.
  template <class Fn>
  void for_each(std::size_t from, std::size_t to, Fn&& fn) const {
    if (from >= to) return;
    for (std::size_t i = piece_of(from); from < to; ++i) {
      const std::uint64_t end = std::min<std::uint64_t>(end_of(i) - base_, to);
      std::uint64_t q = pieces_[i].seq + (base_ + from - pieces_[i].at);
      for (; from < end; ++from) fn(from, q++);
    }
  }

 private:
  // A run: the position of its first number (counted from a base that moves
  // with the front, so dropping from the front touches the first runs only)
  // and that number. A run ends where the next one starts.
  struct Piece {
    std::uint64_t at;
    std::uint64_t seq;
  };
  std::uint64_t end_of(std::size_t i) const {
    return i + 1 < pieces_.size() ? pieces_[i + 1].at : base_ + size_;
  }
  std::size_t piece_of(std::size_t pos) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), base_ + pos,
                               [](std::uint64_t v, const Piece& p) { return v < p.at; });
    return static_cast<std::size_t>(it - pieces_.begin()) - 1;
  }
  // Lays the runs out anew: part(first, size, pos, add) is called for each
  // run (its first number, its size and the position of its first number)
  // and calls add(first, count) for what takes its place; adjacent runs
  // that continue each other are joined.
  template <class Part>
  void rebuild(Part&& part) {
    const std::vector<Run> old = runs();
    pieces_.clear();
    size_ = 0;
    auto add = [&](std::uint64_t first, std::uint64_t count) {
      if (count == 0) return;
      if (size_ == 0 || back() + 1 != first) pieces_.push_back({base_ + size_, first});
      size_ += count;
    };
    std::uint64_t at_pos = 0;
    for (const Run& r : old) {
      part(r.first, r.count, at_pos, add);
      at_pos += r.count;
    }
  }

  std::deque<Piece> pieces_;
  std::uint64_t base_ = std::uint64_t{1} << 62;
  std::size_t size_ = 0;
};

}  // namespace brindlex::log_store
