#include "mcp/token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mcp/server.h"
#include "platform/log.h"
#include "platform/secret.h"
#include "storage/temporary_file.h"

namespace brindlex::mcp {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTokenBytes = 32;

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool is_token(std::string_view t) {
  if (t.size() != kTokenBytes * 2) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The token kept in `file`, when it holds one that only its owner can read.
std::optional<std::string> read_kept(const fs::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 ||
      st.st_uid != ::geteuid() || st.st_size > 256)
    return std::nullopt;
  char buf[257];
  ssize_t n = ::read(fd.fd, buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  if (!is_token(text)) return std::nullopt;
  return std::string(text);
}

// Writes `text` to `file` through a new temporary file of mode 0600 beside
// it, then renames it over the file.
Status write_private(const fs::path& file, const std::string& text) {
  std::error_code ec;
  const fs::path folder = file.parent_path();
  fs::create_directories(folder, ec);
  if (ec) return Error{"cannot create " + folder.string() + ": " + ec.message()};
  storage::TemporaryFile tmp;
  int e = tmp.create(folder, file.filename().string(), 0600);
  if (!e) e = tmp.write(text);
  if (!e) e = tmp.sync_and_close();
  if (!e) e = tmp.rename_over(file);
  if (e) return Error{"cannot write " + file.string() + ": " + std::strerror(e)};
  storage::sync_folder(folder);
  return ok_status();
}

}  // namespace

McpToken::McpToken(fs::path file) : file_(std::move(file)) {}

Result<std::string> McpToken::save_new_locked() {
  std::string fresh;
  std::string failed;
  try {
    fresh = platform::random_hex(kTokenBytes);
    if (auto st = write_private(file_, fresh + "\n"); !st.ok()) failed = st.error();
  } catch (const std::exception& e) {
    failed = e.what();
  }
  if (!failed.empty()) {
    Error error{"Failed to keep the MCP token: " + failed};
    // Said once: every status request asks for the token again, and each
    // would fail the same way.
    if (failed != last_failure_)
      platform::logger(kServerTarget)
          .error("[MCP] {}; the MCP server does not start without it", error.message);
    last_failure_ = std::move(failed);
    return error;
  }
  last_failure_.clear();
  token_ = fresh;
  return fresh;
}

Result<std::string> McpToken::get() {
  std::lock_guard lock(mu_);
  if (token_) return *token_;
  if (auto kept = read_kept(file_)) {
    token_ = std::move(kept);
    return *token_;
  }
  auto made = save_new_locked();
  if (made.ok())
    platform::logger(kServerTarget).info("[MCP] Made a new access token ({})", file_.string());
  return made;
}

Result<std::string> McpToken::rotate() {
  std::lock_guard lock(mu_);
  // A failed save keeps the old token in force, in memory and in the file.
  auto made = save_new_locked();
  if (made.ok()) platform::logger(kServerTarget).info("[MCP] Access token replaced");
  return made;
}

bool McpToken::matches(std::string_view candidate) {
  auto current = get();
  return current.ok() && platform::same_secret(*current, candidate);
}

}  // namespace brindlex::mcp
