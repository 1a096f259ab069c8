#include "sources/log.h"

#include <memory>
#include <string>

namespace brindlex::sources::logs {

namespace {

std::shared_ptr<spdlog::logger> named(const std::string& name) {
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = spdlog::default_logger()->clone(name);
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    if (auto existing = spdlog::get(name)) return existing;
  }
  return logger;
}

}  // namespace

spdlog::logger& manager() {
  static const auto l = named("brindlex_lib::source_manager");
  return *l;
}

spdlog::logger& listeners() {
  static const auto l = named("brindlex_lib::server::listeners");
  return *l;
}

spdlog::logger& file_source() {
  static const auto l = named("brindlex_lib::server::file_source");
  return *l;
}

}  // namespace brindlex::sources::logs
