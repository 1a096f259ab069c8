// The library entry: stores, state, bridge, set-up, start-up tasks, and the
// wait for the stop signal.

#include "app/app.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/cli.h"
#include "app/config.h"
#include "app/desktop.h"
#include "app/shutdown.h"
#include "commands/auto_detect.h"
#include "http/http_client.h"
#include "log_store/window_records.h"
#include "platform/assets.h"
#include "platform/directories.h"
#include "platform/frontend_files.h"
#include "platform/last_port.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/process_limits.h"
#include "platform/restart.h"
#include "platform/single_instance.h"
#include "platform/windows.h"
#include "records/record.h"
#include "settings/settings.h"
#include "sources/source_manager.h"
#include "storage/library.h"
#include "storage/temporary_file.h"
#include "storage/write_gate.h"
#include "tabs/listener.h"

namespace brindlex::app {

namespace {

// How long the program may take to end once asked to.
constexpr std::chrono::seconds kShutdownLimit{5};
// How long a stop waits, at most, for the calls being answered (a long
// command told to stop ends within a second) before the bridge closes.
constexpr std::chrono::milliseconds kAnswersOnStop{1000};

spdlog::logger& log() {
  return platform::logger(platform::kAppTarget);
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// Says once, in the log and to the page, that an unreadable file was kept
// aside and what starts in its place.
void report_set_aside(const storage::SetAsideFile& kept, const std::string& instead,
                      std::vector<std::string>& notices) {
  log().warn("{} could not be read and was kept as {}; {}: {}", kept.from.string(),
             kept.to.string(), instead, kept.why);
  notices.push_back(kept.from.filename().string() + " could not be read and was kept as " +
                    kept.to.string() + "; " + instead + ".");
}

// Says once, in the log and to the page, that a file is a link to a
// missing file, and what starts in its place until the file is back.
void report_missing_link(const std::filesystem::path& file, const std::filesystem::path& target,
                         const std::string& instead, std::vector<std::string>& notices) {
  const std::string text =
      file.filename().string() + " links to " + target.string() + ", which is missing; " + instead;
  log().warn("{} ({})", text, file.string());
  notices.push_back(text + ".");
}

template <class Store, class Traits>
std::shared_ptr<Store> open_store(const char* what, std::vector<std::string>& notices) {
  std::optional<storage::SetAsideFile> kept;
  auto opened = [&] {
    auto folder = storage::data_folder();
    if (!folder) return Store::open();
    return storage::open_setting_aside(*folder, Traits::kLayout, [] { return Store::open(); },
                                       kept);
  }();
  if (!opened) {
    const auto& e = opened.store_error();
    std::string text = std::string("failed to initialize ") + what + ": " + e.message;
    if (!e.cause.empty()) text += ": " + e.cause;
    fatal(text);
  }
  if (kept) report_set_aside(*kept, std::string("the ") + what + " starts from its built-in items",
                             notices);
  if (const auto& missing = (*opened)->missing_link_target())
    report_missing_link((*opened)->file_path(), *missing,
                        std::string("the ") + what +
                            " starts from its built-in items and saves nothing until the program "
                            "starts again with the file back",
                        notices);
  return std::move(*opened);
}

// A settings file that cannot be read at all is kept aside, so the settings
// start from their defaults instead of failing every read and write.
void check_settings_file(const settings::SettingsLocation& where,
                         std::vector<std::string>& notices) {
  auto path = settings::settings_file_path(where);
  if (!path.ok()) return;
  storage::LinkTarget followed;
  if (storage::follow_links(*path, followed) == 0 && followed.through_link && !followed.exists) {
    report_missing_link(*path, followed.path,
                        "the settings start from their defaults and are not saved until it is back",
                        notices);
    return;
  }
  auto kept = settings::set_aside_unreadable(*path);
  if (kept) report_set_aside(*kept, "the settings start from their defaults", notices);
}

spdlog::level::level_enum spd_level(int filter) {
  switch (filter) {
    case 1:
      return spdlog::level::err;
    case 2:
      return spdlog::level::warn;
    case 3:
      return spdlog::level::info;
    case 4:
      return spdlog::level::debug;
    default:
      return spdlog::level::trace;
  }
}

// The front end built into the program, or the folder $BRINDLEX_FRONTEND_DIR
// names (for development), with the same page policy.
void serve_frontend(platform::Bridge& bridge) {
  if (auto dir = platform::frontend_dir_override()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(*dir / "index.html", ec)) {
      log().info("serving the front end from {}", dir->string());
      bridge.set_assets(platform::folder_assets(*dir, &content_security_policy));
      return;
    }
    log().warn("no front end at {}: serving the built-in one", dir->string());
  }
  bridge.set_assets(
      platform::embedded_assets(platform::embedded_frontend(), &content_security_policy));
}

// The bound of all tabs' stores together is never more than half the
// machine's memory. $BRINDLEX_MEMORY_BOUND_BYTES (for tests) makes it that
// many bytes instead, whatever the tabs' limits. What the sources and the
// tabs hold on the way to the stores counts against it.
void configure_store_budget() {
  const auto& budget = log_store::StoreBudget::process();
  budget->set_held([] {
    return sources::held_for_tabs() + tabs::parsing_bytes().load(std::memory_order_relaxed);
  });
  if (const auto physical = platform::physical_memory_bytes())
    budget->set_cap(static_cast<std::size_t>(*physical / 2));
  if (const char* v = std::getenv("BRINDLEX_MEMORY_BOUND_BYTES"); v && *v) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (end && *end == '\0' && n > 0) {
      budget->set_min_bytes(static_cast<std::size_t>(n));
      budget->set_cap(static_cast<std::size_t>(n));
    }
  }
  const auto figures = budget->figures();
  log().info("Stores of all tabs are bounded to {} bytes together", figures.bound);
}

}  // namespace

boost::asio::awaitable<void> ensure_builtins_task(commands::ParserState parser) {
  // Processors first, so the processors the built-in pipelines name exist
  // before the pipelines are merged. A failed save is only a warning.
  auto catalogue = storage::BuiltinCatalogue::build();
  if (auto r = co_await parser.processor_store->merge_builtins(std::move(catalogue.processors)); !r)
    log().warn("Failed to ensure built-in processors: {}", r.store_error().chain());
  if (auto r = co_await parser.pipeline_store->merge_builtins(std::move(catalogue.pipelines)); !r)
    log().warn("Failed to ensure built-in pipelines: {}", r.store_error().chain());
  if (auto r = co_await parser.grok_library_store->merge_builtins(std::move(catalogue.packs)); !r)
    log().warn("Failed to ensure built-in grok patterns: {}", r.store_error().chain());
}

boost::asio::awaitable<void> app_log_task(commands::LogReceiver receiver,
                                          commands::ServerState& state, platform::Bridge& bridge) {
  while (auto entry = co_await receiver.recv()) {
    {
      std::lock_guard lock(state.log_writer->mu);
      if (state.log_writer->value) {
        if (auto w = state.log_writer->value->write(*entry); !w.ok())
          log().error("Failed to write log to file: {}", w.error());
      }
    }
    records::Json value = entry->to_value();
    state.log_store->add(std::move(value));

    bool due = false;
    {
      const auto interval = state.aggregation_interval->get();
      std::lock_guard a(state.last_aggregation->mu);
      due = std::chrono::steady_clock::now() - state.last_aggregation->value >= interval;
    }
    if (!due) continue;
    auto fields = log_store::aggregate_entries(state.log_store->all_entries(), {}, "message");
    {
      std::lock_guard lock(state.aggregated_fields->mu);
      state.aggregated_fields->value = fields;
    }
    {
      std::lock_guard lock(state.last_aggregation->mu);
      state.last_aggregation->value = std::chrono::steady_clock::now();
    }
    log_store::FieldsAggregated event{std::nullopt, std::move(fields)};
    if (auto sent = bridge.emit("fields-aggregated", records::to_compact(event)); !sent.ok())
      log().error("failed to emit aggregation: {}", sent.error());
  }
}

// A block import's format detection (see tabs::BlockDetector): the stored
// library only, never an LLM, which only the page's settings may name.
static boost::asio::awaitable<bool> detect_import_format(tabs::EventEmitter& events,
                                                  commands::ServerState& server,
                                                  commands::ParserState& parser,
                                                  boost::asio::any_io_executor blocking,
                                                  std::string tab_id,
                                                  std::vector<std::string> samples) {
  commands::DetectionContext ctx{events, server, parser, llm::LlmSettings::defaults(),
                                 std::move(blocking)};
  co_return co_await commands::detect_for_import(ctx, std::move(tab_id), std::move(samples));
}

int run(commands::LogReceiver receiver, commands::LogSender sender, int log_level,
        std::optional<std::string> settings_file) {
  // Stop signals are taken by this thread only, with sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  catch_stop_signals(stop_signals);

  runtime::Runtime rt;
  try {
    rt.start();
  } catch (const std::exception& e) {
    fatal(std::string("Failed building the Runtime: ") + e.what());
  }

  platform::LogSinkOptions sink;
  if (auto file = platform::app_log_file(); file.ok()) sink.file = *file;
  sink.level = spd_level(log_level);
  if (auto s = platform::init_log_sink(sink); !s.ok())
    std::fprintf(stderr, "log file unavailable: %s\n", s.error().c_str());
  // Every connection, tailed file and source takes a descriptor.
  if (auto files = platform::raise_open_file_limit(); files.ok())
    log().info("open files allowed: {}", *files);
  else
    log().warn("failed to raise the open files limit: {}", files.error());

  std::vector<std::string> notices;
  commands::ParserState parser;
  parser.pattern_store =
      open_store<storage::PatternStore, storage::PatternStoreTraits>("pattern store", notices);
  parser.processor_store =
      open_store<storage::ProcessorStore, storage::ProcessorStoreTraits>("processor store", notices);
  parser.pipeline_store =
      open_store<storage::PipelineStore, storage::PipelineStoreTraits>("pipeline store", notices);
  parser.grok_library_store = open_store<storage::GrokLibraryStore, storage::GrokLibraryStoreTraits>(
      "grok library store", notices);

  commands::ServerState server(std::move(sender));
  commands::SettingsConfig settings_config{std::move(settings_file)};

  // One instance per user: a second launch tells the first and ends quietly,
  // or says so when the first does not answer.
  auto data_dir = platform::app_data_dir();
  if (!data_dir.ok()) fatal("unable to find the application data folder: " + data_dir.error());
  platform::SingleInstance instance(*data_dir);
  auto role = instance.acquire([] {});
  if (!role.ok()) fatal("single-instance check failed: " + role.error());
  if (*role != platform::InstanceRole::primary) {
    rt.stop();
    if (*role == platform::InstanceRole::secondary) return 0;
    std::fprintf(stderr, "Brindlex is already running (pid %ld) but does not answer\n",
                 instance.holder_pid());
    std::fflush(stderr);
    return 1;
  }

  platform::Bridge bridge;
  tabs::PageStreams pages(bridge);
  platform::WindowRegistry registry(bridge);
  auto host = make_window_host(registry, bridge);
  if (!host.ok()) fatal(host.error());
  platform::WindowStateService window_state(*data_dir / platform::kWindowStateServiceFile);
  window_state.skip_auto_restore("main");
  commands::FontCache fonts;
  commands::ChildWindows windows(**host, &window_state);
  AppContext ctx{rt, bridge, pages, server, parser, settings_config, fonts, windows};
  check_settings_file(settings_location(settings_config), notices);
  ctx.startup_notices.put(std::move(notices));
  if (const char* opener = std::getenv("BRINDLEX_OPENER"); opener && *opener) ctx.opener = opener;
  Dispatcher dispatcher(ctx);

  auto started = bridge.start(
      rt.executor(), 0,
      [&dispatcher](platform::IpcRequest request) {
        return dispatcher.dispatch(std::move(request));
      },
      platform::read_last_port(*data_dir));
  if (!started.ok()) fatal("failed to start the bridge: " + started.error());
  if (auto kept = platform::save_last_port(*data_dir, bridge.port()); !kept.ok())
    log().warn("failed to keep the bridge port: {}", kept.error());
  serve_frontend(bridge);

  // Set-up.
  log().info("Starting app...");
  {
    // The bridge outlives every tab: the runtime, and with it every listener
    // task, is stopped before the bridge goes.
    configure_store_budget();
    tabs::TabEnvironment env;
    env.executor = rt.executor();
    env.push_executor = rt.blocking_pool().get_executor();
    env.parse_executor = rt.parse_pool().get_executor();
    env.emitter = std::shared_ptr<tabs::EventEmitter>(std::shared_ptr<void>(), &pages);
    env.block_detector = [&pages, &server, &parser, blocking = rt.blocking_pool().get_executor()](
                             std::string tab_id, std::vector<std::string> samples) {
      return detect_import_format(pages, server, parser, blocking, std::move(tab_id),
                                  std::move(samples));
    };
    auto source_manager = std::make_shared<sources::SourceManager>(rt.executor());
    std::lock_guard lock(server.tab_manager->mu);
    server.tab_manager->value.emplace(std::move(env), std::move(source_manager),
                                      tabs::kDefaultMaxLogs, server.aggregation_interval);
  }
  auto where = settings_location(settings_config);
  if (auto ensured = settings::ensure_settings_file(where); !ensured.ok())
    log().error("Failed to ensure settings file: {}", ensured.error());
  runtime::spawn(rt.executor(), ensure_builtins_task(parser));
  runtime::spawn(rt.executor(), app_log_task(std::move(receiver), server, bridge));

  // Once a stop is asked for, the rest has kShutdownLimit; what hangs beyond
  // it (a blocking-pool task stuck in a system call, a worker that does not
  // return) is abandoned and logged, and the process ends or restarts anyway.
  ShutdownDeadline deadline(kShutdownLimit);
  std::atomic<bool> restart_asked{false};
  deadline.set_report([&dispatcher] {
    auto running = dispatcher.running_summary();
    return running.empty() ? running : "commands " + running;
  });
  deadline.on_begin([&instance, &server] {
    instance.stop_listening();
    // A file import waiting for a tab's queue would wait for the whole limit.
    std::lock_guard lock(server.tab_manager->mu);
    if (server.tab_manager->value) server.tab_manager->value->request_stop();
  });
  deadline.set_expiry([&restart_asked] {
    if (!restart_asked) return;
    auto failed = platform::restart_process();
    log().error("{}", failed.error());
    spdlog::default_logger()->flush();
    std::_Exit(1);
  });

  const bool restart = run_desktop(ctx, **host, window_state, stop_signals, deadline);
  restart_asked = restart;
  // A library change that writes several store files (an import) is either
  // kept from writing at all or waited for, never cut between two files.
  deadline.step("waiting for the library writes under way");
  auto library = storage::StoreWriteGate::process().close();
  for (const auto& what : library.stopped)
    log().warn("Shutdown: {} was stopped before it wrote anything; the library is unchanged", what);
  for (const auto& what : library.waited_for)
    log().warn("Shutdown: waited for {} to finish writing the library", what);
  // The long commands were told to stop when the stop began (imports,
  // re-parses; HTTP transfers end here with a failure): each answers within
  // a moment, and its answer goes out before the bridge closes.
  deadline.step("ending HTTP transfers");
  http::HttpClient::stop_shared();
  deadline.step("stopping the bridge");
  bridge.stop(kAnswersOnStop);
  deadline.step("stopping the runtime's workers and blocking pool");
  rt.stop();
  {
    // Tabs and their sources go while the bridge still exists.
    deadline.step("closing the tabs and their sources");
    std::lock_guard lock(server.tab_manager->mu);
    server.tab_manager->value.reset();
  }
  if (restart) {
    {
      deadline.step("flushing the piped logs");
      std::lock_guard lock(server.log_writer->mu);
      server.log_writer->value.reset();  // flushes the piped lines
    }
    spdlog::default_logger()->flush();
    deadline.finish();
    auto failed = platform::restart_process();
    log().error("{}", failed.error());
    return 1;
  }
  deadline.finish();
  return 0;
}

int main_entry(int argc, char** argv) {
#ifdef __GLIBC__
  // Blocks of 1 MiB or more (a large answer, a long line's entry) are mapped
  // on their own, so freeing one gives its memory back at once. Left to
  // itself the allocator raises this threshold as such blocks come and go
  // and keeps tens of MiB free at the top of each thread's heap, where a
  // trim does not reach.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  platform::remember_start(argc, argv);
  auto parsed = parse_cli(argc, argv);
  if (auto* exit = std::get_if<CliExit>(&parsed)) return exit->status;
  const Cli& cli = std::get<Cli>(parsed);
  auto [tx, rx] = runtime::UnboundedChannel<lines::LogEntry>::create();
  return run(std::move(rx), std::move(tx), level_filter(cli.log_level), cli.settings_file);
}

}  // namespace brindlex::app
