#include "log_store/packed_codes.h"

#include <algorithm>
#include <bit>

namespace brindlex::log_store::detail {

namespace {

// What a block of width 0 reads from: every code's bits are zero.
constexpr std::uint64_t kZeros[2] = {0, 0};

constexpr std::uint64_t mask_of(unsigned width) {
  return width == 0 ? 0 : (~std::uint64_t{0} >> (64 - width));
}

constexpr std::size_t words_for(unsigned width) {
  return (PackedCodes::kBlock * width + 63) / 64 + 1;
}

}  // namespace

PackedCodes::Code PackedCodes::Block::get(std::size_t slot) const {
  if (width == 0) return base;
  const std::size_t bit = slot * width;
  const std::uint64_t* w = words.get() + bit / 64;
  const unsigned off = bit % 64;
  const std::uint64_t v = (w[0] >> off) | ((w[1] << 1) << (63 - off));
  return static_cast<Code>(v & mask_of(width));
}

void PackedCodes::Block::set(std::size_t slot, Code code) {
  if (width == 0 && code == base) return;
  if (width == 0 || code > mask_of(width)) {
    // Wider codes: every code of the block is written again at the width
    // the new one needs (its unused slots too, whatever they hold).
    const unsigned old_top = width == 0 ? static_cast<unsigned>(std::bit_width(base)) : width;
    const unsigned wider =
        std::max({1u, old_top, static_cast<unsigned>(std::bit_width(code))});
    Block next;
    next.width = static_cast<std::uint8_t>(wider);
    next.words = std::make_unique<std::uint64_t[]>(words_for(wider));
    for (std::size_t k = 0; k < kBlock; ++k) next.set(k, get(k));
    *this = std::move(next);
  }
  const std::size_t bit = slot * width;
  std::uint64_t* w = words.get() + bit / 64;
  const unsigned off = bit % 64;
  const std::uint64_t m = mask_of(width);
  w[0] = (w[0] & ~(m << off)) | (std::uint64_t{code} << off);
  if (off + width > 64) {
    const unsigned high = 64 - off;
    w[1] = (w[1] & ~(m >> high)) | (std::uint64_t{code} >> high);
  }
}

std::size_t PackedCodes::Block::bytes() const {
  return width == 0 ? 0 : words_for(width) * sizeof(std::uint64_t);
}

void PackedCodes::push_back(Code code) {
  const std::size_t at = head_ + size_;
  if (at / kBlock == blocks_.size()) {
    Block& b = blocks_.emplace_back();
    b.base = code;
  } else {
    set(at, code);
  }
  ++size_;
}

void PackedCodes::truncate(std::size_t n) {
  if (n >= size_) return;
  if (n == 0) {
    clear();
    return;
  }
  size_ = n;
  blocks_.resize((head_ + size_ + kBlock - 1) / kBlock);
}

void PackedCodes::clear() {
  std::vector<Block>().swap(blocks_);
  head_ = 0;
  size_ = 0;
}

void PackedCodes::evicted(std::span<const std::size_t> kept, std::size_t walked) {
  std::vector<Code> front;
  front.reserve(kept.size());
  bool whole = true;
  for (std::size_t pos : kept) {
    if (pos >= size_) {
      whole = false;
      break;
    }
    front.push_back((*this)[pos]);
  }
  if (!whole) {
    clear();
    for (Code c : front) push_back(c);
    return;
  }
  // The walked codes go; blocks left without a code of the list go whole.
  const std::size_t gone = std::min(walked, size_);
  if (gone == size_) {
    clear();
  } else {
    head_ += gone;
    size_ -= gone;
    const std::size_t drop = head_ / kBlock;
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(drop));
    head_ -= drop * kBlock;
  }
  if (front.empty()) return;
  if (size_ == 0) {
    for (Code c : front) push_back(c);
    return;
  }
  // The kept codes go in front of the first, in new blocks where the first
  // block has no room before it.
  if (head_ < front.size()) {
    const std::size_t more = (front.size() - head_ + kBlock - 1) / kBlock;
    std::vector<Block> added(more);
    for (Block& b : added) b.base = front.front();
    blocks_.insert(blocks_.begin(), std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
    head_ += more * kBlock;
  }
  head_ -= front.size();
  size_ += front.size();
  for (std::size_t k = 0; k < front.size(); ++k) set(head_ + k, front[k]);
}

std::size_t PackedCodes::bytes() const {
  std::size_t b = blocks_.capacity() * sizeof(Block);
  for (const Block& block : blocks_) b += block.bytes();
  return b;
}

PackedCodes::Reader::Reader(const PackedCodes& list, std::size_t from) : list_(&list) {
  const std::size_t at = list.head_ + from;
  slot_ = at % kBlock;
  if (at / kBlock < list.blocks_.size()) {
    load(at / kBlock);
    slot_ = at % kBlock;
  } else {
    // Past the codes: nothing is read from here.
    block_ = at / kBlock;
    words_ = kZeros;
  }
}

void PackedCodes::Reader::load(std::size_t block) {
  const Block& b = list_->blocks_[block];
  block_ = block;
  slot_ = 0;
  width_ = b.width;
  mask_ = mask_of(b.width);
  base_ = b.base;
  words_ = b.width == 0 ? kZeros : b.words.get();
}

}  // namespace brindlex::log_store::detail
