#include "log_store/packed_codes.h"

#include <algorithm>
#include <array>
#include <bit>

namespace brindlex::log_store::detail {

namespace {

// What a block of width 0 reads from: every code's bits are zero.
constexpr std::uint64_t kZeros[1] = {0};

constexpr std::size_t words_for(unsigned width) {
  return PackedCodes::kBlock * width / 64;
}

// n codes of W bits (a power of two: no code crosses a word) from the
// slot on, a word at a time.
template <unsigned W>
void unpack(const std::uint64_t* words, std::size_t slot, PackedCodes::Code* out, std::size_t n) {
  constexpr std::uint64_t mask = ~std::uint64_t{0} >> (64 - W);
  constexpr std::size_t per = 64 / W;
  auto one = [&](std::size_t k) {
    const std::size_t at = slot + k;
    out[k] = static_cast<PackedCodes::Code>((words[at / per] >> (at % per * W)) & mask);
  };
  std::size_t k = 0;
  for (; k < n && (slot + k) % per != 0; ++k) one(k);
  for (; k + per <= n; k += per) {
    const std::uint64_t w = words[(slot + k) / per];
    for (std::size_t j = 0; j < per; ++j)
      out[k + j] = static_cast<PackedCodes::Code>((w >> (j * W)) & mask);
  }
  for (; k < n; ++k) one(k);
}

using Unpack = void (*)(const std::uint64_t*, std::size_t, PackedCodes::Code*, std::size_t);

// By width: 1, 2, 4, 8 or 16 bits.
constexpr std::array<Unpack, 17> kUnpack = [] {
  std::array<Unpack, 17> a{};
  a[1] = &unpack<1>;
  a[2] = &unpack<2>;
  a[4] = &unpack<4>;
  a[8] = &unpack<8>;
  a[16] = &unpack<16>;
  return a;
}();

}  // namespace

void PackedCodes::Block::set(std::size_t slot, Code code, std::size_t kept) {
  if (width == 0 && code == base) return;
  if (width == 0 || code > Block::mask_of(width)) {
    // Wider codes: the block's first `kept` codes are written again at the
    // width the new one needs.
    const unsigned old_top = width == 0 ? static_cast<unsigned>(std::bit_width(base)) : width;
    // A power of two: a code never crosses into the next word, which
    // reads a block's codes faster.
    const unsigned wider = std::bit_ceil(
        std::max({1u, old_top, static_cast<unsigned>(std::bit_width(code))}));
    Block next;
    next.width = static_cast<std::uint8_t>(wider);
    next.words = std::make_unique<std::uint64_t[]>(words_for(wider));
    for (std::size_t k = 0; k < kept; ++k) next.put(k, get(k));
    *this = std::move(next);
  }
  put(slot, code);
}

std::size_t PackedCodes::Block::bytes() const {
  return width == 0 ? 0 : words_for(width) * sizeof(std::uint64_t);
}

void PackedCodes::push_back_slow(Code code) {
  const std::size_t at = head_ + size_;
  if (at / kBlock == blocks_.size()) {
    Block& b = blocks_.emplace_back();
    b.base = code;
  } else {
    // The slots past this one hold no code yet: a wider block need not
    // keep them.
    blocks_[at / kBlock].set(at % kBlock, code, at % kBlock);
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

bool PackedCodes::Reader::read(Code* out, std::size_t n) {
  const Code* first = out;
  bool one = true;
  while (n > 0) {
    if (slot_ == kBlock) load(block_ + 1);
    const std::size_t take = std::min(n, kBlock - slot_);
    if (width_ == 0) {
      std::fill(out, out + take, base_);
      one = one && base_ == *first;
    } else {
      kUnpack[width_](words_, slot_, out, take);
      one = false;
    }
    slot_ += take;
    out += take;
    n -= take;
  }
  return one;
}

void PackedCodes::Reader::load(std::size_t block) {
  const Block& b = list_->blocks_[block];
  block_ = block;
  slot_ = 0;
  width_ = b.width;
  mask_ = Block::mask_of(b.width);
  base_ = b.base;
  words_ = b.width == 0 ? kZeros : b.words.get();
}

}  // namespace brindlex::log_store::detail
