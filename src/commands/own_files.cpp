#include "commands/own_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/directories.h"
#include "storage/library_folder.h"

namespace brindlex::commands {

namespace fs = std::filesystem;

namespace {

// Absolute, links resolved in the part that exists, the rest normalised.
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  fs::path out = fs::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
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
    std::error_code ec;
    if (fs::equivalent(path, settings_file, ec)) return true;
    if (auto s = resolved(settings_file); s && *s == *target) return true;
  }
  return false;
}

std::optional<std::string> own_file_refusal(const std::string& path,
                                            const std::string& settings_file,
                                            std::string_view refusal) {
  if (!is_own_file(path, settings_file)) return std::nullopt;
  return std::string(refusal) + " the program's own files";
}

}  // namespace brindlex::commands
