/*
 * Counts the holders of each file in one mutex-guarded map: making a HeldFile raises the count,
 * release() lowers it, and is_held() looks for the key.
 */
#include "storage/held_files.h"

#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace brindlex::storage {

namespace {

using Key = std::tuple<dev_t, ino_t, HeldFor>;

struct Registry {
  std::mutex mu;
  std::map<Key, std::size_t> held;  // how many holders each

  static Registry& get() {
    // Never destroyed: holders may be released during static destruction.
    static Registry* r = new Registry;
    return *r;
  }
};

Key key_of(const FileIdentity& id, HeldFor how) {
  return {id.device, id.inode, how};
}

}  // namespace

HeldFile::HeldFile(FileIdentity id, HeldFor how) : id_(id), how_(how) {
  Registry& r = Registry::get();
  std::lock_guard lk(r.mu);
  ++r.held[key_of(id, how)];
}

// Empties the source's identity, so its destructor's release() returns early and the count drops
// once, not twice.
HeldFile::HeldFile(HeldFile&& o) noexcept : id_(std::exchange(o.id_, std::nullopt)), how_(o.how_) {}

HeldFile& HeldFile::operator=(HeldFile&& o) noexcept {
  if (this != &o) {
    release();
    id_ = std::exchange(o.id_, std::nullopt);
    how_ = o.how_;
  }
  return *this;
}

void HeldFile::release() {
  if (!id_) return;
  Registry& r = Registry::get();
  {
    std::lock_guard lk(r.mu);
    auto it = r.held.find(key_of(*id_, how_));
    // With two holders the first release leaves 1 and the second erases the key; is_held() tests
    // only for presence, so no zero entry may stay.
    if (it != r.held.end() && --it->second == 0) r.held.erase(it);
  }
  id_.reset();
}

bool is_held(const FileIdentity& id, HeldFor how) {
  Registry& r = Registry::get();
  std::lock_guard lk(r.mu);
  return r.held.count(key_of(id, how)) > 0;
}

}  // namespace brindlex::storage
