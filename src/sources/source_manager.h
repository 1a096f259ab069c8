#pragma once
// The source manager: lets several tabs share one running log source.
//
//   SourceManager sources(rt.executor());
//   auto info = sources.add_source(LogSourceType::tcp(9000), "tab-1", tab_sender);
//   sources.add_source(LogSourceType::tcp(9000), "tab-2", other_sender);  // joins
//   sources.unsubscribe(LogSourceType::tcp(9000), "tab-1");
//   sources.unsubscribe(LogSourceType::tcp(9000), "tab-2");   // stops the listener
//
// The first tab that asks for a source creates it (port or file check, then the
// listener or tailer, which binds or opens before the source is registered)
// and a multiplexer task that copies each entry, labelled with the source key,
// to every subscribed tab, taking the next batch only once each tab's queue
// is under its pace again (a slow tab holds the source's readers back, and
// the source's SourceInfo names it while it does: HoldWatch in the .cpp).
// Sources are keyed by their whole LogSourceType. A tab that joins a running
// file source that loads existing content gets that content too (the
// tailer's catch-up), then the source's lines from where it read to.
// Stopping a listener closes its accepted connections too. A subscriber whose
// queue has lost its receiver is dropped after one log line.
//
// Thread rules: every member may be called from any thread, including runtime
// workers (nothing here waits on a task). Lock order: the source map, then one
// source's subscribers; creation of new sources is serialised on its own lock,
// taken before the map.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lines/log_entry.h"
#include "records/result.h"
#include "runtime/channel.h"
#include "sources/file_tailer.h"
#include "sources/listeners.h"
#include "sources/source_records.h"

namespace brindlex::sources {

using TabSender = runtime::UnboundedSender<lines::TabLogMessage>;

// Every queue between readers and tabs (each source's and each tab's)
// shares kAllQueuesBytes: while there are few, each holds up to kQueueBytes
// (lines/log_entry.h); many tabs split it, each holding at least
// kQueueFloorBytes, so however many tabs listen to a flooded source their
// queues together hold about kAllQueuesBytes.
inline constexpr std::size_t kAllQueuesBytes = std::size_t{64} << 20;
inline constexpr std::size_t kQueueFloorBytes = std::size_t{256} << 10;
const std::shared_ptr<runtime::SharedPace>& queue_pace();

// A source's queue and a tab's queue, paced at kQueueEntries items and their
// share of queue_pace().
std::pair<EntrySender, EntryReceiver> source_queue();
std::pair<TabSender, runtime::Receiver<lines::TabLogMessage>> tab_queue();

// What the sources hold on the way to the tabs now, in bytes: the lines in
// those queues, the partial lines of TCP connections and the request bodies
// of HTTP ones.
std::size_t held_for_tabs();

struct SourceManagerOptions {
  ListenerOptions listeners;
  TailerOptions tailer;
};

class SourceManager {
 public:
  explicit SourceManager(boost::asio::any_io_executor ex, SourceManagerOptions options = {});
  ~SourceManager();
  SourceManager(const SourceManager&) = delete;
  SourceManager& operator=(const SourceManager&) = delete;

  static std::string source_key(const LogSourceType& source) { return sources::source_key(source); }
  // "source_{n}", n counting from 1; a number is spent even when the add fails.
  std::string next_source_id();

  // Subscribes `tab_id` (replacing a sender it already had there), creating
  // the source when no tab has it. Errors: "{TCP|UDP|HTTP} port {port} is
  // already in use" or the listener's bind error. A file that cannot be read
  // is no error: the source's status is the error "File does not exist:
  // {path}" or "Failed to open file {path}: {reason}" ("Is a directory",
  // "Permission denied") while the file is tried again every poll period,
  // and once it can be read it is read from its start.
  Result<SourceInfo> add_source(const LogSourceType& source, const std::string& tab_id,
                                TabSender sender);
  // Always succeeds; the last subscriber's leaving stops the source.
  void unsubscribe(const LogSourceType& source, const std::string& tab_id);
  // The sources `tab_id` subscribes to (no defined order).
  std::vector<SourceInfo> list_sources(const std::string& tab_id) const;

  // The port a listener source actually bound (its own port unless that was 0).
  std::optional<std::uint16_t> bound_port(const LogSourceType& source) const;

 private:
  struct Managed;
  struct Releasing {
    LogSourceType source;
    ListenerHandle handle;
  };
  static constexpr std::chrono::milliseconds kReleaseWait{2000};
  void wait_for_released_port(const LogSourceType& source);
  // Listeners stopped here whose sockets may not be closed yet.
  std::mutex releasing_mu_;
  std::vector<Releasing> releasing_;
  boost::asio::any_io_executor ex_;
  SourceManagerOptions options_;
  std::mutex create_mu_;
  mutable std::mutex mu_;
  std::unordered_map<LogSourceType, std::shared_ptr<Managed>, LogSourceTypeHash> sources_;
  std::mutex counter_mu_;
  std::uint32_t counter_ = 1;
};

}  // namespace brindlex::sources
