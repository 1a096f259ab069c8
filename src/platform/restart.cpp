/*
 * Records at start how the process was launched and later executes that program again in the same
 * process. remember_start fills the shared state that the other two functions read, all of them
 * under one mutex.
 */
#include "platform/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace brindlex::platform {

namespace {

std::mutex mu;
std::string program_file;
std::vector<std::string> arguments;

void close_on_exec_all() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) {
    // Without /proc the open descriptors cannot be listed, so each number up to 65535 is probed;
    // F_GETFD fails for the unused ones.
    for (int fd = 3; fd < 65536; ++fd) {
      int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    return;
  }
  const int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // Skips names that are not numbers ("." and ".."), the standard streams, and the descriptor of
    // this listing, which closedir closes.
    if (end == e->d_name || *end || fd <= 2 || fd == own) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

void remember_start(int argc, char** argv) {
  std::lock_guard lock(mu);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  program_file = ec ? std::string() : exe.string();
  arguments.assign(argv, argv + argc);
}

std::string started_program_file() {
  std::lock_guard lock(mu);
  return program_file;
}

Status restart_process() {
  std::lock_guard lock(mu);
  std::string file = program_file;
  std::error_code ec;
  if (file.empty() || !std::filesystem::is_regular_file(file, ec)) file = "/proc/self/exe";
  std::vector<std::string> args = arguments;
  if (args.empty()) args.push_back(file);
  std::vector<char*> argv;
  // The pointers refer into `args`, which must not change or go away before the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Marking instead of closing leaves the descriptors usable if the exec fails and the process
  // carries on.
  close_on_exec_all();
  ::execv(file.c_str(), argv.data());
  return Error{std::string("Failed to restart: ") + std::strerror(errno)};
}

}  // namespace brindlex::platform
