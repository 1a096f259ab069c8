/*
 * Serves the front end from a folder on disk. folder_assets() resolves the folder once and returns
 * a lookup that tries the candidate keys in order and reads the first file that read_inside()
 * accepts. Nothing is cached: each request reads its file again, and a page request also hashes
 * the folder's scripts again, so an edit shows at the next load.
 */
#include "platform/frontend_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/log.h"

namespace brindlex::platform {

namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
  return logger(kBridgeTarget);
}

// Reads `file` when it is a regular file whose real place is inside `root`.
std::optional<std::string> read_inside(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  if (ec) return std::nullopt;
  const std::string& r = root.native();
  const std::string& f = real.native();
  // The character after the prefix must be '/': with root /srv/web, the file /srv/web2/a.js shares
  // the first eight characters but is refused at the '2'.
  if (f.size() <= r.size() || f.compare(0, r.size(), r) != 0 || f[r.size()] != '/')
    return std::nullopt;
  // O_NONBLOCK keeps a FIFO from hanging the open, and O_NOFOLLOW fails if the last component has
  // become a link since it was resolved. The type is then checked on the open descriptor.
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
  // A file that shrank while being read gives the bytes that were there.
  body.resize(done);
  return body;
}

fs::path canonical_or_normal(const fs::path& folder) {
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  return ec ? folder.lexically_normal() : root;
}

}  // namespace

std::vector<std::string> folder_script_hashes(const fs::path& folder) {
  fs::path root = canonical_or_normal(folder);
  std::vector<std::pair<std::string, std::string>> found;  // key, hash
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::string key = "/" + it->path().lexically_relative(root).generic_string();
    if (!is_script_path(key)) continue;
    if (auto body = read_inside(root, it->path())) found.emplace_back(key, script_hash(*body));
  }
  // Directory order is unspecified; sorting by key keeps the hash list stable.
  std::sort(found.begin(), found.end());
  std::vector<std::string> hashes;
  for (auto& [key, hash] : found) hashes.push_back(std::move(hash));
  return hashes;
}

AssetLookup folder_assets(const fs::path& folder, PagePolicy policy) {
  fs::path root = canonical_or_normal(folder);
  return [root, policy = std::move(policy)](std::string_view path,
                                            std::string_view) -> std::optional<StaticAsset> {
    auto keys = lookup_keys(path);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) log().debug("asset {}: not found, trying {}", path, keys[i]);
      // The leading '/' is cut because joining an absolute path would replace root.
      auto body = read_inside(root, root / keys[i].substr(1));
      if (!body) continue;
      StaticAsset asset{content_type_for(keys[i]), std::move(*body), "", {}};
      if (is_page_path(keys[i]))
        asset.headers =
            page_headers(policy, folder_script_hashes(root), inline_script_hashes(asset.body));
      else if (is_immutable_path(keys[i]))
        asset.headers.emplace_back("Cache-Control", kImmutableCacheControl);
      return asset;
    }
    return std::nullopt;
  };
}

std::optional<fs::path> frontend_dir_override() {
  if (const char* env = std::getenv(kFrontendDirVariable); env && *env) return fs::path(env);
  return std::nullopt;
}

}  // namespace brindlex::platform
