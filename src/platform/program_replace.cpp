/*
 * Swaps a program file for new bytes without ever leaving a half-written file under its name.
 * replace_program first runs the checks that need no writing: the ELF header, the kind of target
 * and the package manager's lists. It then writes a temporary file in the same directory, syncs
 * it, reads it back, lets the caller verify what was read, and renames it over the target.
 * Failures between creating the temporary file and the rename go through one helper that closes
 * and removes it.
 */
#include "platform/program_replace.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace brindlex::platform {

namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
constexpr const char* kMachineName = "x86-64";
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
constexpr const char* kMachineName = "aarch64";
#elif defined(__i386__)
constexpr std::uint16_t kMachine = EM_386;
constexpr const char* kMachineName = "x86";
#elif defined(__arm__)
constexpr std::uint16_t kMachine = EM_ARM;
constexpr const char* kMachineName = "arm";
#elif defined(__riscv)
constexpr std::uint16_t kMachine = EM_RISCV;
constexpr const char* kMachineName = "riscv";
#else
#error "add this machine's ELF architecture"
#endif

// Class and byte order are taken from this build itself, so a 64-bit little-endian build accepts
// only ELFCLASS64 with ELFDATA2LSB.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

using Ehdr = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;

Error cannot_replace(const fs::path& target, std::string_view reason) {
  return Error{"Cannot replace " + target.string() + ": " + std::string(reason)};
}

Error cannot_replace_errno(const fs::path& target, int err) {
  return cannot_replace(target, std::strerror(err));
}

// write may take only part of the data, so the loop drops what was written and goes on; an
// interrupted call is simply repeated.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads with pread at explicit offsets, because the descriptor's own position is at the end after
// writing.
bool read_back(int fd, std::size_t size, std::string& out) {
  out.assign(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // One more read at offset `size` must find the end of the file, so a file longer than expected
  // fails too.
  char extra;
  return ::pread(fd, &extra, 1, static_cast<off_t>(size)) == 0;
}

}  // namespace

Status check_program_bytes(std::string_view bytes) {
  // The size test comes first so that the magic, class and data bytes can be indexed; the full
  // header size is tested only once the class is known to match.
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
    return Error{"The update package is not an ELF program"};
  auto differs = [](std::string what) {
    return Error{"The update package is not a program for this machine (" + what + ")"};
  };
  if (static_cast<unsigned char>(bytes[EI_CLASS]) != kClass)
    return differs(kClass == ELFCLASS64 ? "not 64-bit" : "not 32-bit");
  if (static_cast<unsigned char>(bytes[EI_DATA]) != kData) return differs("other byte order");
  if (bytes.size() < sizeof(Ehdr)) return Error{"The update package is not an ELF program"};
  // Copying into a local header avoids reading through a pointer that may not be aligned for it.
  Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  // Position-independent executables carry the type ET_DYN, as shared objects do, so both types
  // pass.
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return differs("not an executable");
  if (header.e_machine != kMachine) return differs(std::string("not for ") + kMachineName);
  return ok_status();
}

bool installed_by_package_manager(const fs::path& file, const fs::path& dpkg_info_dir) {
  std::error_code ec;
  // The comparison is textual: "/usr/./bin/x" becomes "/usr/bin/x" and can match a line, but
  // symbolic links are not resolved.
  const std::string wanted = file.lexically_normal().string();
  // A directory that cannot be opened sets ec, so the loop does not run and the answer is false.
  for (fs::directory_iterator it(dpkg_info_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".list") continue;
    std::ifstream in(it->path());
    for (std::string line; std::getline(in, line);)
      if (line == wanted) return true;
  }
  return false;
}

Status replace_program(const fs::path& target, std::string_view bytes,
                       const std::function<Status(std::string_view)>& verify,
                       const fs::path& dpkg_info_dir) {
  if (auto checked = check_program_bytes(bytes); !checked.ok()) return checked;

  struct stat st {};
  // lstat does not follow links, so a symbolic link as target is refused below instead of being
  // replaced by the rename.
  if (::lstat(target.c_str(), &st) != 0) return cannot_replace_errno(target, errno);
  if (!S_ISREG(st.st_mode)) return cannot_replace(target, "not a regular file");
  if (installed_by_package_manager(target, dpkg_info_dir))
    return cannot_replace(target,
                          "it was installed by the system's package manager; update it there");

  // The temporary file must share the target's directory: rename replaces a file atomically only
  // within one filesystem.
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return cannot_replace_errno(target, errno);
  // Callers build the Error argument before this body runs, so close and unlink cannot disturb the
  // errno it reports.
  auto fail = [&](Error e) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return e;
  };
  if (!write_all(fd, bytes)) return fail(cannot_replace_errno(target, errno));
  // mkostemp creates the file with mode 0600; this copies the old permission bits, including
  // set-id and sticky.
  if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(cannot_replace_errno(target, errno));
  // The content must be on disk before the rename, or a crash could leave the target's name
  // pointing at incomplete data.
  if (::fsync(fd) != 0) return fail(cannot_replace_errno(target, errno));
  std::string written;
  if (!read_back(fd, bytes.size(), written))
    return fail(cannot_replace(target, "the new file does not read back"));
  if (auto ok = verify(written); !ok.ok()) return fail(Error{ok.error()});
  if (::close(fd) != 0) {
    // Clearing fd keeps `fail` from closing the same descriptor number twice.
    fd = -1;
    return fail(cannot_replace_errno(target, errno));
  }
  fd = -1;
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(cannot_replace_errno(target, errno));
  // The rename itself reaches the disk with the directory.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok_status();
}

}  // namespace brindlex::platform
