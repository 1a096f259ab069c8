#include "log_store/entry_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace brindlex::log_store::detail {

namespace {

// The head of every chunk; blocks follow it. A chunk is aligned to
// kChunkSize, so the chunk of a block is its address with the low bits
// cleared (a large block's own mapping is aligned the same way and the
// block starts in its first chunk's worth of bytes).
struct Chunk {
  // Blocks alive in it, plus one while a thread still cuts from it.
  std::atomic<std::uint32_t> live{0};
  std::size_t bytes = 0;      // the mapping's size
  std::uint64_t serial = 0;   // chunks are numbered as they are handed out
};
constexpr std::size_t kHeader = 32;
static_assert(sizeof(Chunk) <= kHeader);

// Chunks are mapped kSlabChunks at a time (one call to the system) and
// handed out one by one; a freed chunk is kept for the next one asked for,
// up to kMaxSpare, else unmapped.
constexpr std::size_t kSlabChunks = 32;
constexpr std::size_t kMaxSpare = 16;
// A block is stranded (see entry_block_stranded) when at most this many
// blocks are alive in its chunk and this many chunks were handed out since.
constexpr std::uint32_t kStrandedLive = 16;
constexpr std::uint64_t kStrandedAge = 16;

struct Pool {
  Pool() { spare.reserve(kMaxSpare); }  // so giving a chunk back never allocates
  std::mutex mu;
  char* slab = nullptr;  // the next chunk not handed out yet
  std::size_t slab_left = 0;
  std::vector<Chunk*> spare;
};

Pool& pool() {
  static Pool* p = new Pool();  // never destroyed: blocks may be freed during exit
  return *p;
}

std::atomic<std::uint64_t> g_serial{0};
std::atomic<std::size_t> g_mapped{0};

char* map_aligned(std::size_t size) {
  const std::size_t span = size + kChunkSize;
  void* m = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  char* const p = static_cast<char*>(m);
  char* const at = reinterpret_cast<char*>(
      (reinterpret_cast<std::uintptr_t>(p) + kChunkSize - 1) & ~(std::uintptr_t{kChunkSize} - 1));
  if (at > p) ::munmap(p, static_cast<std::size_t>(at - p));
  char* const end = p + span;
  if (end > at + size) ::munmap(at + size, static_cast<std::size_t>(end - (at + size)));
  return at;
}

// Faults the pages in with one call rather than one fault each as blocks
// are written (an older kernel refuses it; the pages then come as touched).
void populate(char* p, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  (void)::madvise(p, size, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)size;
#endif
}

Chunk* make_chunk(char* at, std::size_t bytes) {
  Chunk* c = new (at) Chunk;
  c->bytes = bytes;
  c->serial = g_serial.fetch_add(1, std::memory_order_relaxed) + 1;
  return c;
}

Chunk* new_chunk() {
  char* at = nullptr;
  {
    Pool& pl = pool();
    std::lock_guard lk(pl.mu);
    if (!pl.spare.empty()) {
      at = reinterpret_cast<char*>(pl.spare.back());
      pl.spare.pop_back();
      return make_chunk(at, kChunkSize);  // still mapped and counted
    }
    if (pl.slab_left == 0) {
      pl.slab = map_aligned(kSlabChunks * kChunkSize);
      pl.slab_left = kSlabChunks;
    }
    at = pl.slab;
    pl.slab += kChunkSize;
    --pl.slab_left;
  }
  populate(at, kChunkSize);
  g_mapped.fetch_add(kChunkSize, std::memory_order_relaxed);
  return make_chunk(at, kChunkSize);
}

void give_back(Chunk* c) {
  const std::size_t bytes = c->bytes;
  c->~Chunk();
  if (bytes == kChunkSize) {
    Pool& pl = pool();
    std::lock_guard lk(pl.mu);
    if (pl.spare.size() < kMaxSpare) {
      pl.spare.push_back(c);
      return;
    }
  }
  ::munmap(c, bytes);
  g_mapped.fetch_sub(bytes, std::memory_order_relaxed);
}

void release(Chunk* c) {
  if (c->live.fetch_sub(1, std::memory_order_acq_rel) == 1) give_back(c);
}

Chunk* chunk_of(const void* p) {
  return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(p) &
                                  ~(std::uintptr_t{kChunkSize} - 1));
}

// The chunk a thread cuts its blocks from; given up when full or when the
// thread ends.
struct Cutter {
  Chunk* chunk = nullptr;
  std::size_t used = 0;
  ~Cutter() {
    if (chunk) release(chunk);
  }
};
thread_local Cutter t_cutter;

}  // namespace

void* allocate_entry_block(std::size_t size, std::size_t align) {
  const std::size_t mask = align <= 4 ? 3 : 7;
  size = (size + mask) & ~mask;
  if (size > kLargeBlock) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes = (kHeader + size + page - 1) / page * page;
    char* at = map_aligned(bytes);
    g_mapped.fetch_add(bytes, std::memory_order_relaxed);
    Chunk* c = make_chunk(at, bytes);
    c->live.store(1, std::memory_order_relaxed);
    return at + kHeader;
  }
  Cutter& t = t_cutter;
  if (t.chunk) t.used = (t.used + mask) & ~mask;
  if (!t.chunk || t.used + size > kChunkSize) {
    if (t.chunk) release(t.chunk);
    t.chunk = nullptr;
    t.chunk = new_chunk();
    t.chunk->live.store(1, std::memory_order_relaxed);  // the cutter's hold
    t.used = kHeader;
  }
  t.chunk->live.fetch_add(1, std::memory_order_relaxed);
  void* p = reinterpret_cast<char*>(t.chunk) + t.used;
  t.used += size;
  return p;
}

void free_entry_block(void* p) noexcept {
  if (p) release(chunk_of(p));
}

bool entry_block_stranded(const void* p) noexcept {
  const Chunk* c = chunk_of(p);
  if (c->bytes != kChunkSize) return false;  // a mapping of its own
  return c->live.load(std::memory_order_relaxed) <= kStrandedLive &&
         c->serial + kStrandedAge < g_serial.load(std::memory_order_relaxed);
}

void release_spare_chunks() noexcept {
  Pool& pl = pool();
  std::lock_guard lk(pl.mu);
  for (Chunk* c : pl.spare) {
    ::munmap(c, kChunkSize);
    g_mapped.fetch_sub(kChunkSize, std::memory_order_relaxed);
  }
  pl.spare.clear();
}

std::size_t mapped_entry_bytes() noexcept {
  return g_mapped.load(std::memory_order_relaxed);
}

}  // namespace brindlex::log_store::detail
