/*
 * Hands a folder or an address to an external opener program as its single argument. Both entry
 * points first turn their input into an acceptable form, a canonical folder or a checked URL, and
 * then go through spawn_detached, which starts the program and leaves a detached thread to collect
 * its exit status. Success therefore means that the program was started, not that it managed to
 * show anything.
 */
#include "platform/opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace brindlex::platform {

Result<std::filesystem::path> folder_to_open(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return Error{ec.message()};
  // A failed query also yields false here, so the containing folder is the fallback.
  if (std::filesystem::is_directory(canonical, ec)) return canonical;
  return canonical.parent_path();
}

namespace {

// Starts `program` with one argument, standard input from /dev/null, default
// signal handling, and reaps it when it ends; does not wait for it.
Status spawn_detached(const std::string& program, std::string arg) {
  // argv takes writable char pointers, so both strings are held as local copies that outlive the
  // spawn call.
  std::string arg0 = program;
  std::vector<char*> argv = {arg0.data(), arg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // A spawned program inherits the calling thread's signal mask and its ignored signals; the empty
  // mask and the default set below keep both from carrying over.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the mask and the default set stored in the attributes are not applied.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // The error comes back as the return value, which is why rc and not errno is turned into text.
  int rc = posix_spawnp(&pid, arg0.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error{std::strerror(rc)};
  // Reap the opener when it ends so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok_status();
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Status open_folder(const std::filesystem::path& path, const std::string& program) {
  auto folder = folder_to_open(path);
  if (!folder) return Error{folder.error()};
  std::string arg1 = folder->string();
  // A folder named like an option must not be read as one.
  if (!arg1.empty() && arg1.front() == '-') arg1 = "./" + arg1;
  return spawn_detached(program, std::move(arg1));
}

Status check_url_to_open(std::string_view url) {
  const bool scheme_ok = (starts_with_nocase(url, "http://") && url.size() > 7) ||
                         (starts_with_nocase(url, "https://") && url.size() > 8) ||
                         (starts_with_nocase(url, "mailto:") && url.size() > 7);
  if (!scheme_ok)
    return Error{
        "Not allowed to open this address: only http, https and mailto addresses are opened"};
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    // In UTF-8, U+0080 to U+00A0 (the C1 controls and the no-break space) are the byte pairs C2 80
    // to C2 A0. C2 A0 is caught here, C2 A9 is not.
    const bool c1 = c == 0xC2 && i + 1 < url.size() &&
                    (static_cast<unsigned char>(url[i + 1]) >= 0x80 &&
                     static_cast<unsigned char>(url[i + 1]) <= 0xA0);
    if (c <= 0x20 || c == 0x7f || c1)
      return Error{"Not allowed to open this address: it holds white space or a control character"};
  }
  return ok_status();
}

Status open_url(std::string_view url, const std::string& program) {
  if (auto checked = check_url_to_open(url); !checked.ok()) return checked;
  if (auto started = spawn_detached(program, std::string(url)); !started.ok())
    return Error{"Failed to open the address: " + started.error()};
  return ok_status();
}

}  // namespace brindlex::platform
