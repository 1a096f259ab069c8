#include "tabs/log.h"

#include <string>

namespace brindlex::tabs::logs {

namespace {

std::shared_ptr<spdlog::logger> named(const std::string& name) {
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = spdlog::default_logger()->clone(name);
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    // Registered by another thread meanwhile: use that one.
    if (auto existing = spdlog::get(name)) return existing;
  }
  return logger;
}

}  // namespace

spdlog::logger& context() {
  static const auto l = named("brindlex_lib::tabs::context");
  return *l;
}

spdlog::logger& multiline() {
  static const auto l = named("brindlex_lib::tabs::multiline_accumulator");
  return *l;
}

spdlog::logger& listener() {
  static const auto l = named("brindlex_lib::tabs::listener");
  return *l;
}

}  // namespace brindlex::tabs::logs
