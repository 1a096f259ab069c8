// Bodies of the application-level commands.

#include "commands/app_commands.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "commands/own_files.h"
#include "commands/tab_commands.h"
#include "log_store/window_records.h"
#include "platform/memory.h"
#include "platform/opener.h"
#include "records/record.h"
#include "storage/user_file.h"
#include "storage/user_file_write.h"

#ifndef BRINDLEX_BUILD_NUMBER
// Stands in when the build sets no number. A value from the build has to be a string literal too,
// because system_info() stores it as text.
#define BRINDLEX_BUILD_NUMBER "0"
#endif
#ifndef BRINDLEX_BUILD_COMMIT
#define BRINDLEX_BUILD_COMMIT "0000000"
#endif

namespace brindlex::commands {

namespace fs = std::filesystem;

namespace {

// The preprocessor decides, so this names the architecture the program was built for, even when it
// runs under emulation on another.
constexpr const char* target_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

constexpr const char* target_os() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#else
  return "unknown";
#endif
}

// Decodes each character in full, because the byte patterns alone would let wrong code points
// through. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9, and passes. C0 AF has the right pattern but
// decodes to 0x2F, which fits in one byte, so it is refused as overlong. Empty text is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 0;
    // Zero means a byte that cannot start a character. The length test refuses a sequence cut off
    // at the end before the loop below would read past it.
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += n;
  }
  return true;
}

}  // namespace

namespace {

// The tabs' memory figures, in tab order, and those of the bound of all
// stores they belong to (the process's before the tabs are set up).
log_store::StoreBudget::Figures store_figures(const ServerState& state,
                                              std::vector<log_store::TabMemoryStats>* tabs) {
  std::shared_ptr<log_store::StoreBudget> budget = log_store::StoreBudget::process();
  {
    // The lock covers both the tab figures and the choice of budget, so the two belong to the same
    // manager. The shared pointer keeps the budget alive after the lock is released, and figures()
    // is called without it.
    std::lock_guard lock(state.tab_manager->mu);
    if (state.tab_manager->value) {
      *tabs = state.tab_manager->value->memory_stats();
      budget = state.tab_manager->value->store_budget();
    }
  }
  return budget ? budget->figures() : log_store::StoreBudget::Figures{};
}

}  // namespace

SystemInfo system_info() {
  return SystemInfo{target_arch(), target_os(), BRINDLEX_BUILD_NUMBER, BRINDLEX_BUILD_COMMIT};
}

records::Json system_info_to_value(const SystemInfo& info) {
  return records::raw_json(records::to_compact(info));
}

records::Json memory_usage(const ServerState& state) {
  log_store::MemoryUsage usage;
  // Unreadable counters are no error here, unlike in detailed_memory_stats: the store and tab
  // figures are still reported.
  if (auto c = platform::read_memory_counters(); c.ok()) {
    usage.physical_mem = c->working_set_bytes;
    usage.virtual_mem = c->pagefile_bytes;
  }
  std::vector<log_store::TabMemoryStats> tabs;
  const log_store::StoreBudget::Figures stores = store_figures(state, &tabs);
  usage.stores_bytes = stores.bytes;
  usage.stores_bound = stores.bound;
  usage.stores_dropped = stores.dropped;
  usage.held_bytes = stores.held;
  for (const log_store::TabMemoryStats& t : tabs)
    usage.tabs.push_back({t.tab_id, t.log_store_bytes, t.bound_bytes, t.dropped_entries});
  return records::raw_json(records::to_compact(usage));
}

Result<records::Json> detailed_memory_stats(const ServerState& state) {
  auto c = platform::read_memory_counters();
  if (!c.ok()) return Error{"Failed to get process memory stats"};
  std::vector<log_store::TabMemoryStats> tabs;
  const log_store::StoreBudget::Figures stores = store_figures(state, &tabs);
  auto stats = log_store::DetailedMemoryStats::build(c->working_set_bytes, c->pagefile_bytes,
                                                     std::move(tabs));
  // The budget's figures are set after build(), which gets only the process counters and the tabs.
  // The tab list has been moved away by then and must not be read again.
  stats.stores_bound_bytes = stores.bound;
  stats.stores_dropped_entries = stores.dropped;
  stats.stores_bytes = stores.bytes;
  stats.held_bytes = stores.held;
  return records::raw_json(records::to_compact(stats));
}

Status open_path(const std::string& path, const std::string& opener) {
  auto opened = platform::open_folder(fs::path(path), opener);
  if (!opened.ok()) return Error{"Failed to open path: " + opened.error()};
  return ok_status();
}

Status configure_log_piping(ServerState& state, bool enabled, const std::string& path) {
  if (enabled) {
    // The target is checked only when switching on, so piping can be switched off whatever the
    // path says. The check runs before the writer's lock is taken.
    if (auto refused = piping_target_refusal(state, path)) return Error{*refused};
  }
  std::lock_guard lock(state.log_writer->mu);
  auto& writer = state.log_writer->value;
  // The writer is made on first use, even by a call that switches piping off. The lock is held
  // through configure(), so two calls cannot mix their settings.
  if (!writer) writer = std::make_unique<log_writer::LogWriter>();
  return writer->configure(enabled, path);
}

namespace {

// Whether two paths name one file: the same file on disk when both exist,
// else the same path once made absolute and resolved as far as it exists.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Compares the files themselves, so links to one file match even when their names differ. When
  // it gives no match, or fails because a file does not exist, the resolved names decide.
  if (fs::equivalent(a, b, ec)) return true;
  // Resolves the part that exists and tidies the rest as text: where no links are involved,
  // "/tmp/a/../p.json" and "/tmp/p.json" come out equal although neither file is there yet.
  const fs::path x = fs::weakly_canonical(fs::absolute(a, ec), ec);
  if (ec) return false;
  const fs::path y = fs::weakly_canonical(fs::absolute(b, ec), ec);
  if (ec) return false;
  return x == y;
}

}  // namespace

Status export_profile(const std::string& path, const std::string& content,
                      const std::string& settings_file) {
  if (path.empty()) return Error{"A file path is needed to export the profile"};
  // An empty settings_file, the default, skips this comparison; own_file_refusal below is still
  // asked.
  if (!settings_file.empty() && same_file(path, settings_file))
    return Error{"Cannot export over the settings file"};
  if (auto refused = own_file_refusal(path, settings_file, "Cannot export over"))
    return Error{*refused};
  // A user-chosen file: replaced whole through a temporary file of its own.
  auto written = storage::write_user_file(path, content);
  if (!written) return Error{"Failed to write profile: " + written.store_error().cause};
  return ok_status();
}

Result<std::string> import_profile(const std::string& path) {
  // The size limit goes to the reader, so a file over it comes back as a read error, before the
  // UTF-8 check.
  auto text = storage::read_user_file(path, kMaxProfileBytes);
  if (!text.ok()) return Error{"Failed to read profile: " + text.error().reason};
  if (!valid_utf8(*text))
    return Error{"Failed to read profile: stream did not contain valid UTF-8"};
  return std::move(*text);
}

boost::asio::awaitable<Result<std::vector<platform::FontInfo>>> FontCache::list(
    runtime::Runtime& rt, bool force_refresh) {
  // A forced call skips the cache but still refills it below. Two calls that both find it empty
  // each enumerate, and the later result stays.
  if (!force_refresh) {
    if (auto c = cached()) co_return std::move(*c);
  }
  std::optional<std::vector<platform::FontInfo>> found;
  try {
    // The task on the pool gets its own copy of the function, so it does not reach into this
    // object from another thread.
    auto enumerate = enumerate_;
    found = co_await rt.run_blocking([enumerate] { return enumerate(); });
  } catch (const std::exception& e) {
    co_return Error{std::string("Failed to enumerate fonts: ") + e.what()};
  }
  if (!found) co_return std::vector<platform::FontInfo>{};  // not cached: the next call retries
  {
    // The lock is taken only after the last co_await: a coroutine may resume on another thread,
    // and a std::mutex must be released by the thread that locked it.
    std::lock_guard lock(mu_);
    cache_ = *found;
  }
  co_return std::move(*found);
}

// Returns a copy, so the caller can use the list without the lock while a refresh replaces the
// cached one.
std::optional<std::vector<platform::FontInfo>> FontCache::cached() const {
  std::lock_guard lock(mu_);
  return cache_;
}

records::Json fonts_to_value(const std::vector<platform::FontInfo>& fonts) {
  // Written once, in each record's key order.
  std::string text = "[";
  // The comma goes in front of each record but the first, so an empty list gives "[]".
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    if (i) text += ',';
    text += records::to_compact(fonts[i]);
  }
  text += ']';
  return records::raw_json(std::move(text));
}

}  // namespace brindlex::commands
