#pragma once
// The files the program holds open for its users: the files its tailers read
// (the one at a source's path and those rotated away from it) and the files
// its piping writers append to. They are known by device and inode, whatever
// name they have now, so a file renamed after it was opened is still
// recognised under its new name:
//
//   HeldFile held({st.st_dev, st.st_ino}, HeldFor::writing);   // while the fd is open
//   if (is_held(*file_identity(path), HeldFor::writing)) ...    // logs are piped into it
//
// One registry for the whole process; every member may be called from any
// thread.

#include <optional>

#include "storage/user_file.h"

namespace brindlex::storage {

enum class HeldFor { reading, writing };

// A file counted as held from its making until its destruction or release().
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(FileIdentity id, HeldFor how);
  HeldFile(HeldFile&& o) noexcept;
  HeldFile& operator=(HeldFile&& o) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { release(); }

  void release();
  const std::optional<FileIdentity>& identity() const { return id_; }

 private:
  std::optional<FileIdentity> id_;
  HeldFor how_ = HeldFor::reading;
};

// Whether some HeldFile holds `id` for `how` now.
bool is_held(const FileIdentity& id, HeldFor how);

}  // namespace brindlex::storage
