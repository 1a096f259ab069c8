#include "commands/own_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/directories.h"
#include "storage/library_folder.h"
#include "storage/user_file.h"

namespace brindlex::commands {

namespace fs = std::filesystem;

namespace {

// Absolute, links resolved in the part that exists, the rest normalised. A
// link at the last name is followed even when what it names is missing: a
// write through it makes that file.
// Why it cannot be resolved goes to `why` (a link that leads in a circle:
// ELOOP).
std::optional<fs::path> resolved(const fs::path& p, std::error_code* why = nullptr) {
  std::error_code ec;
  auto fail = [&](std::error_code e) -> std::optional<fs::path> {
    if (why) *why = e;
    return std::nullopt;
  };
  fs::path absolute = fs::absolute(p, ec);
  if (ec) return fail(ec);
  constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup
  for (int hops = 0; fs::is_symlink(fs::symlink_status(absolute, ec)); ++hops) {
    if (hops == kMaxLinks)
      return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    fs::path link = fs::read_symlink(absolute, ec);
    if (ec) return fail(ec);
    absolute = link.is_absolute() ? link : absolute.parent_path() / link;
  }
  fs::path out = fs::weakly_canonical(absolute, ec);
  if (ec) return fail(ec);
  return out.lexically_normal();
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing "" of a path ending in '/'
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

using storage::FileIdentity;

// The program's folders and files as they are on disk.
struct OwnIdentities {
  std::vector<FileIdentity> folders;  // the folders and every folder below them
  std::vector<FileIdentity> files;    // everything else below them, the settings file
  bool holds(const std::vector<FileIdentity>& in, const FileIdentity& id) const {
    return std::find(in.begin(), in.end(), id) != in.end();
  }
};

// How deep and how much of the program's folders is looked through: far
// more than the program ever keeps there (a few dozen files), so a folder
// someone filled or linked in circles cannot stall a writer.
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxEntries = 100'000;

void add_tree(const fs::path& root, OwnIdentities& own) {
  auto root_id = storage::file_identity(root.string());
  if (!root_id) return;
  own.folders.push_back(*root_id);
  std::error_code ec;
  fs::recursive_directory_iterator it(root,
                                      fs::directory_options::follow_directory_symlink |
                                          fs::directory_options::skip_permission_denied,
                                      ec);
  std::size_t seen = 0;
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (++seen > kMaxEntries) break;
    // Links are followed: a store file that links elsewhere is written
    // through, so what it names is the program's too.
    auto id = storage::file_identity(it->path().string());
    if (!id) continue;
    std::error_code kind;
    if (it->is_directory(kind)) {
      if (own.holds(own.folders, *id)) {
        it.disable_recursion_pending();  // a link back into a folder already seen
      } else {
        own.folders.push_back(*id);
      }
      if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
    } else {
      own.files.push_back(*id);
    }
  }
}

// Whether what `target` (absolute, resolved as far as it exists) names, or
// the folder it would be made in or any folder above that, is the program's.
bool is_own_by_identity(const fs::path& target, const std::vector<fs::path>& folders,
                        const std::string& settings_file) {
  OwnIdentities own;
  for (const auto& folder : folders) add_tree(folder, own);
  if (!settings_file.empty()) {
    if (auto id = storage::file_identity(settings_file)) own.files.push_back(*id);
  }
  if (auto id = storage::file_identity(target.string())) {
    if (own.holds(own.files, *id) || own.holds(own.folders, *id)) return true;
  }
  for (fs::path up = target.parent_path(); !up.empty(); up = up.parent_path()) {
    if (auto id = storage::file_identity(up.string()); id && own.holds(own.folders, *id))
      return true;
    if (up == up.root_path()) break;
  }
  return false;
}

}  // namespace

bool is_own_file(const std::string& path, const std::string& settings_file) {
  if (path.empty()) return false;
  auto target = resolved(path);
  // A path that cannot be resolved is refused rather than guessed at.
  if (!target) return true;
  std::vector<fs::path> own;
  if (auto app = platform::app_data_dir(); app.ok()) own.push_back(*app);
  if (auto library = storage::data_folder(); library) own.push_back(*library);
  for (const auto& folder : own) {
    if (auto f = resolved(folder); f && inside(*target, *f)) return true;
  }
  if (!settings_file.empty()) {
    if (auto s = resolved(settings_file); s && *s == *target) return true;
  }
  return is_own_by_identity(*target, own, settings_file);
}

std::optional<std::string> own_file_refusal(const std::string& path,
                                            const std::string& settings_file,
                                            std::string_view refusal) {
  if (path.empty()) return std::nullopt;
  std::error_code why;
  if (!resolved(path, &why)) {
    std::string out = std::string(refusal) + " " + path + ": the path cannot be resolved";
    if (why) out += " (" + storage::system_error_text(why.value()) + ")";
    return out;
  }
  if (!is_own_file(path, settings_file)) return std::nullopt;
  return std::string(refusal) + " the program's own files";
}

}  // namespace brindlex::commands
