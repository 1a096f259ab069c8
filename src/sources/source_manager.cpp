#include "sources/source_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <variant>

#include "runtime/task.h"
#include "sources/listener_state.h"
#include "sources/log.h"
#include "sources/port_check.h"
#include "storage/user_file.h"

namespace brindlex::sources {

namespace asio = boost::asio;
using lines::TabLogMessage;

namespace {

// Which subscriber holds a source back: the one whose queue the
// multiplexer waited for room in for at least kHeld of the last kPeriod (a
// steady pace: a slow pipeline), or of the period under way, or is waiting
// for now and has been for kHeld (a stalled tab). A burst that fills every
// queue for a moment names nobody.
class HoldWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kPeriod = std::chrono::seconds(1);
  static constexpr Clock::duration kHeld = kPeriod / 4;

  void waiting(const std::string& tab, Clock::time_point now) {
    std::lock_guard lk(mu_);
    roll(now);
    tab_ = tab;
    since_ = began_ = now;
  }
  void done(Clock::time_point now) {
    std::lock_guard lk(mu_);
    roll(now);
    if (tab_) waited_[*tab_] += now - since_;
    tab_.reset();
  }
  std::optional<std::string> holder(Clock::time_point now) {
    std::lock_guard lk(mu_);
    roll(now);
    if (tab_ && now - began_ >= kHeld) return tab_;
    for (const auto& [tab, d] : waited_) {
      const Clock::duration so_far = d + (tab_ == tab ? now - since_ : Clock::duration{});
      if (so_far >= kHeld) return tab;
    }
    return last_;
  }

 private:
  // Ends the periods that are over (under mu_).
  void roll(Clock::time_point now) {
    if (start_ == Clock::time_point{}) start_ = now;
    while (now - start_ >= kPeriod) {
      const Clock::time_point end = start_ + kPeriod;
      if (tab_ && since_ < end) {
        waited_[*tab_] += end - since_;
        since_ = end;
      }
      last_.reset();
      Clock::duration most{};
      for (const auto& [tab, d] : waited_) {
        if (d >= kHeld && d > most) {
          most = d;
          last_ = tab;
        }
      }
      waited_.clear();
      start_ = end;
    }
  }

  std::mutex mu_;
  Clock::time_point start_{};                      // of the period under way
  std::map<std::string, Clock::duration> waited_;  // in it, up to since_
  std::optional<std::string> last_;                // held the source back in the last period
  std::optional<std::string> tab_;                 // waited for now
  Clock::time_point began_{};                      // when that wait began
  Clock::time_point since_{};                      // counted up to here
};

// A line number of the source's queue that no line reaches: a joining tab
// takes none of them until its catch-up says where it joins.
constexpr std::uint64_t kNotYet = std::numeric_limits<std::uint64_t>::max();

// A tab that joined a running file source that loads existing content: it
// gets that content by itself (a catch-up), then the source's lines from
// the `from`-th of its queue on (counted from 0).
struct Joining {
  std::uint64_t generation = 0;  // which subscription of the tab this is
  std::uint64_t from = kNotYet;
};

struct Subscribers {
  std::mutex mu;
  std::map<std::string, TabSender> tabs;   // guarded by mu
  std::map<std::string, Joining> joining;  // guarded by mu; tabs of `tabs` only
  std::uint64_t generations = 0;           // guarded by mu
  HoldWatch hold;
};

constexpr std::size_t kBatch = 1024;
// A batch stops at about this much text, or at a queue's share of the pace
// when that is less, so a tab's queue holds at most one batch (one line when
// lines are long) more than its share.
constexpr std::size_t kBatchBytes = 1024 * 1024;

// Copies every entry of the source queue, labelled with the source key, to
// each subscriber; ends once the queue has no sender left. The next batch is
// taken only once every subscriber's queue is under its pace again, so a tab
// that cannot keep up holds the source's readers back instead of letting its
// queue grow.
asio::awaitable<void> multiplexer_task(EntryReceiver rx, std::string key, std::string type,
                                       std::shared_ptr<Subscribers> subs) {
  logs::manager().info("SourceManager: Multiplexer task started for {}", type);
  std::vector<std::pair<std::string, TabSender>> tabs;
  // Drops a subscriber whose queue has lost its receiver (unless the tab has
  // subscribed again since with a new queue). A tab that closes goes this
  // way while its source runs on for the others: an ordinary end, said once
  // at debug level.
  auto drop = [&](const std::string& id) {
    {
      std::lock_guard lk(subs->mu);
      auto it = subs->tabs.find(id);
      if (it == subs->tabs.end() || !it->second.is_closed()) return;
      subs->tabs.erase(it);
      subs->joining.erase(id);
    }
    logs::manager().debug(
        "SourceManager: Failed to send to tab {}: sending on a closed channel; dropping the "
        "subscriber",
        id);
  };
  // Lines taken from the source's queue before this batch.
  std::uint64_t received = 0;
  std::vector<std::uint64_t> from;  // per tab: the first line of the queue it takes
  for (;;) {
    std::vector<lines::LogEntry> batch =
        co_await rx.recv_many(kBatch, std::min(kBatchBytes, queue_pace()->each()));
    if (batch.empty()) break;
    const std::uint64_t first = received;
    received += batch.size();
    tabs.clear();
    from.clear();
    {
      std::lock_guard lk(subs->mu);
      for (const auto& [id, tx] : subs->tabs) {
        auto j = subs->joining.find(id);
        const std::uint64_t start = j == subs->joining.end() ? 0 : j->second.from;
        // A tab that joins past this batch takes none of it.
        if (start >= received) continue;
        tabs.emplace_back(id, tx);
        from.push_back(start);
      }
    }
    // Each subscriber gets the whole batch in one send (the last one the
    // entries themselves, the others copies), so a tab's queue is locked
    // and its reader woken once per batch rather than once per line; a tab
    // that joined within the batch gets its part from where it joined.
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      const bool last = i + 1 == tabs.size();
      const std::size_t skip = from[i] > first ? static_cast<std::size_t>(from[i] - first) : 0;
      std::vector<TabLogMessage> messages;
      messages.reserve(batch.size() - skip);
      for (std::size_t e = skip; e < batch.size(); ++e)
        messages.push_back(TabLogMessage{key, last ? std::move(batch[e]) : batch[e], nullptr});
      if (!tabs[i].second.send_many(messages)) drop(tabs[i].first);
    }
    for (auto& [id, tx] : tabs) {
      if (tx.has_room()) continue;
      subs->hold.waiting(id, HoldWatch::Clock::now());
      const bool open = co_await tx.room();
      subs->hold.done(HoldWatch::Clock::now());
      if (!open) drop(id);
    }
    tabs.clear();
  }
  logs::manager().warn("SourceManager: Multiplexer task: channel disconnected for {}", type);
  logs::manager().info("SourceManager: Multiplexer task stopped for {}", type);
}

// The initial load of a file source: each block goes to every subscriber in
// one send, labelled with the source key like the multiplexer's lines. A tab
// that joined meanwhile gets the content by its own catch-up instead.
InitialLoadSink initial_load_sink(std::shared_ptr<Subscribers> subs, std::string key) {
  InitialLoadSink sink;
  sink.send = [subs, key](std::shared_ptr<const lines::LineBlock> block) {
    std::lock_guard lk(subs->mu);
    for (auto it = subs->tabs.begin(); it != subs->tabs.end();) {
      if (subs->joining.count(it->first) ||
          it->second.send(TabLogMessage{key, lines::LogEntry::raw({}), block})) {
        ++it;
        continue;
      }
      logs::manager().debug(
          "SourceManager: Failed to send to tab {}: sending on a closed channel; dropping the "
          "subscriber",
          it->first);
      it = subs->tabs.erase(it);
    }
    return !subs->tabs.empty();
  };
  sink.backlog = [subs] {
    std::lock_guard lk(subs->mu);
    std::size_t most = 0;
    for (const auto& [id, tx] : subs->tabs) most = std::max(most, tx.queued());
    return most;
  };
  return sink;
}

// Why the file at `path` cannot be read now, as the source's status says
// it; none when it opens as a regular file. Looks only: nothing is logged.
std::optional<std::string> unreadable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "File does not exist: " + path;
    return "Failed to open file " + path + ": " + storage::system_error_text(errno);
  }
  // Only a regular file is opened to look: opening a named pipe, even
  // without waiting, would release a writer that waits for a reader.
  if (S_ISDIR(st.st_mode)) return "Failed to open file " + path + ": Is a directory";
  if (!S_ISREG(st.st_mode)) return "Failed to open file " + path + ": not a regular file";
  auto opened = storage::open_user_file(path);
  if (!opened.ok()) return "Failed to open file " + path + ": " + opened.error().reason;
  return std::nullopt;
}

// A file source whose file could not be read when it was added: why, and
// its tailer once the file can be read. Guarded by `mu`.
struct FileWait {
  std::mutex mu;
  std::string reason;  // empty once the tailer runs
  std::optional<FileSourceHandle> tailer;
  std::optional<InitialLoadSkipped> skipped;
  bool stopped = false;
  runtime::TaskHandle<> task;  // the waiter
};

// Tries the file again every poll period until it can be read, then starts
// its tailer: from the file's start, since all it holds was written after
// the source began (as a file that replaces a rotated one is read). The
// reason is kept current and logged when it changes. Ends when the source
// stops; its sender goes with it.
asio::awaitable<void> wait_for_file(std::shared_ptr<FileWait> wait, asio::any_io_executor ex,
                                    EntrySender tx, LogSourceType source, std::string key,
                                    std::shared_ptr<Subscribers> subs, TailerOptions options) {
  const auto clock = options.clock ? options.clock : runtime::real_clock();
  for (;;) {
    co_await clock->sleep(options.poll);
    {
      std::lock_guard lk(wait->mu);
      if (wait->stopped) co_return;
    }
    auto reason = unreadable(source.path);
    if (!reason) {
      auto started =
          start_file_source(ex, tx, source.path, true, options, initial_load_sink(subs, key));
      if (started.ok()) {
        std::lock_guard lk(wait->mu);
        if (wait->stopped) {
          stop_file_source(*started);
          co_return;
        }
        if (source.load_existing && started->skipped_size)
          wait->skipped = InitialLoadSkipped{*started->skipped_size, started->limit};
        wait->tailer = std::move(*started);
        wait->reason.clear();
        logs::manager().info("SourceManager: {} can be read now; reading it from its start",
                             source.path);
        co_return;
      }
      reason = started.error();
    }
    std::lock_guard lk(wait->mu);
    if (*reason != wait->reason) {
      logs::manager().error("SourceManager: {}; trying again until it can be read", *reason);
      wait->reason = std::move(*reason);
    }
  }
}

// The catch-up of tab `tab` joining a running file source (its subscription
// `generation`): the blocks go to that tab alone, and where it joins the
// source's queue is set once they are sent. A tab that left (or subscribed
// anew) meanwhile gets nothing more of it.
CatchUp catch_up_for(std::shared_ptr<Subscribers> subs, std::string key, std::string tab,
                     std::uint64_t generation) {
  auto current = [subs, tab, generation]() -> TabSender* {
    auto j = subs->joining.find(tab);
    if (j == subs->joining.end() || j->second.generation != generation) return nullptr;
    auto it = subs->tabs.find(tab);
    return it == subs->tabs.end() ? nullptr : &it->second;
  };
  CatchUp c;
  c.sink.send = [subs, key, current](std::shared_ptr<const lines::LineBlock> block) {
    std::lock_guard lk(subs->mu);
    TabSender* tx = current();
    return tx && tx->send(TabLogMessage{key, lines::LogEntry::raw({}), block});
  };
  c.sink.backlog = [subs, current]() -> std::size_t {
    std::lock_guard lk(subs->mu);
    TabSender* tx = current();
    return tx ? tx->queued() : 0;
  };
  c.joined = [subs, tab, current](std::uint64_t from) {
    std::lock_guard lk(subs->mu);
    if (current()) subs->joining[tab].from = from;
  };
  return c;
}

// A tailer's report as the source's row shows it.
void file_report(const TailReport& r, SourceInfo& out) {
  auto events = [](std::uint64_t count, std::int64_t last_ms) -> std::optional<FileEvents> {
    if (count == 0) return std::nullopt;
    return FileEvents{count, records::Timestamp::from_unix_millis(last_ms)};
  };
  out.rotated = events(r.rotations.load(), r.last_rotation_ms.load());
  out.truncated = events(r.truncations.load(), r.last_truncation_ms.load());
  const auto c = static_cast<Compression>(r.compressed.load());
  if (c != Compression::none) out.compressed = compression_name(c);
  if (r.piped_into.load())
    out.status = SourceStatus::error(
        "Not read: logs are piped into the file now at this path, so every line would come back "
        "into it");
}

}  // namespace

struct SourceManager::Managed {
  std::string id;
  LogSourceType source_type;
  SourceStatus status;
  std::shared_ptr<Subscribers> subscribers;
  std::variant<ListenerHandle, FileSourceHandle> running;
  // A file source whose file could not be read when it was added (then
  // `running` holds no tailer of its own).
  std::shared_ptr<FileWait> waiting;
  runtime::TaskHandle<> multiplexer;
  std::optional<InitialLoadSkipped> initial_load_skipped;

  SourceInfo info(std::uint64_t count) const {
    SourceInfo out;
    out.id = id;
    out.source_type = source_type;
    out.status = status;
    out.subscriber_count = count;
    out.initial_load_skipped = initial_load_skipped;
    // Said of a shared source only: one tab alone holding back its own
    // source is the ordinary back-pressure of a fast sender.
    if (count >= 2) out.held_back_by = subscribers->hold.holder(HoldWatch::Clock::now());
    if (waiting) {
      std::lock_guard lk(waiting->mu);
      if (!waiting->reason.empty()) out.status = SourceStatus::error(waiting->reason);
      out.initial_load_skipped = waiting->skipped;
      if (waiting->tailer && waiting->tailer->report) file_report(*waiting->tailer->report, out);
    } else if (const auto* l = std::get_if<ListenerHandle>(&running)) {
      if (const std::uint64_t dropped = l->stats().datagrams_dropped.load(); dropped > 0)
        out.datagrams_dropped = dropped;
      out.requests_refused = l->requests_refused();
    } else if (const auto& report = std::get<FileSourceHandle>(running).report) {
      file_report(*report, out);
    }
    return out;
  }
  void stop() {
    if (waiting) {
      std::lock_guard lk(waiting->mu);
      waiting->stopped = true;
      if (waiting->tailer) stop_file_source(*waiting->tailer);
      waiting->task.abort();
    } else if (auto* l = std::get_if<ListenerHandle>(&running)) {
      l->stop();
    } else {
      stop_file_source(std::get<FileSourceHandle>(running));
    }
  }
};

const std::shared_ptr<runtime::SharedPace>& queue_pace() {
  static const auto pace =
      std::make_shared<runtime::SharedPace>(kAllQueuesBytes, kQueueFloorBytes, lines::kQueueBytes);
  return pace;
}

std::pair<EntrySender, EntryReceiver> source_queue() {
  return runtime::UnboundedChannel<lines::LogEntry>::create_paced(
      lines::kQueueEntries, queue_pace(),
      [](const lines::LogEntry& e) { return lines::queued_size(e); });
}

std::pair<TabSender, runtime::Receiver<TabLogMessage>> tab_queue() {
  return runtime::UnboundedChannel<TabLogMessage>::create_paced(
      lines::kQueueEntries, queue_pace(),
      [](const TabLogMessage& m) { return lines::queued_size(m); });
}

std::size_t held_for_tabs() {
  return queue_pace()->held() + detail::process_held().load(std::memory_order_relaxed);
}

SourceManager::SourceManager(asio::any_io_executor ex, SourceManagerOptions options)
    : ex_(std::move(ex)), options_(std::move(options)) {}

SourceManager::~SourceManager() = default;

std::string SourceManager::next_source_id() {
  std::lock_guard lk(counter_mu_);
  return "source_" + std::to_string(counter_++);
}

Result<SourceInfo> SourceManager::add_source(const LogSourceType& source, const std::string& tab_id,
                                             TabSender sender) {
  const std::string type = describe(source);
  auto join = [&]() -> std::optional<SourceInfo> {
    std::lock_guard lk(mu_);
    auto it = sources_.find(source);
    if (it == sources_.end()) return std::nullopt;
    logs::manager().debug("SourceManager: Source {} already exists, adding subscriber: {}", type,
                          tab_id);
    Subscribers& subs = *it->second->subscribers;
    std::lock_guard slk(subs.mu);
    const bool new_tab = subs.tabs.count(tab_id) == 0;
    subs.tabs.insert_or_assign(tab_id, sender);
    // A tab new to a running source that loads existing content asked for
    // that content too: it gets it from the tailer before the source's lines.
    // A source still waiting for its file has no content yet (the tailer
    // reads the file from its start once it can); once its waiter started
    // the tailer, that tailer serves the catch-up.
    const auto* file = std::get_if<FileSourceHandle>(&it->second->running);
    std::unique_lock<std::mutex> wait_lock;
    if (const auto& waiting = it->second->waiting) {
      wait_lock = std::unique_lock(waiting->mu);
      file = waiting->tailer ? &*waiting->tailer : nullptr;
    }
    if (new_tab && file && source.load_existing) {
      const std::uint64_t generation = ++subs.generations;
      subs.joining[tab_id] = Joining{generation, kNotYet};
      catch_up(*file,
               catch_up_for(it->second->subscribers, source_key(source), tab_id, generation));
    }
    if (wait_lock.owns_lock()) wait_lock.unlock();  // info() takes it again
    return it->second->info(subs.tabs.size());
  };
  if (auto joined = join()) return *joined;

  // Creation is serialised: two overlapping adds of one new source end with one
  // source and both tabs subscribed.
  std::lock_guard create(create_mu_);
  if (auto joined = join()) return *joined;

  logs::manager().info("SourceManager: Creating new source {}", type);
  const std::string id = next_source_id();
  auto [tx, rx] = source_queue();
  // The first subscriber is there before the source starts: a file's
  // initial load goes straight to it.
  auto subs = std::make_shared<Subscribers>();
  subs->tabs.emplace(tab_id, std::move(sender));

  std::variant<ListenerHandle, FileSourceHandle> running;
  std::optional<InitialLoadSkipped> skipped;
  std::shared_ptr<FileWait> waiting;
  if (source.is_listener()) {
    wait_for_released_port(source);
    const char* label = kind_label(source.kind);
    logs::manager().info("SourceManager: Checking if {} {}:{} is available", label,
                         source.bind_address, source.port);
    if (!is_port_available(source.bind_address, source.port, kind_tag(source.kind))) {
      const std::string msg =
          std::string(label) + " port " + std::to_string(source.port) + " is already in use";
      logs::manager().error("SourceManager: {}", msg);
      return Error{msg};
    }
    logs::manager().info("SourceManager: Starting {} listener on {}:{}", label, source.bind_address,
                         source.port);
    Result<ListenerHandle> started = Error{""};
    switch (source.kind) {
      case LogSourceType::Kind::Tcp:
        started = start_tcp_listener(ex_, std::move(tx), source.port, source.bind_address,
                                     options_.listeners);
        break;
      case LogSourceType::Kind::Udp:
        started = start_udp_listener(ex_, std::move(tx), source.port, source.bind_address,
                                     options_.listeners);
        break;
      default:
        started = start_http_listener(ex_, std::move(tx), source.port, source.bind_address,
                                      options_.listeners);
        break;
    }
    if (!started.ok()) {
      logs::manager().error("SourceManager: {}", started.error());
      return Error{started.error()};
    }
    running = *started;
  } else {
    // A file that cannot be read (not there yet, not readable, a directory)
    // makes a source all the same: its status says why, and it is tried
    // again until it can be read.
    logs::manager().info("SourceManager: Checking if file exists: {}", source.path);
    // What names no file of a log (a named pipe, a device) is refused at
    // once: it does not become one by waiting.
    if (struct stat st {}; ::stat(source.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
                           !S_ISDIR(st.st_mode)) {
      const std::string msg = "Failed to open file " + source.path + ": not a regular file";
      logs::manager().error("SourceManager: {}", msg);
      return Error{msg};
    }
    std::optional<std::string> reason = unreadable(source.path);
    if (!reason) {
      logs::manager().info("SourceManager: Starting file tailer for {} (load_existing: {})",
                           source.path, source.load_existing);
      auto started = start_file_source(ex_, tx, source.path, source.load_existing, options_.tailer,
                                       initial_load_sink(subs, source_key(source)));
      if (started.ok()) {
        if (started->skipped_size)
          skipped = InitialLoadSkipped{*started->skipped_size, started->limit};
        running = *started;
      } else if (!(reason = unreadable(source.path))) {
        // A file that opens but is refused as a log (a kernel pseudo file,
        // one the program's piping writes into) is refused for good.
        logs::manager().error("SourceManager: {}", started.error());
        return Error{started.error()};
      }
    }
    if (reason) {
      logs::manager().error("SourceManager: {}; trying again until it can be read", *reason);
      running = FileSourceHandle{};  // none: the waiter starts the tailer
      waiting = std::make_shared<FileWait>();
      waiting->reason = *reason;
      waiting->task = runtime::spawn(ex_, wait_for_file(waiting, ex_, std::move(tx), source,
                                                        source_key(source), subs, options_.tailer));
    }
  }

  auto managed = std::make_shared<Managed>();
  managed->id = id;
  managed->source_type = source;
  managed->status = SourceStatus::active();
  managed->subscribers = subs;
  managed->running = std::move(running);
  managed->waiting = std::move(waiting);
  managed->initial_load_skipped = skipped;
  managed->multiplexer =
      runtime::spawn(ex_, multiplexer_task(std::move(rx), source_key(source), type, subs));
  {
    std::lock_guard lk(mu_);
    sources_.emplace(source, managed);
    logs::manager().info("SourceManager: Source {} created successfully", id);
  }
  return managed->info(1);
}

void SourceManager::unsubscribe(const LogSourceType& source, const std::string& tab_id) {
  const std::string type = describe(source);
  std::shared_ptr<Managed> stopping;
  {
    std::lock_guard lk(mu_);
    auto it = sources_.find(source);
    if (it == sources_.end()) {
      logs::manager().debug(
          "SourceManager: Source {} not found during unsubscribe (already removed or never "
          "created)",
          type);
      return;
    }
    logs::manager().info("SourceManager: Removing subscriber {} from {}", tab_id, type);
    std::size_t left;
    {
      std::lock_guard slk(it->second->subscribers->mu);
      it->second->subscribers->tabs.erase(tab_id);
      it->second->subscribers->joining.erase(tab_id);
      left = it->second->subscribers->tabs.size();
    }
    if (left > 0) return;
    logs::manager().info("SourceManager: No subscribers left for {}, stopping source", type);
    stopping = it->second;
    sources_.erase(it);
    stopping->stop();
    if (auto* l = std::get_if<ListenerHandle>(&stopping->running)) {
      std::lock_guard rlk(releasing_mu_);
      releasing_.push_back({stopping->source_type, *l});
    }
  }
  logs::manager().info("SourceManager: Source {} stopped and removed", type);
}

void SourceManager::wait_for_released_port(const LogSourceType& source) {
  // A listener stopped a moment ago may still hold its socket: its task
  // closes it on the executor. Adding the same port again right away (the
  // front end restarts a source that way) waits for that, briefly.
  const bool datagram = source.kind == LogSourceType::Kind::Udp;
  std::vector<ListenerHandle> pending;
  {
    std::lock_guard lk(releasing_mu_);
    std::erase_if(releasing_, [](const Releasing& r) {
      return r.handle.wait_ended(std::chrono::milliseconds(0));
    });
    for (const auto& r : releasing_) {
      const bool same_family = (r.source.kind == LogSourceType::Kind::Udp) == datagram;
      if (same_family && r.source.port == source.port) pending.push_back(r.handle);
    }
  }
  for (const auto& h : pending) {
    if (!h.wait_ended(kReleaseWait))
      logs::manager().warn("SourceManager: port {} is still held by a stopped listener",
                           source.port);
  }
}

std::vector<SourceInfo> SourceManager::list_sources(const std::string& tab_id) const {
  std::vector<SourceInfo> out;
  std::lock_guard lk(mu_);
  for (const auto& [type, m] : sources_) {
    std::lock_guard slk(m->subscribers->mu);
    if (m->subscribers->tabs.count(tab_id) > 0) out.push_back(m->info(m->subscribers->tabs.size()));
  }
  // Oldest source first ("source_2" before "source_10").
  auto number = [](const SourceInfo& s) { return std::strtoull(s.id.c_str() + 7, nullptr, 10); };
  std::sort(out.begin(), out.end(),
            [&](const SourceInfo& a, const SourceInfo& b) { return number(a) < number(b); });
  return out;
}

std::optional<std::uint16_t> SourceManager::bound_port(const LogSourceType& source) const {
  std::lock_guard lk(mu_);
  auto it = sources_.find(source);
  if (it == sources_.end()) return std::nullopt;
  if (auto* l = std::get_if<ListenerHandle>(&it->second->running)) return l->port();
  return std::nullopt;
}

}  // namespace brindlex::sources
