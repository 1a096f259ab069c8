/*
 * Sets up spdlog so that loggers of different targets share one set of sinks and one line format.
 * logger() clones the default logger under a new name, which carries over its sinks and level.
 * init_log_sink() builds new sinks, makes a new default logger from them and then moves the
 * loggers registered earlier onto them, so a target may be used before or after it runs.
 */
#include "platform/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <system_error>
#include <vector>

namespace brindlex::platform {

namespace {

// The level in capitals; critical counts as an error.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARN";
        break;
      default:
        name = "ERROR";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones a pattern formatter along with its custom flags, and does so through this.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag must be added before the pattern is set: set_pattern compiles the pattern at once and
  // looks up '*' then.
  f->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  return f;
}

}  // namespace

spdlog::logger& logger(const std::string& target) {
  if (auto existing = spdlog::get(target)) return *existing;
  auto made = spdlog::default_logger()->clone(target);
  try {
    // Throws when another thread has registered the same name since the lookup above; that
    // thread's logger is then the one to use.
    spdlog::register_logger(made);
  } catch (const spdlog::spdlog_ex&) {
    if (auto existing = spdlog::get(target)) return *existing;
  }
  // Registered loggers live until the process ends (spdlog keeps them).
  return *made;
}

Status init_log_sink(const LogSinkOptions& options) {
  std::vector<spdlog::sink_ptr> sinks;
  if (options.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (!options.file.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.file.parent_path(), ec);
    if (ec) return Error{"failed to create the log folder: " + ec.message()};
    auto size = std::filesystem::file_size(options.file, ec);
    // An error here usually means there is no file yet, so it isn't reported. A file of exactly
    // 40000 bytes is kept, one of 40001 is removed.
    if (!ec && size > kLogFileResetSize) {
      std::filesystem::remove(options.file, ec);
      if (ec) return Error{"failed to reset the log file: " + ec.message()};
    }
    try {
      sinks.push_back(
          std::make_shared<spdlog::sinks::basic_file_sink_mt>(options.file.string(), false));
    } catch (const spdlog::spdlog_ex& e) {
      return Error{std::string("failed to open the log file: ") + e.what()};
    }
  }
  for (auto& s : sinks) {
    // A sink owns its formatter, so each gets a new one. The sinks let every level through, which
    // leaves the filtering to the loggers' level.
    s->set_formatter(make_formatter());
    s->set_level(spdlog::level::trace);
  }
  auto root = std::make_shared<spdlog::logger>(kAppTarget, sinks.begin(), sinks.end());
  root->set_level(options.level);
  // Flushes after each line, so the last lines before a crash reach the file.
  root->flush_on(spdlog::level::trace);
  spdlog::drop(kAppTarget);
  spdlog::set_default_logger(root);
  // Loggers made before now (cloned from the earlier default) take the new sinks too.
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
    if (l == root) return;
    l->sinks() = sinks;
    l->set_level(options.level);
    l->flush_on(spdlog::level::trace);
  });
  spdlog::set_level(options.level);
  return ok_status();
}

std::optional<spdlog::level::level_enum> level_from_name(std::string_view name) {
  if (name == "error") return spdlog::level::err;
  if (name == "warn") return spdlog::level::warn;
  if (name == "info") return spdlog::level::info;
  if (name == "debug") return spdlog::level::debug;
  if (name == "trace") return spdlog::level::trace;
  return std::nullopt;
}

}  // namespace brindlex::platform
