#pragma once
// The memory of stored entries (entry_arena.cpp), private to the store.
//
// A store holds many small blocks that live long and leave roughly in the
// order they came (eviction takes the oldest). Taken from the general heap
// they sit between the short-lived blocks of the lines on their way in, so a
// burst leaves the heap full of small holes it cannot hand back, and every
// block pays the allocator's header and rounding. Here blocks are cut one
// after the other from chunks of kChunkSize bytes mapped for the purpose
// (each thread cuts from a chunk of its own); a chunk counts its live blocks
// and goes back to the system when the last one is freed.
//
// A block is freed from any thread. Blocks of more than kLargeBlock bytes get
// a mapping of their own.

#include <cstddef>
#include <cstdint>

namespace brindlex::log_store::detail {

inline constexpr std::size_t kChunkSize = std::size_t{64} << 10;
inline constexpr std::size_t kLargeBlock = kChunkSize / 4;

// A block of at least `size` bytes, aligned to `align` (4 or 8), cut at the
// next such place; throws std::bad_alloc.
void* allocate_entry_block(std::size_t size, std::size_t align = 8);
void free_entry_block(void* p) noexcept;

// An allocator for the store's own long-lived lists (the slots of its
// entries), whose parts come and go in the same order as the entries: cut
// from the same chunks, they do not sit between the short-lived blocks of a
// burst in the general heap, which could then hand less back.
template <class T>
struct ArenaAllocator {
  using value_type = T;
  ArenaAllocator() = default;
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>&) {}  // NOLINT: rebinding
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_entry_block(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { free_entry_block(p); }
  template <class U>
  bool operator==(const ArenaAllocator<U>&) const {
    return true;
  }
};

// Whether the block at `p` is one of few still alive in a chunk that newer
// blocks have long since passed: an entry there that stays (a pinned one)
// holds the whole chunk, and is better copied into a fresh block.
bool entry_block_stranded(const void* p) noexcept;

// Hands chunks kept for reuse back to the system.
void release_spare_chunks() noexcept;

// Bytes of the chunks mapped now (for tests and figures).
std::size_t mapped_entry_bytes() noexcept;

}  // namespace brindlex::log_store::detail
