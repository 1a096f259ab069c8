#include "platform/frontend_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/http_server.h"

namespace brindlex::platform {

namespace fs = std::filesystem;

std::optional<std::string> safe_relative_path(std::string_view request_path) {
  auto decoded = percent_decode(request_path);
  if (!decoded) return std::nullopt;
  std::string path = std::move(*decoded);
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  // Refuse any ".." segment, also at either end.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return std::nullopt;
    start = end + 1;
  }
  return path;
}

std::string content_type_for(std::string_view name) {
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row rows[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
      {"log", "text/plain; charset=utf-8"},
  };
  for (const auto& r : rows)
    if (ext == r.ext) return std::string(r.type);
  return "application/octet-stream";
}

namespace {

// Reads `file` when it is a regular file whose real place is inside `root`.
std::optional<std::string> read_inside(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  if (ec) return std::nullopt;
  const std::string& r = root.native();
  const std::string& f = real.native();
  if (f.size() <= r.size() || f.compare(0, r.size(), r) != 0 || f[r.size()] != '/')
    return std::nullopt;
  int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string body;
  body.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < body.size()) {
    ssize_t n = ::read(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  body.resize(done);
  return body;
}

}  // namespace

AssetLookup folder_assets(const fs::path& folder) {
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  if (ec) root = folder.lexically_normal();
  return [root](std::string_view request_path) -> std::optional<StaticAsset> {
    std::vector<std::string> candidates;
    if (auto rel = safe_relative_path(request_path)) {
      std::string p = *rel;
      while (!p.empty() && p.back() == '/') p.pop_back();
      if (!p.empty()) {
        candidates.push_back(p);
        candidates.push_back(p + ".html");
        candidates.push_back(p + "/index.html");
      }
    }
    candidates.push_back("index.html");
    for (const auto& c : candidates) {
      if (auto body = read_inside(root, root / c))
        return StaticAsset{content_type_for(c), std::move(*body), ""};
    }
    return std::nullopt;
  };
}

fs::path frontend_dir(const fs::path& fallback) {
  if (const char* env = std::getenv(kFrontendDirVariable); env && *env) return fs::path(env);
  return fallback;
}

}  // namespace brindlex::platform
