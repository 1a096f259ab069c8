#pragma once
// A list of small codes, one per stored entry in store order (a field
// column's value codes, the entries' shapes, their sets of field names),
// kept per block of kBlock entries at the bit width the block needs: a
// block whose entries all have one code keeps that code alone and nothing
// per entry, the others as many bits per entry as their largest code takes,
// rounded up to 1, 2, 4, 8 or 16.
// A field such as a protocol or a user that is the same in nearly every
// line then costs almost nothing, a status of a few values three or four
// bits an entry.
//
// The list follows the store's entries as a column does: it grows at the
// end, is cut short when an entry goes in before stored ones, and follows an
// eviction (the oldest entries go, the kept ones among them come back in
// front). A block's width only grows; the blocks of evicted entries go as a
// whole once none of their entries is left.
//
// Not thread-safe: the owner serialises its use.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace brindlex::log_store::detail {

class PackedCodes {
 public:
  using Code = std::uint16_t;
  static constexpr std::size_t kBlock = 1024;  // entries per block, a power of two

 private:
  struct Block {
    // kBlock codes of `width` bits, none crossing a word. Null while the
    // width is 0.
    std::unique_ptr<std::uint64_t[]> words;
    Code base = 0;           // the code of every entry while the width is 0, else 0
    std::uint8_t width = 0;  // bits per code

    static constexpr std::uint64_t mask_of(unsigned width) {
      return width == 0 ? 0 : (~std::uint64_t{0} >> (64 - width));
    }
    bool fits(Code code) const { return width == 0 ? code == base : code <= mask_of(width); }
    Code get(std::size_t slot) const {
      if (width == 0) return base;
      const std::size_t bit = slot * width;
      return static_cast<Code>((words[bit / 64] >> (bit % 64)) & mask_of(width));
    }
    // Writes a code that fits.
    void put(std::size_t slot, Code code) {
      if (width == 0) return;
      const std::size_t bit = slot * width;
      std::uint64_t& w = words[bit / 64];
      const unsigned off = bit % 64;
      w = (w & ~(mask_of(width) << off)) | (std::uint64_t{code} << off);
    }
    // Any code; widening the block keeps its first `kept` codes.
    void set(std::size_t slot, Code code, std::size_t kept = kBlock);
    std::size_t bytes() const;
  };

 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Code operator[](std::size_t k) const {
    const std::size_t at = head_ + k;
    return blocks_[at / kBlock].get(at % kBlock);
  }
  void push_back(Code code) {
    const std::size_t at = head_ + size_;
    if (at / kBlock < blocks_.size()) {
      Block& b = blocks_[at / kBlock];
      if (b.fits(code)) {
        b.put(at % kBlock, code);
        ++size_;
        return;
      }
    }
    push_back_slow(code);
  }
  // Writes the code at k (k < size()).
  void replace(std::size_t k, Code code) { set(head_ + k, code); }
  // Keeps the first n codes (n ≤ size()).
  void truncate(std::size_t n);
  void clear();
  // Eviction walked the oldest `walked` entries and put back the ones at
  // `kept` (ascending positions below `walked`) in front, in their order.
  // A list that lacks one of the kept entries keeps only those before it.
  void evicted(std::span<const std::size_t> kept, std::size_t walked);
  // The memory the list takes, its blocks' records included.
  std::size_t bytes() const;

  // The codes from a position on, one after the other.
  class Reader {
   public:
    Code next() {
      if (slot_ == kBlock) load(block_ + 1);
      const std::size_t bit = slot_++ * width_;
      return static_cast<Code>(base_ + ((words_[bit / 64] >> (bit % 64)) & mask_));
    }
    // The next n codes (n > 0) into out; true when they are all out[0],
    // read from blocks of one code.
    bool read(Code* out, std::size_t n);

   private:
    friend class PackedCodes;
    Reader(const PackedCodes& list, std::size_t from);
    void load(std::size_t block);

    const PackedCodes* list_;
    std::size_t block_ = 0;
    std::size_t slot_ = 0;
    const std::uint64_t* words_ = nullptr;
    std::uint64_t mask_ = 0;
    unsigned width_ = 0;
    Code base_ = 0;
  };
  Reader reader(std::size_t from) const { return Reader(*this, from); }

 private:
  void set(std::size_t at, Code code) { blocks_[at / kBlock].set(at % kBlock, code); }
  void push_back_slow(Code code);

  std::vector<Block> blocks_;
  std::size_t head_ = 0;  // where the first code sits in the first block
  std::size_t size_ = 0;
};

}  // namespace brindlex::log_store::detail
