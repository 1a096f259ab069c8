// The command rows of tabs, their sources, the app-level store, field
// aggregation and paging. Bodies that work through a whole store run on the
// blocking pool; the others answer on the runtime worker that took the call.

#include "app/app.h"
#include "app/blocking.h"
#include "commands/tab_commands.h"
#include "records/descriptor.h"
#include "records/library.h"
#include "tabs/push_stats.h"
#include "tabs/window_range.h"

namespace brindlex::app {

using commands::Args;
using platform::IpcRequest;
using records::Json;
using Reply = boost::asio::awaitable<Result<Json>>;

namespace {

using Text = records::StringK;
// Every argument that names a file or folder.
using Path = records::PathK;
using Bool = records::BoolK;
using U16 = records::UIntK<std::uint16_t>;
using U64 = records::UIntK<std::uint64_t>;
using Texts = records::ListK<records::StringK>;
using Filters = records::ListK<records::RecK<query::FieldFilterParam>>;
using Source = records::TaggedK<sources::LogSourceType>;
using Pipeline = records::RecK<records::LogPipeline>;

// Gives plain JSON the reply's type. A pool lambda that returns it is deduced as Result<Json>,
// which is what the row then awaits and returns.
Result<Json> ok_json(Json v) {
  return v;
}

}  // namespace

// Pool rows share one shape: read the arguments into locals, take references to the long-lived
// parts of the context, then await a lambda that captures all of these by reference. The locals
// live in the coroutine's frame, so the task must be awaited in the same row; returning earlier
// would leave the lambda with dangling references.
void add_tab_commands(CommandTable& t) {
  namespace cmd = commands;

  // Tabs.
  t["list_tabs"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    co_return cmd::list_tabs(c.server);
  };
  t["create_tab"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    // A missing name or limit is passed on as an empty optional, and create_tab settles what that
    // means.
    auto name = a.optional<Text>("name");
    auto max_logs = a.optional<U64>("maxLogs");
    co_return cmd::create_tab(c.server, tab_id, std::move(name), max_logs);
  };
  t["close_tab"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto closed = cmd::close_tab(c.server, tab_id);
    // What the pages keep for the tab goes only once the close has succeeded; after a failed close
    // the tab's streams stay as they were.
    if (closed.ok()) c.pages.drop_tab(tab_id);
    co_return closed;
  };
  t["set_tab_name"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto name = a.required<Text>("name");
    co_return cmd::set_tab_name(c.server, tab_id, std::move(name));
  };
  t["set_tab_order"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto order = a.required<Texts>("order");
    co_return cmd::set_tab_order(c.server, order);
  };
  t["get_tab_logs"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto& server = c.server;
    auto task = on_pool(c.rt, [&] { return cmd::get_tab_logs(server, tab_id); });
    co_return co_await std::move(task);
  };
  t["get_tab_stats"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    co_return cmd::get_tab_stats(c.server, tab_id);
  };
  // A page that could not apply a window delta asks for the whole window:
  // the tab's next push to this window's streams is whole, and it is sent now.
  t["resend_tab_window"] = [](AppContext& c, const IpcRequest& req, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    // The mark comes before the push. The other way round, the push could still go out as a delta,
    // which is what the page could not apply.
    c.pages.resend(req.window_label, tab_id);
    auto& server = c.server;
    auto task = on_pool(c.rt, [&] { return cmd::push_tab_window(server, tab_id); });
    co_return co_await std::move(task);
  };
  // A page that holds a range of the tab's window (a ranged event stream)
  // moves it: the tab's next push to this window's ranged streams is cut by
  // the request, and it is sent now.
  t["set_tab_window_range"] = [](AppContext& c, const IpcRequest& req, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    // Only a tab that exists gets a request kept for it on the streams.
    if (auto known = cmd::has_tab(c.server, tab_id); !known.ok()) co_return Error{known.error()};
    tabs::RangeAsk ask;
    // A missing mode means tail. Tail has no branch of its own below: it passes through the chain
    // and leaves ask.at at the default of RangeAsk.
    const std::string at = a.optional<Text>("at").value_or("tail");
    if (at == "position") {
      ask.at = tabs::RangeAsk::At::Position;
      // Required in this mode alone; the other modes never read it.
      ask.position = a.required<records::USizeK>("position");
    } else if (at == "anchor") {
      ask.at = tabs::RangeAsk::At::Anchor;
      auto anchor = a.required<Text>("anchorId");
      // The anchor is kept as the sequence number found in the entry id, not as text. A text
      // without one ends the row here, before any request is stored.
      auto seq = tabs::id_sequence(anchor);
      if (!seq)
        co_return Error{commands::invalid_arg_text("set_tab_window_range", "anchorId",
                                                   "not an entry id")};
      ask.anchor_seq = *seq;
      // Signed, so the page can shift the range to either side of the anchor; 0 when missing.
      ask.offset = a.optional<records::IntK<std::int64_t>>("offset").value_or(0);
    } else if (at == "keep") {
      // Keep needs no place of its own, but the sides, follow, rangeId and track below are still
      // read and replace the former ones in the request.
      ask.at = tabs::RangeAsk::At::Keep;
    } else if (at != "tail") {
      // An unknown mode is refused before set_range, so the request stored earlier for this tab
      // stays in force.
      co_return Error{commands::invalid_arg_text("set_tab_window_range", "at",
                                                 "expected tail, position, anchor or keep")};
    }
    // A page holds a few thousand entries around what it shows; a larger
    // request is cut to what one event should carry.
    constexpr std::uint64_t kMaxSide = 50'000;
    // Each side is capped by itself: before=200000 becomes 50000, before=300 stays 300, and a
    // missing one takes kDefaultRangeSide. Both sides together can thus ask for up to 100000
    // entries.
    ask.before = std::min(a.optional<U64>("before").value_or(tabs::kDefaultRangeSide), kMaxSide);
    ask.after = std::min(a.optional<U64>("after").value_or(tabs::kDefaultRangeSide), kMaxSide);
    // Without an explicit value, only tail follows, whether it was named or came from the default
    // above. A page can still send follow=false with tail, or follow=true with another mode.
    ask.follow = a.optional<Bool>("follow").value_or(at == "tail");
    ask.range_id = a.optional<U64>("rangeId").value_or(0);
    // The page's expanded entries: a few, so a long list is cut; a text
    // longer than any entry id names no entry and is left out.
    ask.track = a.optional<Texts>("track").value_or(std::vector<std::string>{});
    // Overlong ids are removed before the list is cut, so they take no places from real ones: of
    // 1200 ids with 300 overlong, all 900 others are kept. Cutting first would have dropped the
    // last 200 unseen. An id of exactly kMaxEntryIdBytes stays.
    std::erase_if(ask.track, [](const std::string& id) { return id.size() > cmd::kMaxEntryIdBytes; });
    // Keeps the first 1000 in the order the page sent them.
    if (ask.track.size() > 1000) ask.track.resize(1000);
    // Stored under the calling window's label, so another window showing the same tab keeps its
    // own range. It has to be in place before the push below, which is to be cut by it.
    c.pages.set_range(req.window_label, tab_id, ask);
    auto& server = c.server;
    auto task = on_pool(c.rt, [&] { return cmd::push_tab_window(server, tab_id); });
    co_return co_await std::move(task);
  };
  // A page on a paced stream (`GET /events?ranges=1&acks=1`) took the tab's
  // last push: when newer pushes were held back meanwhile, the tab's window
  // as it is now is sent.
  t["ack_tab_window"] = [](AppContext& c, const IpcRequest& req, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    // False means that no newer push was held back, so there is nothing to send and the row
    // answers null without going to the pool.
    if (!c.pages.ack(req.window_label, tab_id)) co_return Json(nullptr);
    auto& server = c.server;
    auto task = on_pool(c.rt, [&] { return cmd::push_tab_window(server, tab_id); });
    auto pushed = co_await std::move(task);
    // The tab may have closed since: nothing is due then.
    (void)pushed;
    // Null in either case: the acknowledgement itself was taken, whatever became of the push.
    co_return Json(nullptr);
  };
  // Entries by id, with their positions in the tab's last pushed window
  // (for a page that holds only a range of it).
  t["query_tab_entries"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto ids = a.required<Texts>("ids");
    auto& server = c.server;
    // Reading entries (megabytes each, maybe) and writing them is pool work.
    auto task = on_pool(c.rt, [&] { return cmd::query_tab_entries(server, tab_id, ids); });
    co_return co_await std::move(task);
  };
  // Counters of the window pushes since the start (benchmarks, diagnostics).
  t["get_window_push_stats"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    // Each counter is loaded separately while pushes may be running, so one answer can mix values
    // from slightly different moments. Don't rely on exact sums between them.
    const auto& s = tabs::push_stats();
    Json out = Json::object();
    out["pushes"] = s.pushes.load();
    // Nanoseconds to whole microseconds, rounded down: 1999 ns reads as 1, and anything under 1000
    // ns as 0.
    out["buildMicros"] = s.build_ns.load() / 1000;
    out["maxBuildMicros"] = s.max_build_ns.load() / 1000;
    out["wireBytes"] = s.wire_bytes.load();
    out["wholeSent"] = s.whole_sent.load();
    out["deltasSent"] = s.deltas_sent.load();
    out["heldBack"] = s.held_back.load();
    // This count and the next are asked of the bridge and the pages, not read from the push
    // counters.
    out["streams"] = c.bridge.stream_count();
    out["rangedTabs"] = c.pages.ranged_tab_count();
    co_return out;
  };
  t["list_tab_sources"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    co_return cmd::list_tab_sources(c.server, tab_id);
  };
  t["get_all_tab_sources"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    co_return cmd::get_all_tab_sources(c.server);
  };
  t["set_tab_query"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto query = a.optional<Text>("query");
    auto filters = a.optional<Filters>("fieldFilters");
    auto& server = c.server;
    // Setting a query filters the whole store for the pushed window.
    auto task = on_pool(c.rt, [&] {
      // The moves empty the row's own locals through the captured references, so nothing after the
      // await may read query or filters, and the body must run only once.
      return cmd::set_tab_query(server, tab_id, std::move(query), std::move(filters));
    });
    co_return co_await std::move(task);
  };
  t["check_query"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto query = a.required<Text>("query");
    auto tab_id = a.optional<Text>("tabId");
    // Without a tab there is no store to scan, so this form answers right on the worker.
    if (!tab_id) co_return cmd::check_query(query);
    // Checked against the tab's entries: a scan of its store.
    auto& server = c.server;
    auto task = on_pool(c.rt, [&] { return cmd::check_query(server, query, tab_id); });
    co_return co_await std::move(task);
  };
  t["reparse_tab_logs"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto& server = c.server;
    auto task = on_pool(c.rt, [&] { return cmd::reparse_tab_logs(server, tab_id); });
    co_return co_await std::move(task);
  };
  t["clear_tab_logs"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    // Required, with no default: the caller must say whether pinned entries survive the clear.
    auto keep = a.required<Bool>("keepPinned");
    auto& server = c.server;
    auto task = on_pool(c.rt, [&] { return cmd::clear_tab_logs(server, tab_id, keep); });
    co_return co_await std::move(task);
  };
  t["toggle_tab_pin"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto log_id = a.required<Text>("logId");
    co_return cmd::toggle_tab_pin(c.server, tab_id, log_id);
  };
  t["clear_tab_pins"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    co_return cmd::clear_tab_pins(c.server, tab_id);
  };
  t["get_tab_pinned_ids"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    co_return cmd::get_tab_pinned_ids(c.server, tab_id);
  };
  t["add_tab_marker"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto label = a.required<Text>("label");
    // Both optional arguments go on as they came; an absent one is an empty optional, not an empty
    // text.
    auto after = a.optional<Text>("insertedAfterLogId");
    auto color = a.optional<Text>("color");
    co_return cmd::add_tab_marker(c.server, tab_id, std::move(label), std::move(after),
                                  std::move(color));
  };
  t["update_tab_marker"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto marker_id = a.required<Text>("markerId");
    // An absent label or color reaches the command as an empty optional, so it can be told apart
    // from a text that was sent empty.
    auto label = a.optional<Text>("label");
    auto color = a.optional<Text>("color");
    co_return cmd::update_tab_marker(c.server, tab_id, marker_id, std::move(label),
                                     std::move(color));
  };
  t["remove_tab_marker"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto marker_id = a.required<Text>("markerId");
    co_return cmd::remove_tab_marker(c.server, tab_id, marker_id);
  };
  t["list_tab_markers"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    co_return cmd::list_tab_markers(c.server, tab_id);
  };
  t["set_tab_viewport_guard"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto ids = a.required<Texts>("logIds");
    auto paused = a.required<Bool>("paused");
    co_return cmd::set_tab_viewport_guard(c.server, tab_id, ids, paused);
  };
  t["set_tab_pipe_logs"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto enabled = a.required<Bool>("enabled");
    auto path = a.optional<Path>("path");
    // The path is checked only when piping is being turned on with a path given. Turning it off
    // skips the check, and turning it on without a path leaves the decision to set_tab_pipe_logs.
    // The refusal text comes back ready to show, and nothing has changed by then.
    if (enabled && path) {
      if (auto refused = refused_path(c, *path, "Cannot pipe logs into")) co_return Error{*refused};
    }
    co_return cmd::set_tab_pipe_logs(c.server, tab_id, enabled, std::move(path));
  };
  t["set_tab_pipeline"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto pipeline = a.optional<Pipeline>("pipeline");
    std::optional<std::string> pattern;
    // Copied out for the log line below; the pipeline itself is moved away at the end of the row.
    if (pipeline && pipeline->multiline_rule) pattern = pipeline->multiline_rule->start_pattern;
    // The pattern is logged as JSON text, which escapes quotes, backslashes and control characters
    // and so keeps the log entry on one line: the pattern ^\d+ shows as Some("^\\d+"), and no rule
    // shows as None.
    std::string pattern_text = "None";
    if (pattern) pattern_text = "Some(" + records::write_json(Json(*pattern)) + ")";
    // Written before the move further down, while pipeline still holds its value. Whether there is
    // a multiline rule is read off the copied pattern, which is set exactly when the rule exists.
    commands::tab_logger().info(
        "set_tab_pipeline: tab_id={}, has_pipeline={}, has_multiline_rule={}, "
        "multiline_pattern={}",
        tab_id, pipeline.has_value(), pattern.has_value(), pattern_text);
    pipeline::ProcessorMap processors;
    // With no pipeline, or one without steps, the map stays empty and the store is not asked.
    if (pipeline && !pipeline->steps.empty()) {
      std::vector<records::Uuid> ids;
      // One id per step, in step order; a processor used by two steps is listed twice.
      for (const auto& step : pipeline->steps) ids.push_back(step.processor_id);
      // The processors are looked up here because set_tab_pipeline is called as a plain function
      // and cannot await the store. It works with the set fetched at this moment.
      processors = co_await c.parser.processor_store->processors_by_id(std::move(ids));
    }
    // Both are handed over for good; this must stay the last use of pipeline and processors.
    co_return cmd::set_tab_pipeline(c.server, tab_id, std::move(pipeline), std::move(processors));
  };
  t["set_tab_log_limit"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto limit = a.required<U64>("limit");
    co_return cmd::set_tab_log_limit(c.server, tab_id, limit);
  };
  t["import_file_content"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto path = a.required<Path>("path");
    auto newest_bytes = a.optional<U64>("newestBytes");
    auto end_at = a.optional<U64>("endAt");
    // No on_pool here: import_file is given the pool's executor and returns something to await
    // itself. It still has to be awaited in this row, as tab_id and path are locals of it.
    auto task = cmd::import_file(c.server, c.rt.blocking_pool().get_executor(), tab_id, path,
                                 newest_bytes, end_at);
    co_return co_await std::move(task);
  };

  // Sources.
  t["add_tab_source"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    // The source is described in full, in the same tagged form that remove_tab_source reads,
    // rather than by an id.
    auto source = a.required<Source>("sourceType");
    auto& server = c.server;
    auto& events = c.pages;
    // Starting a source binds sockets or reads a file: not on a worker.
    auto task = on_pool(c.rt, [&] { return cmd::add_tab_source(server, events, tab_id, source); });
    co_return co_await std::move(task);
  };
  t["remove_tab_source"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto source = a.required<Source>("sourceType");
    // Unlike adding a source, removing one runs on the worker that took the call.
    co_return cmd::remove_tab_source(c.server, c.pages, tab_id, source);
  };
  t["restart_listeners"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tcp = a.required<U16>("tcpPort");
    auto udp = a.required<U16>("udpPort");
    auto file = a.optional<Path>("logFilePath");
    auto& server = c.server;
    auto& events = c.pages;
    // The body runs on a pool thread, so the runtime's executor is fetched here and passed in
    // beside the pages.
    auto ex = c.rt.executor();
    auto task = on_pool(c.rt, [&] {
      return cmd::restart_listeners(server, ex, events, tcp, udp, std::move(file));
    });
    co_return co_await std::move(task);
  };
  t["check_port_available"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto port = a.required<U16>("port");
    auto protocol = a.optional<Text>("protocol");
    auto bind = a.optional<Text>("bindAddress");
    auto task = on_pool(c.rt, [&] {
      // The check yields JSON without an error case of its own; ok_json gives the lambda the
      // reply's type.
      return ok_json(cmd::check_port_available(port, std::move(protocol), std::move(bind)));
    });
    co_return co_await std::move(task);
  };

  // Aggregation and the app-level store.
  t["aggregate_fields"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.optional<Text>("tabId");
    auto query = a.optional<Text>("query");
    // The one argument this row insists on; tab, query and filters may each be missing and then go
    // on as empty optionals.
    auto message_field = a.required<Text>("messageField");
    auto filters = a.optional<Filters>("fieldFilters");
    auto& server = c.server;
    auto task = on_pool(c.rt, [&] {
      return ok_json(cmd::aggregate_fields(server, std::move(tab_id), std::move(query),
                                           message_field, std::move(filters)));
    });
    co_return co_await std::move(task);
  };
  t["set_hidden_fields"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto fields = a.required<Texts>("fields");
    auto& server = c.server;
    // The pages are passed along with the server, as this command is given both to work with.
    auto& events = c.pages;
    auto task =
        on_pool(c.rt, [&] { return cmd::set_hidden_fields(server, events, tab_id, fields); });
    co_return co_await std::move(task);
  };
  t["get_aggregated_fields"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    co_return cmd::get_aggregated_fields(c.server);
  };
  t["set_aggregation_interval"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    // Passed on as sent; this row sets no bounds of its own.
    auto seconds = a.required<U64>("seconds");
    co_return cmd::set_aggregation_interval(c.server, seconds);
  };
  t["clear_logs"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    co_return cmd::clear_logs(c.server, c.pages);
  };

  // Paging.
  t["query_logs_window"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    // Every field is optional here, so a call with no arguments is accepted too. What a missing
    // anchor, direction or limit means is settled in query_logs_window. The body refers to r in
    // this frame, so r must outlive the task.
    cmd::WindowRequest r;
    r.tab_id = a.optional<Text>("tabId");
    r.query = a.optional<Text>("query");
    r.message_field = a.optional<Text>("messageField");
    r.field_filters = a.optional<Filters>("fieldFilters");
    r.anchor_id = a.optional<Text>("anchorId");
    r.direction = a.optional<Text>("direction");
    r.limit = a.optional<U64>("limit");
    auto& server = c.server;
    auto task = on_pool(c.rt, [&] { return cmd::query_logs_window(server, r); });
    co_return co_await std::move(task);
  };
}

}  // namespace brindlex::app
