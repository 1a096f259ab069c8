#include "platform/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace brindlex::platform {

Status write_file_atomically(const std::filesystem::path& target, std::string_view text) {
  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return Error{"failed to create " + target.parent_path().string() + ": " + ec.message()};
  }
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error{"failed to write " + tmp.string() + ": " + std::strerror(errno)};
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Error{"failed to write " + tmp.string() + ": " + std::strerror(err)};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error{"failed to write " + tmp.string() + ": " + std::strerror(err)};
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error{"failed to replace " + target.string() + ": " + std::strerror(err)};
  }
  return ok_status();
}

KeyValueStore::KeyValueStore(std::filesystem::path file) : file_(std::move(file)) {}

Status KeyValueStore::load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
      std::lock_guard lock(mu_);
      values_ = records::Json::object();
      return ok_status();
    }
    return Error{"failed to read " + file_.string()};
  }
  std::stringstream buf;
  buf << in.rdbuf();
  auto parsed = records::parse_json(buf.str());
  if (!parsed) return Error{"failed to read " + file_.string() + ": " + parsed.error()};
  if (!parsed->is_object())
    return Error{"failed to read " + file_.string() + ": not a JSON object"};
  std::lock_guard lock(mu_);
  values_ = std::move(parsed).value();
  return ok_status();
}

Status KeyValueStore::save() const {
  std::lock_guard lock(mu_);
  return write_file_atomically(file_, records::write_json_pretty(values_));
}

std::optional<records::Json> KeyValueStore::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void KeyValueStore::set(const std::string& key, records::Json value) {
  std::lock_guard lock(mu_);
  values_[key] = std::move(value);
}

bool KeyValueStore::erase(const std::string& key) {
  std::lock_guard lock(mu_);
  return values_.erase(key) > 0;
}

bool KeyValueStore::has(const std::string& key) const {
  std::lock_guard lock(mu_);
  return values_.contains(key);
}

std::vector<std::string> KeyValueStore::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto it = values_.begin(); it != values_.end(); ++it) out.push_back(it.key());
  return out;
}

records::Json KeyValueStore::entries() const {
  std::lock_guard lock(mu_);
  return values_;
}

void KeyValueStore::clear() {
  std::lock_guard lock(mu_);
  values_ = records::Json::object();
}

}  // namespace brindlex::platform
