// The tab, source, aggregation and paging command bodies.

#include "commands/tab_commands.h"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_set>

#include "commands/record_answer.h"
#include "log_parser/multiline.h"
#include "log_parser/text_scan.h"
#include "log_store/window_records.h"
#include "records/record.h"
#include "runtime/named_logger.h"
#include "runtime/runtime.h"
#include "sources/file_tailer.h"
#include "sources/framing.h"
#include "sources/port_check.h"
#include "storage/held_files.h"
#include "storage/user_file.h"
#include "text/regex.h"
#include "text/unicode.h"

namespace brindlex::commands {

namespace {

using log_store::StoredPtr;
using tabs::TabContext;
using tabs::TabManager;

spdlog::logger& lib_log() {
  static const auto l = runtime::named_logger("brindlex_lib");
  return *l;
}

Result<Json> null_or(const Status& s) {
  if (!s) return Error{s.error()};
  return Json(nullptr);
}

Json texts(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

// Runs `f` on the manager while the tab-manager lock is held.
template <class F>
Result<Json> with_manager(ServerState& state, F&& f) {
  std::lock_guard lock(state.tab_manager->mu);
  if (!state.tab_manager->value) return Error{kNoTabManager};
  return f(*state.tab_manager->value);
}

// The tab's handle, found under the lock; the work on it happens outside.
Result<TabContext> find_tab(ServerState& state, const std::string& tab_id) {
  std::lock_guard lock(state.tab_manager->mu);
  if (!state.tab_manager->value) return Error{kNoTabManager};
  return state.tab_manager->value->get_tab(tab_id);
}

std::optional<query::FieldFilterMap> filter_map(
    const std::optional<std::vector<query::FieldFilterParam>>& params) {
  if (!params) return std::nullopt;
  return query::build_field_filters(*params);
}

Status emit_json(tabs::EventEmitter& events, std::string_view event, const Json& payload) {
  return events.emit(event, records::write_json(payload));
}

}  // namespace

spdlog::logger& tab_logger() {
  static const auto l = runtime::named_logger("brindlex_lib::commands::tab");
  return *l;
}

Result<TabManager> tab_manager(ServerState& state) {
  std::lock_guard lock(state.tab_manager->mu);
  if (!state.tab_manager->value) return Error{kNoTabManager};
  return *state.tab_manager->value;
}

// --- tabs ------------------------------------------------------------------------------

Json list_tabs(ServerState& state) {
  std::lock_guard lock(state.tab_manager->mu);
  if (!state.tab_manager->value) return Json::array();
  return texts(state.tab_manager->value->tab_order());
}

Result<Json> create_tab(ServerState& state, const std::string& tab_id,
                        std::optional<std::string> name, std::optional<std::uint64_t> max_logs) {
  return with_manager(state, [&](TabManager& m) {
    std::optional<std::size_t> limit;
    if (max_logs) limit = static_cast<std::size_t>(*max_logs);
    return null_or(m.create_tab(tab_id, std::move(name), limit));
  });
}

Result<Json> close_tab(ServerState& state, const std::string& tab_id) {
  return with_manager(state, [&](TabManager& m) { return null_or(m.close_tab(tab_id)); });
}

Result<Json> set_tab_name(ServerState& state, const std::string& tab_id, std::string name) {
  return with_manager(
      state, [&](TabManager& m) { return null_or(m.rename_tab(tab_id, std::move(name))); });
}

Result<Json> set_tab_order(ServerState& state, const std::vector<std::string>& order) {
  return with_manager(state, [&](TabManager& m) -> Result<Json> {
    m.set_order(order);
    return Json(nullptr);
  });
}

Result<Json> get_tab_logs(ServerState& state, const std::string& tab_id) {
  auto tab = find_tab(state, tab_id);
  if (!tab) return Error{tab.error()};
  const auto entries = tab->log_store().snapshot();
  if (auto refused = log_store::answer_too_large(log_store::entries_text_size(entries),
                                                 "read the tab in pages with query_logs_window."))
    return Error{*refused};
  return records::raw_json(log_store::entries_text(entries));
}

Result<Json> push_tab_window(ServerState& state, const std::string& tab_id) {
  auto tab = find_tab(state, tab_id);
  if (!tab) return Error{tab.error()};
  tab->emit_window();
  return Json(nullptr);
}

Status has_tab(ServerState& state, const std::string& tab_id) {
  auto tab = find_tab(state, tab_id);
  if (!tab) return Error{tab.error()};
  return ok_status();
}

Result<Json> query_tab_entries(ServerState& state, const std::string& tab_id,
                               const std::vector<std::string>& ids) {
  auto tab = find_tab(state, tab_id);
  if (!tab) return Error{tab.error()};
  // Each entry is answered once, however often it is named.
  std::vector<std::string> distinct;
  std::unordered_set<std::string_view> seen;
  for (const auto& id : ids) {
    if (id.size() > kMaxEntryIdBytes) return Error{"Invalid log id"};
    if (!seen.insert(id).second) continue;
    if (distinct.size() == kMaxQueriedIds)
      return Error{"Too many ids (at most " + std::to_string(kMaxQueriedIds) + ")"};
    distinct.push_back(id);
  }
  Json out = Json::array();
  for (auto& e : tab->entries_by_id(distinct)) {
    Json item = Json::object();
    item["id"] = e.id;
    item["position"] = e.position ? Json(*e.position) : Json(nullptr);
    item["entry"] = e.entry ? e.entry->with_id() : Json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

Result<Json> get_tab_stats(ServerState& state, const std::string& tab_id) {
  return with_manager(state, [&](TabManager& m) -> Result<Json> {
    auto stats = m.tab_stats(tab_id);
    if (!stats) return Error{stats.error()};
    return record_value(*stats);
  });
}

Result<Json> list_tab_sources(ServerState& state, const std::string& tab_id) {
  return with_manager(state, [&](TabManager& m) -> Result<Json> {
    auto list = m.tab_sources(tab_id);
    if (!list) return Error{list.error()};
    return records_array(*list);
  });
}

Result<Json> get_all_tab_sources(ServerState& state) {
  return with_manager(state,
                      [&](TabManager& m) -> Result<Json> { return records_array(m.tab_infos()); });
}

Result<Json> set_tab_query(ServerState& state, const std::string& tab_id,
                           std::optional<std::string> query,
                           std::optional<std::vector<query::FieldFilterParam>> filters) {
  auto map = filter_map(filters);
  return with_manager(state, [&](TabManager& m) {
    return null_or(m.set_query(tab_id, std::move(query), std::move(map)));
  });
}

Json check_query(const std::string& query) {
  const std::string normalised = query::normalise_query(query);
  auto note = query::query_note(normalised);
  if (!note) return Json(nullptr);
  // The note's lines and columns are those of the box: the blanks the
  // filter trims in front are put back when the grammar skips them too.
  const std::size_t lead = query.size() - text::trim_start(query).size();
  if (lead > 0 && query.find_first_not_of(" \t\r\n") == lead) {
    if (auto typed = query::query_note(query.substr(0, lead) + normalised)) return Json(*typed);
  }
  return Json(*note);
}

Json check_query(ServerState& state, const std::string& query,
                 const std::optional<std::string>& tab_id) {
  // A query not read as written first, in the columns of the text as typed.
  if (Json problem = check_query(query); !problem.is_null()) return problem;
  const std::string text = query::normalise_query(query);
  if (text.empty()) return Json(nullptr);
  auto parsed = query::parse_query(text);
  if (!parsed.ok()) return Json(parsed.error());
  if (!tab_id || !query::uses_patterns(*parsed)) return Json(nullptr);
  auto tab = find_tab(state, *tab_id);
  if (!tab) return Json(nullptr);
  const text::RegexLimitWatch watch;
  (void)tab->log_store().matching(text, "message", nullptr);
  if (watch.hits() == 0) return Json(nullptr);
  return Json(query::regex_limit_warning(watch.hits()));
}

Result<Json> reparse_tab_logs(ServerState& state, const std::string& tab_id) {
  auto tab = find_tab(state, tab_id);
  if (!tab) return Error{tab.error()};
  auto count = tab->reparse_logs();
  if (!count) return Error{count.error()};
  return Json(static_cast<std::uint64_t>(*count));
}

Result<Json> clear_tab_logs(ServerState& state, const std::string& tab_id, bool keep_pinned) {
  auto tab = find_tab(state, tab_id);
  if (!tab) return Error{tab.error()};
  return texts(tab->clear_logs(keep_pinned));
}

Result<Json> toggle_tab_pin(ServerState& state, const std::string& tab_id,
                            const std::string& log_id) {
  return with_manager(state, [&](TabManager& m) -> Result<Json> {
    auto tab = m.get_tab(tab_id);
    if (!tab) return Error{tab.error()};
    auto pinned = tab->log_store().toggle_pin_bounded(log_id);
    if (!pinned) return Error{pinned.error()};
    tab->refresh_stats();
    tab->emit_window();
    return Json(*pinned);
  });
}

Result<Json> clear_tab_pins(ServerState& state, const std::string& tab_id) {
  return with_manager(state, [&](TabManager& m) -> Result<Json> {
    auto tab = m.get_tab(tab_id);
    if (!tab) return Error{tab.error()};
    tab->log_store().clear_pins();
    tab->refresh_stats();
    tab->emit_window();
    return Json(nullptr);
  });
}

Result<Json> get_tab_pinned_ids(ServerState& state, const std::string& tab_id) {
  return with_manager(state, [&](TabManager& m) -> Result<Json> {
    auto ids = m.pinned_ids(tab_id);
    if (!ids) return Error{ids.error()};
    return texts(*ids);
  });
}

Result<Json> add_tab_marker(ServerState& state, const std::string& tab_id, std::string label,
                            std::optional<std::string> inserted_after_log_id,
                            std::optional<std::string> color) {
  return with_manager(state, [&](TabManager& m) -> Result<Json> {
    auto marker =
        m.add_marker(tab_id, std::move(label), std::move(inserted_after_log_id), std::move(color));
    if (!marker) return Error{marker.error()};
    return record_value(*marker);
  });
}

Result<Json> update_tab_marker(ServerState& state, const std::string& tab_id,
                               const std::string& marker_id, std::optional<std::string> label,
                               std::optional<std::string> color) {
  return with_manager(state, [&](TabManager& m) {
    return null_or(m.update_marker(tab_id, marker_id, std::move(label), std::move(color)));
  });
}

Result<Json> remove_tab_marker(ServerState& state, const std::string& tab_id,
                               const std::string& marker_id) {
  return with_manager(state, [&](TabManager& m) -> Result<Json> {
    auto tab = m.get_tab(tab_id);
    if (!tab) return Error{tab.error()};
    return null_or(tab->remove_marker(marker_id));
  });
}

Result<Json> list_tab_markers(ServerState& state, const std::string& tab_id) {
  return with_manager(state, [&](TabManager& m) -> Result<Json> {
    auto tab = m.get_tab(tab_id);
    if (!tab) return Error{tab.error()};
    return records_array(tab->list_markers());
  });
}

Result<Json> set_tab_viewport_guard(ServerState& state, const std::string& tab_id,
                                    const std::vector<std::string>& log_ids, bool paused) {
  return with_manager(
      state, [&](TabManager& m) { return null_or(m.set_viewport_guard(tab_id, log_ids, paused)); });
}

std::optional<std::string> piping_target_refusal(ServerState&, const std::string& path) {
  auto target = storage::file_identity(path);
  if (!target) return std::nullopt;  // a new file: no source reads it yet
  // The files the tailers hold open, whatever their names are now: the one
  // at each source's path and those rotated away from it.
  if (!storage::is_held(*target, storage::HeldFor::reading)) return std::nullopt;
  return "Cannot pipe logs into " + path +
         ": a tab reads that file, so every line would come back into it";
}

std::optional<std::string> file_source_refusal(ServerState&, const std::string& path) {
  auto source = storage::file_identity(path);
  if (!source) return std::nullopt;  // the source's own check says it is missing
  // The files the piping writers hold open, also under a name they were
  // renamed to since.
  if (!storage::is_held(*source, storage::HeldFor::writing)) return std::nullopt;
  return "Cannot read " + path +
         ": logs are piped into that file, so every line would come back into it";
}

Result<Json> set_tab_pipe_logs(ServerState& state, const std::string& tab_id, bool enabled,
                               std::optional<std::string> path) {
  // The file is opened without the tab-manager lock: other tab commands go
  // on meanwhile.
  auto manager = tab_manager(state);
  if (!manager) return Error{manager.error()};
  // Turning piping on needs a file; the tab's settings stay as they were.
  if (enabled && (!path || path->empty())) {
    if (!manager->has_tab(tab_id)) return Error{tabs::tab_not_found(tab_id)};
    return Error{"A file path is needed to turn on log piping"};
  }
  if (enabled) {
    if (auto refused = piping_target_refusal(state, *path)) return Error{*refused};
  }
  return null_or(manager->set_log_piping(tab_id, enabled, std::move(path)));
}

Result<Json> set_tab_pipeline(ServerState& state, const std::string& tab_id,
                              std::optional<records::LogPipeline> pipeline,
                              pipeline::ProcessorMap processors) {
  return with_manager(state, [&](TabManager& m) {
    return null_or(m.set_pipeline(tab_id, std::move(pipeline), std::move(processors)));
  });
}

Result<Json> set_tab_log_limit(ServerState& state, const std::string& tab_id, std::uint64_t limit) {
  return with_manager(state, [&](TabManager& m) -> Result<Json> {
    auto evicted = m.set_log_limit(tab_id, static_cast<std::size_t>(limit));
    if (!evicted) return Error{evicted.error()};
    return texts(*evicted);
  });
}


namespace {

// The backward scans of an import read this much at a time (as the import's
// own reads).
constexpr std::size_t kScanChunk = 1 << 20;

// Whether the file's part [begin, end) holds more than `keep` line ends,
// counted from its end back (so only as far back as that takes). A file
// that shrank meanwhile is taken as holding no more.
Result<bool> holds_more_lines(int fd, std::uint64_t begin, std::uint64_t end, std::size_t keep) {
  std::string chunk(kScanChunk, '\0');
  std::uint64_t pos = end;
  std::size_t ends = 0;
  while (pos > begin && ends <= keep) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, pos - begin));
    pos -= n;
    const ssize_t got = ::pread(fd, chunk.data(), n, static_cast<off_t>(pos));
    if (got < 0) return Error{storage::system_error_text(errno)};
    if (static_cast<std::size_t>(got) != n) return false;
    ends += static_cast<std::size_t>(std::count(chunk.data(), chunk.data() + n, '\n'));
  }
  return ends > keep;
}

// Where the newest `keep` entries of the file's part [begin, end) begin: the
// start of the line, read from the end backwards, that is the keep-th line
// holding more than blanks (with `starts`, the keep-th start line), or
// `begin` when the part holds no more than that. A line longer than the
// import's reads is not looked into: `begin` then (the part is read whole,
// as without this).
Result<std::uint64_t> newest_entries_start(int fd, std::uint64_t begin, std::uint64_t end,
                                           std::size_t keep, const log_parser::StartMatcher* starts) {
  // First only the line ends are counted, from the end back: a part that
  // holds no more lines than the tab keeps is read whole, without trying
  // each line (a file the tab keeps all of is only read twice).
  auto more = holds_more_lines(fd, begin, end, keep);
  if (!more.ok()) return Error{more.error()};
  if (!*more) return begin;
  std::string chunk(kScanChunk, '\0');
  constexpr std::size_t kChunk = kScanChunk;
  std::string line;  // the part of a line read so far, from its end
  std::size_t counted = 0;
  // A line counts as the framing that sends it has it: leading white space
  // kept (an indented line of a trace is no start line).
  std::string repaired;
  auto counts = [&](std::string_view text) {
    repaired.clear();
    const std::string_view line = sources::framed_line(text, repaired);
    if (line.empty()) return false;
    return !starts || starts->is_start(line);
  };
  std::uint64_t pos = end;
  while (pos > begin) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, pos - begin));
    pos -= n;
    const ssize_t got = ::pread(fd, chunk.data(), n, static_cast<off_t>(pos));
    if (got < 0) return Error{storage::system_error_text(errno)};
    if (static_cast<std::size_t>(got) != n) return begin;  // the file shrank: read it as it is
    const std::string_view part(chunk.data(), n);
    std::size_t right = n;  // part[0, right) is not looked at yet
    while (right > 0) {
      const std::size_t lf = part.rfind('\n', right - 1);
      if (lf == std::string_view::npos) break;
      // The line after this line end, with what `line` holds of it from
      // the chunk after this one.
      std::string_view text = part.substr(lf + 1, right - lf - 1);
      if (!line.empty()) {
        line.insert(0, text);
        text = line;
      }
      if (counts(text) && ++counted == keep) return pos + lf + 1;
      line.clear();
      right = lf;
    }
    // part[0, right) is the end of a line that began further back.
    if (line.size() + right > kChunk) return begin;
    line.insert(0, part.substr(0, right));
  }
  return begin;
}

// The most of a file an import reads: of a larger file (or part), only the
// whole lines among its newest this many bytes, as "Import newest" reads the
// newest part of a file too large for a file source's initial load (the same
// bound). A tab keeps its newest entries, which such a part holds unless they
// average over a kilobyte each at the largest entry limit.
constexpr std::uint64_t kMaxImportBytes = sources::kMaxInitialLoad;

// An import's file, open, and the part of it read: [begin, end), up to the
// size the file had when opened. `skip_partial`: the part starts inside a
// line, which is left out.
struct ImportPart {
  storage::UserFile file;
  std::uint64_t begin = 0, end = 0;
  bool skip_partial = false;
};

// Errors: the reason the file cannot be read.
Result<ImportPart> open_import(const std::string& path, std::optional<std::uint64_t> newest_bytes,
                               std::optional<std::uint64_t> end_at) {
  if (!newest_bytes || *newest_bytes > kMaxImportBytes) newest_bytes = kMaxImportBytes;
  auto file = storage::open_user_file(path);
  if (!file.ok()) return Error{file.error().reason};
  // A compressed file is not text: its bytes would only be U+FFFD.
  {
    char head[sources::kSignatureBytes];
    const ssize_t n = ::pread(file->fd(), head, sizeof head, 0);
    const auto c =
        sources::compression_of(std::string_view(head, n > 0 ? static_cast<std::size_t>(n) : 0));
    if (c && *c != sources::Compression::none)
      return Error{std::string("it is ") + sources::compression_name(*c) +
                   "-compressed; only plain-text files are read (decompress it first)"};
  }
  ImportPart part;
  const std::uint64_t size = static_cast<std::uint64_t>(std::max<off_t>(file->status().st_size, 0));
  part.end = end_at ? std::min(*end_at, size) : size;
  if (newest_bytes && part.end > *newest_bytes) {
    part.begin = part.end - *newest_bytes;
    char before = '\n';
    if (::pread(file->fd(), &before, 1, static_cast<off_t>(part.begin - 1)) != 1)
      return Error{storage::system_error_text(errno)};
    part.skip_partial = before != '\n';
  }
  part.file = std::move(*file);
  return part;
}

// The newest lines of the part that a tab keeping `keep` entries keeps
// whatever its multiline rule (each entry holds at least one line, so its
// last `keep` lines), read from the part's last block: the first `most`
// distinct ones among them, as framing sends them, in the file's order.
Result<std::vector<std::string>> newest_kept_lines(const ImportPart& part, std::size_t keep,
                                                   std::size_t most) {
  const std::uint64_t from = part.end - std::min<std::uint64_t>(kScanChunk, part.end - part.begin);
  std::string chunk(static_cast<std::size_t>(part.end - from), '\0');
  const ssize_t got = ::pread(part.file.fd(), chunk.data(), chunk.size(), static_cast<off_t>(from));
  if (got < 0) return Error{storage::system_error_text(errno)};
  chunk.resize(static_cast<std::size_t>(got));
  std::string_view rest(chunk);
  // A block that starts inside a line leaves that line out.
  if (from > part.begin || part.skip_partial) {
    const std::size_t lf = rest.find('\n');
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
  }
  // The lines as framing sends them (a line not valid UTF-8 repaired).
  std::vector<std::string> lines;
  sources::LineStats stats;
  (void)sources::take_lines(rest, 0, true, stats,
                            [&](std::string_view line, bool) { lines.emplace_back(line); });
  if (lines.size() > keep) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(keep));
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const std::string& line : lines) {
    if (out.size() >= most) break;
    if (!seen.insert(line).second) continue;
    out.push_back(line);
  }
  return out;
}

// The lines a tab that would detect its format from an import's first
// lines detects it from before the import instead, so that the import can
// start where the entries it keeps begin under the format's multiline rule:
// the newest lines it keeps (see newest_kept_lines). Empty when the tab
// would not detect, keeps every line of the part (then the import reads it
// all and detects from its first lines as it goes), or the file cannot be
// read (the import says why).
std::vector<std::string> import_detection_lines(ServerState& state, const std::string& tab_id,
                                                const std::string& path,
                                                std::optional<std::uint64_t> newest_bytes,
                                                std::optional<std::uint64_t> end_at) {
  auto manager = tab_manager(state);
  if (!manager) return {};
  auto tab = manager->get_tab(tab_id);
  if (!tab) return {};
  const std::size_t most = tab->import_detection_lines();
  const std::size_t keep = tab->log_store().max_logs();
  if (keep == 0 || most == 0) return {};
  auto part = open_import(path, newest_bytes, end_at);
  if (!part.ok()) return {};
  auto more = holds_more_lines(part->file.fd(), part->begin, part->end, keep);
  if (!more.ok() || !*more) return {};
  auto lines = newest_kept_lines(*part, keep, most);
  return lines.ok() ? std::move(*lines) : std::vector<std::string>{};
}

// An import being read, a block at a time: the part of the file still to
// read, and the start of a line that the last read did not end. Used by one
// thread at a time (each read on the blocking pool).
class ImportReader {
 public:
  // Opens the file and leaves out the lines before the newest entries the
  // tab keeps. Errors: the reason the file cannot be read.
  static Result<std::unique_ptr<ImportReader>> open(ServerState& state, const std::string& tab_id,
                                                    const std::string& path,
                                                    std::optional<std::uint64_t> newest_bytes,
                                                    std::optional<std::uint64_t> end_at);

  bool done() const { return done_; }

  // Reads the next block of the part and cuts its lines (as every reader
  // frames them: the line end and trailing white space go, a line longer
  // than the framing's bound is cut there, a line that is not UTF-8 is kept
  // with U+FFFD) into blocks of at most kBatch lines, each line a slice of
  // the bytes read where it can be. None when the block held no line end.
  Result<std::vector<std::shared_ptr<lines::LineBlock>>> next();

 private:
  static constexpr std::size_t kRead = 1 << 20;
  static constexpr std::size_t kBatch = 1024;

  explicit ImportReader(ImportPart part) : part_(std::move(part)) {}

  ImportPart part_;
  std::uint64_t left_ = 0;
  bool skip_partial_ = false;
  std::string carry_;         // a line the last read did not end
  std::size_t scanned_ = 0;   // of carry_: holds no line feed
  sources::LineStats stats_;  // the framing's counts (only logged)
  bool done_ = false;
};

Result<std::unique_ptr<ImportReader>> ImportReader::open(ServerState& state,
                                                         const std::string& tab_id,
                                                         const std::string& path,
                                                         std::optional<std::uint64_t> newest_bytes,
                                                         std::optional<std::uint64_t> end_at) {
  auto opened = open_import(path, newest_bytes, end_at);
  if (!opened.ok()) return Error{opened.error()};
  std::unique_ptr<ImportReader> reader(new ImportReader(std::move(*opened)));
  ImportPart& part = reader->part_;
  {
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(part.file.status().st_size, 0));
    const std::uint64_t whole = end_at ? std::min(*end_at, size) : size;
    if (part.end - part.begin < whole && (!newest_bytes || *newest_bytes > kMaxImportBytes))
      tab_logger().warn("Importing '{}' ({} bytes): only the lines of its newest {} bytes are read",
                        path, whole, kMaxImportBytes);
  }
  std::uint64_t begin = part.begin;
  bool skip_partial = part.skip_partial;
  // A tab keeps only its newest entries: the lines before them are not
  // read, and so not parsed only to be evicted (the tab ends as it would
  // after reading them all).
  if (auto m = tab_manager(state)) {
    auto t = m->get_tab(tab_id);
    const auto keep = t ? t->import_keep() : std::nullopt;
    std::optional<log_parser::StartMatcher> starts;
    if (keep && keep->rule) {
      auto compiled = log_parser::StartMatcher::compile(*keep->rule);
      if (compiled.ok()) starts.emplace(std::move(*compiled));
    }
    if (keep && keep->entries > 0) {
      auto from = newest_entries_start(part.file.fd(), begin, part.end, keep->entries,
                                       starts ? &*starts : nullptr);
      if (!from.ok()) return Error{from.error()};
      if (*from > begin) {
        begin = *from;
        skip_partial = false;
      }
    }
  }
  if (::lseek(part.file.fd(), static_cast<off_t>(begin), SEEK_SET) < 0)
    return Error{storage::system_error_text(errno)};
  reader->left_ = part.end - begin;
  reader->skip_partial_ = skip_partial;
  reader->done_ = reader->left_ == 0;
  return reader;
}

Result<std::vector<std::shared_ptr<lines::LineBlock>>> ImportReader::next() {
  std::vector<std::shared_ptr<lines::LineBlock>> blocks;
  if (done_) return blocks;
  // The bytes read follow the start of the line the last read left open, so
  // that a line is a slice of one buffer (the carried start is copied once).
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kRead, left_));
  auto buffer = std::make_shared<std::string>(carry_.size() + want, '\0');
  std::memcpy(buffer->data(), carry_.data(), carry_.size());
  auto n = storage::read_some(part_.file, buffer->data() + carry_.size(), want);
  if (!n.ok()) return Error{n.error().reason};
  left_ = *n == 0 ? 0 : left_ - *n;  // a file that shrank ends where it ends now
  buffer->resize(carry_.size() + *n);
  const bool at_end = left_ == 0;
  std::string_view data(*buffer);
  std::size_t scanned = scanned_;
  carry_.clear();
  scanned_ = 0;
  if (skip_partial_) {
    // The part starts inside a line, which is left out.
    const std::size_t lf = data.find('\n');
    if (lf == std::string_view::npos) {
      done_ = at_end;
      return blocks;
    }
    skip_partial_ = false;
    data.remove_prefix(lf + 1);
    scanned = 0;
  }

  std::shared_ptr<lines::LineBlock> block;
  // Lines of `block` kept in its own bytes: their index and place there
  // (made views once the block is complete, as the bytes may still move).
  struct OwnLine {
    std::size_t index, at, size;
  };
  std::vector<OwnLine> own_lines;
  auto finish = [&] {
    if (!block) return;
    for (const OwnLine& o : own_lines)
      block->lines[o.index] = std::string_view(block->own).substr(o.at, o.size);
    own_lines.clear();
    blocks.push_back(std::move(block));
    block.reset();
  };
  const std::size_t cut =
      sources::take_lines(data, scanned, at_end, stats_, [&](std::string_view line, bool in_data) {
        if (!block) {
          block = std::make_shared<lines::LineBlock>();
          block->read = buffer;
          block->lines.reserve(kBatch);
        }
        if (in_data) {
          block->lines.push_back(line);
        } else {
          own_lines.push_back({block->lines.size(), block->own.size(), line.size()});
          block->own += line;
          block->lines.emplace_back();
        }
        if (block->lines.size() == kBatch) finish();
      });
  finish();
  if (cut < data.size()) {
    carry_.assign(data.substr(cut));
    // What is left holds no line feed (the cut looked at all of it).
    scanned_ = carry_.size();
  }
  done_ = at_end;
  return blocks;
}

// How often an import waiting for room in its tab's queue looks whether the
// tab was closed or the program is ending meanwhile.
constexpr auto kImportWaitCheck = std::chrono::milliseconds(20);

}  // namespace

boost::asio::awaitable<Result<Json>> import_file(ServerState& state,
                                                 boost::asio::any_io_executor blocking,
                                                 std::string tab_id, std::string path,
                                                 std::optional<std::uint64_t> newest_bytes,
                                                 std::optional<std::uint64_t> end_at) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The pool's results must be default-constructible. The tasks are named
  // before they are awaited (this compiler mishandles temporaries that live
  // across a suspension).
  auto sampling = runtime::run_blocking(blocking, [&] {
    return std::optional(import_detection_lines(state, tab_id, path, newest_bytes, end_at));
  });
  auto lines = co_await std::move(sampling);
  if (lines && !lines->empty()) {
    std::optional<tabs::TabContext> tab;
    if (auto manager = tab_manager(state)) {
      if (auto t = manager->get_tab(tab_id)) tab.emplace(std::move(*t));
    }
    if (tab) {
      auto detecting = tab->detect_import_format(*lines);
      co_await std::move(detecting);
    }
  }

  auto failed = [&](const std::string& why) -> Result<Json> {
    return Error{"Failed to read file '" + path + "': " + why};
  };
  auto opening = runtime::run_blocking(blocking, [&] {
    return std::optional(ImportReader::open(state, tab_id, path, newest_bytes, end_at));
  });
  auto opened = co_await std::move(opening);
  if (!opened->ok()) co_return failed(opened->error());
  const std::unique_ptr<ImportReader> reader = std::move(**opened);

  // The file is read on the blocking pool a block at a time, and its lines
  // wait for room in the tab's queue here, on the runtime: no thread of the
  // pool is held while the tab takes them (its parsing and a detection of
  // its format need the pool too), so any number of imports go on at once.
  // The tab is looked up with the first line (a file without one answers 0
  // whatever the tab); a tab closed meanwhile, or the program asked to end,
  // ends the import at once.
  std::optional<TabManager> manager;
  std::optional<TabContext> tab;
  std::optional<tabs::TabSender> sender;
  std::uint64_t count = 0;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!reader->done()) {
    auto reading = runtime::run_blocking(blocking, [&] { return std::optional(reader->next()); });
    auto blocks = co_await std::move(reading);
    if (!blocks->ok()) co_return failed(blocks->error());
    for (auto& block : **blocks) {
      if (!manager) {
        auto m = tab_manager(state);
        if (!m) co_return Error{m.error()};
        manager.emplace(std::move(*m));
        auto t = manager->get_tab(tab_id);
        if (!t) co_return Error{t.error()};
        tab.emplace(std::move(*t));
        sender.emplace(tab->sender());
      }
      while (!sender->has_room() && !tab->closed() && !manager->stop_requested()) {
        timer.expires_after(kImportWaitCheck);
        auto room = sender->room();
        auto tick = timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        auto either = std::move(room) || std::move(tick);
        (void)co_await std::move(either);
      }
      if (manager->stop_requested())
        co_return Error{"The import was stopped: the program is ending"};
      const std::size_t n = block->lines.size();
      tabs::TabLogMessage message{std::nullopt, lines::LogEntry::raw({}), std::move(block)};
      if (tab->closed() || !sender->send(std::move(message)))
        co_return Error{"Failed to push log to tab " + tab_id + ": sending on a closed channel"};
      count += n;
    }
  }
  if (count == 0) co_return Json(0);
  tab_logger().info("Imported {} lines from '{}' into tab {}", count, path, tab_id);
  co_return Json(count);
}

// --- sources ---------------------------------------------------------------------------

Result<Json> add_tab_source(ServerState& state, tabs::EventEmitter& events,
                            const std::string& tab_id, const sources::LogSourceType& source) {
  auto manager = tab_manager(state);
  if (!manager) return Error{manager.error()};
  if (source.kind == sources::LogSourceType::Kind::File) {
    if (auto refused = file_source_refusal(state, source.path)) return Error{*refused};
  }
  auto info = manager->subscribe(tab_id, source);
  if (!info) return Error{info.error()};
  (void)emit_json(events, "source-changed", Json(tab_id));
  return record_value(*info);
}

Result<Json> remove_tab_source(ServerState& state, tabs::EventEmitter& events,
                               const std::string& tab_id, const sources::LogSourceType& source) {
  return with_manager(state, [&](TabManager& m) -> Result<Json> {
    if (auto s = m.unsubscribe(tab_id, source); !s) return Error{s.error()};
    (void)emit_json(events, "source-changed", Json(tab_id));
    return Json(nullptr);
  });
}

Result<Json> restart_listeners(ServerState& state, const boost::asio::any_io_executor& ex,
                               tabs::EventEmitter& events, std::uint16_t tcp_port,
                               std::uint16_t udp_port, std::optional<std::string> log_file_path) {
  std::lock_guard serial(*state.restart_mu);
  state.log_store->clear(true);
  {
    std::lock_guard lk(state.aggregated_fields->mu);
    state.aggregated_fields->value.clear();
  }
  (void)events.emit("fields-aggregated", records::to_compact(log_store::FieldsAggregated{}));
  {
    std::lock_guard lk(state.tcp_port->mu);
    state.tcp_port->value = tcp_port;
  }
  {
    std::lock_guard lk(state.udp_port->mu);
    state.udp_port->value = udp_port;
  }
  {
    std::lock_guard lk(state.log_file->mu);
    state.log_file->value = log_file_path;
  }
  std::optional<LogSender> sender;
  {
    std::lock_guard lk(state.sender->mu);
    sender = state.sender->value;
  }
  if (!sender) return Error{"No sender available"};

  std::optional<std::pair<sources::ListenerHandle, sources::ListenerHandle>> old;
  {
    std::lock_guard lk(state.listeners->mu);
    old.swap(state.listeners->value);
  }
  if (old) {
    // Clients connected to the old TCP listener keep delivering.
    old->first.stop_accepting();
    old->second.stop_accepting();
  }
  // A port that cannot be bound is logged; the command still answers null
  // and no listener pair is kept.
  auto started = sources::start_default_listeners(ex, *sender, tcp_port, udp_port);
  if (started) {
    std::lock_guard lk(state.listeners->mu);
    state.listeners->value = std::move(*started);
  } else {
    tab_logger().error("Failed to start the default listeners: {}", started.error());
  }

  std::optional<sources::FileSourceHandle> old_file;
  {
    std::lock_guard lk(state.file_source->mu);
    old_file.swap(state.file_source->value);
  }
  if (old_file) sources::stop_file_source(std::move(*old_file));
  if (log_file_path) {
    if (auto refused = file_source_refusal(state, *log_file_path)) {
      tab_logger().warn("{}", *refused);
      return Json(nullptr);
    }
    auto tailer = sources::start_file_source(ex, *sender, *log_file_path, false);
    if (tailer) {
      std::lock_guard lk(state.file_source->mu);
      state.file_source->value = std::move(*tailer);
    } else {
      tab_logger().warn("File not found: {} ({})", *log_file_path, tailer.error());
    }
  }
  return Json(nullptr);
}

Json check_port_available(std::uint16_t port, std::optional<std::string> protocol,
                          std::optional<std::string> bind_address) {
  const std::string bind = bind_address ? *bind_address : std::string(sources::kLoopback);
  std::optional<std::string_view> proto;
  if (protocol) proto = *protocol;
  return Json(sources::is_port_available(bind, port, proto));
}

// --- aggregation -----------------------------------------------------------------------

Json aggregate_fields(ServerState& state, std::optional<std::string> tab_id,
                      std::optional<std::string> query, const std::string& message_field,
                      std::optional<std::vector<query::FieldFilterParam>> filters) {
  auto map = filter_map(filters);
  if (map && map->empty()) map.reset();
  const bool has_query = query && !query->empty();
  const bool plain = !has_query && !map;

  // The tab, when there is one; every failure falls back to the app store.
  std::optional<TabContext> tab;
  if (tab_id) {
    std::lock_guard lock(state.tab_manager->mu);
    if (state.tab_manager->value) {
      if (auto t = state.tab_manager->value->get_tab(*tab_id); t) tab = std::move(*t);
    }
  }
  if (tab && plain) {
    auto cached = tab->aggregated_fields();
    if (!cached.empty()) return log_store::aggregated_to_value(cached);
  }

  const log_store::LogStore& store = tab ? tab->log_store() : *state.log_store;
  const log_store::HiddenFields hidden = tab ? tab->hidden_fields() : log_store::HiddenFields{};
  auto result = store.aggregate(hidden, message_field, has_query ? *query : std::string(),
                                map ? &*map : nullptr);

  // Only plain results are kept: a filtered view never becomes what a plain
  // request answers.
  if (plain) {
    if (tab) {
      tab->set_aggregated_fields(result);
    } else if (!tab_id) {
      {
        std::lock_guard lk(state.aggregated_fields->mu);
        state.aggregated_fields->value = result;
      }
      std::lock_guard lk(state.last_aggregation->mu);
      state.last_aggregation->value = std::chrono::steady_clock::now();
    }
  }
  return log_store::aggregated_to_value(result);
}

Result<Json> set_hidden_fields(ServerState& state, tabs::EventEmitter& events,
                               const std::string& tab_id, const std::vector<std::string>& fields) {
  log_store::HiddenFields set(fields.begin(), fields.end());
  std::optional<TabContext> tab;
  {
    std::lock_guard lock(state.tab_manager->mu);
    if (!state.tab_manager->value) return Error{"Tab manager not initialized"};
    auto t = state.tab_manager->value->get_tab(tab_id);
    if (!t) return Error{t.error()};
    tab = std::move(*t);
  }
  tab->set_hidden_fields(set);
  auto result = tab->log_store().aggregate(set, "message");
  tab->set_aggregated_fields(result);
  log_store::FieldsAggregated event{tab_id, std::move(result)};
  (void)events.emit("fields-aggregated", records::to_compact(event));
  return Json(nullptr);
}

Json get_aggregated_fields(ServerState& state) {
  std::lock_guard lock(state.aggregated_fields->mu);
  return log_store::aggregated_to_value(state.aggregated_fields->value);
}

Json set_aggregation_interval(ServerState& state, std::uint64_t seconds) {
  // Clamped to a century so the clock's tick count cannot overflow.
  constexpr std::uint64_t kMax = 100ULL * 365 * 24 * 3600;
  state.aggregation_interval->set(std::chrono::seconds(std::min(seconds, kMax)));
  return Json(nullptr);
}

Json clear_logs(ServerState& state, tabs::EventEmitter& events) {
  state.log_store->clear(true);
  {
    std::lock_guard lock(state.aggregated_fields->mu);
    state.aggregated_fields->value.clear();
  }
  (void)events.emit("fields-aggregated", records::to_compact(log_store::FieldsAggregated{}));
  return Json(nullptr);
}

// --- paging ----------------------------------------------------------------------------

Result<Json> query_logs_window(ServerState& state, const WindowRequest& r) {
  const std::string message_field = r.message_field.value_or("message");
  std::size_t limit = 200;
  if (r.limit) limit = static_cast<std::size_t>(std::max<std::uint64_t>(*r.limit, 1));
  const auto direction =
      r.direction ? log_store::parse_direction(*r.direction) : log_store::WindowDirection::Latest;
  auto map = filter_map(r.field_filters);
  const bool has_filters = map && !map->empty();
  const std::string query = query::normalise_query(r.query.value_or(std::string()));
  const bool filtered = !query.empty() || has_filters;
  const query::FieldFilterMap* filters = map ? &*map : nullptr;

  // Searches that stopped at a regex limit make the answer say that matches
  // may be missing.
  const text::RegexLimitWatch watch;
  auto answer = [&watch](const log_store::LogWindow& w) -> Result<Json> {
    std::string text = log_store::window_text(w);
    if (watch.hits() > 0 && !text.empty() && text.back() == '}') {
      text.pop_back();
      text += ",\"warning\":";
      records::append_json(text, Json(query::regex_limit_warning(watch.hits())));
      text += '}';
    }
    return records::raw_json(std::move(text));
  };
  auto filter_app_store = [&]() {
    auto entries = state.log_store->matching(query, message_field, filters).entries;
    return log_store::window_over_stored(entries, r.anchor_id, direction, limit);
  };

  if (!r.tab_id) {
    if (!filtered) return answer(state.log_store->window(r.anchor_id, direction, limit));
    return answer(filter_app_store());
  }

  std::optional<TabContext> tab;
  std::string lookup_error;
  {
    std::lock_guard lock(state.tab_manager->mu);
    if (!state.tab_manager->value) {
      if (!filtered) return answer(state.log_store->window(r.anchor_id, direction, limit));
      return answer(filter_app_store());
    }
    auto t = state.tab_manager->value->get_tab(*r.tab_id);
    if (t) {
      tab = std::move(*t);
    } else {
      lookup_error = t.error();
    }
  }
  if (!filtered) {
    if (!tab) return Error{"failed to get tab window: " + lookup_error};
    return answer(tab->log_store().window(r.anchor_id, direction, limit));
  }
  if (tab)
    return answer(
        tab->filtered_window(query, message_field, filters, r.anchor_id, direction, limit));
  lib_log().warn("filtered_window fallback for tab {}: {}", *r.tab_id, lookup_error);
  return answer(filter_app_store());
}

}  // namespace brindlex::commands
