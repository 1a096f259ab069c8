#include "commands/export_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "records/record.h"
#include "records/uuid.h"
#include "storage/export_import.h"
#include "text/unicode.h"

namespace brindlex::commands {

namespace ei = storage::export_import;
using records::ExportFile;
using records::Json;
using records::Uuid;

namespace {

// Stand-ins for the shared user-file helpers until they are on main.
namespace storage_fallback {

std::string os_error(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

Status write_user_file(const std::string& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  static std::atomic<std::uint64_t> serial{0};
  fs::path temp = target;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error{os_error(EISDIR)};
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Error{os_error(errno)};
  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Status(Error{os_error(e)});
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return Error{os_error(e)};
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return Error{os_error(e)};
  }
  return ok_status();
}

Result<std::string> read_user_text_file(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Error{os_error(errno)};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error{os_error(errno)};
  if (S_ISDIR(st.st_mode)) return Error{os_error(EISDIR)};
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{os_error(errno)};
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit)
      return Error{"file is larger than 16 MiB"};
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (!text::is_valid_utf8(out)) return Error{"stream did not contain valid UTF-8"};
  return out;
}

}  // namespace storage_fallback

using storage_fallback::read_user_text_file;
using storage_fallback::write_user_file;

Result<Uuid> parse_id(const std::string& id, const char* what) {
  auto parsed = Uuid::parse(id);
  if (!parsed) return Error{std::string("Invalid ") + what + " ID: " + parsed.error()};
  return *parsed;
}

Result<Json> compact(Result<ExportFile> file) {
  if (!file) return Error{file.error()};
  return records::raw_json(records::to_compact(*file));
}

boost::asio::awaitable<Result<ExportFile>> build_processor(ParserState& p, const std::string& id) {
  auto uuid = parse_id(id, "processor");
  if (!uuid) co_return Error{uuid.error()};
  co_return co_await ei::export_processor(*p.processor_store, *p.grok_library_store, *uuid);
}

boost::asio::awaitable<Result<ExportFile>> build_pipeline(ParserState& p, const std::string& id) {
  auto uuid = parse_id(id, "pipeline");
  if (!uuid) co_return Error{uuid.error()};
  co_return co_await ei::export_pipeline(*p.pipeline_store, *p.processor_store,
                                         *p.grok_library_store, *uuid);
}

boost::asio::awaitable<Result<ExportFile>> build_pattern_pack(ParserState& p,
                                                              const std::string& id) {
  auto uuid = parse_id(id, "pattern pack");
  if (!uuid) co_return Error{uuid.error()};
  co_return co_await ei::export_pattern_pack(*p.grok_library_store, *uuid);
}

Result<Json> write_export(Result<ExportFile> file, const std::string& path) {
  if (!file) return Error{file.error()};
  auto written = write_user_file(path, export_file_text(*file));
  if (!written) return Error{"Failed to write file: " + written.error()};
  return Json(nullptr);
}

ei::ImportStores import_stores(const ParserState& p) {
  return {p.processor_store, p.pipeline_store, p.grok_library_store};
}

}  // namespace

std::string export_file_text(const ExportFile& file) {
  return records::to_pretty(file);
}

boost::asio::awaitable<Result<Json>> export_processor(ParserState& parser, std::string id) {
  co_return compact(co_await build_processor(parser, id));
}

boost::asio::awaitable<Result<Json>> export_pipeline(ParserState& parser, std::string id) {
  co_return compact(co_await build_pipeline(parser, id));
}

boost::asio::awaitable<Result<Json>> export_pattern_pack(ParserState& parser, std::string id) {
  co_return compact(co_await build_pattern_pack(parser, id));
}

boost::asio::awaitable<Result<Json>> export_processor_to_file(ParserState& parser, std::string id,
                                                              std::string file_path) {
  co_return write_export(co_await build_processor(parser, id), file_path);
}

boost::asio::awaitable<Result<Json>> export_pipeline_to_file(ParserState& parser, std::string id,
                                                             std::string file_path) {
  co_return write_export(co_await build_pipeline(parser, id), file_path);
}

boost::asio::awaitable<Result<Json>> export_pattern_pack_to_file(ParserState& parser,
                                                                 std::string id,
                                                                 std::string file_path) {
  co_return write_export(co_await build_pattern_pack(parser, id), file_path);
}

Result<Json> read_import_file(const std::string& file_path) {
  auto text = read_user_text_file(file_path, kMaxImportFileBytes);
  if (!text) return Error{"Failed to read file: " + text.error()};
  return Json(std::move(*text));
}

boost::asio::awaitable<Result<Json>> analyze_import(ParserState& parser, std::string content) {
  auto preview = co_await ei::analyze_import(import_stores(parser), std::move(content));
  if (!preview) co_return Error{preview.error()};
  co_return records::raw_json(records::to_compact(*preview));
}

boost::asio::awaitable<Result<Json>> execute_import(ParserState& parser, std::string content) {
  auto result = co_await ei::execute_import(import_stores(parser), std::move(content));
  if (!result) co_return Error{result.error()};
  co_return records::raw_json(records::to_compact(*result));
}

}  // namespace brindlex::commands
