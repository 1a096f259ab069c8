#include "runtime/named_logger.h"

namespace brindlex::runtime {

std::shared_ptr<spdlog::logger> named_logger(const std::string& target) {
  if (auto existing = spdlog::get(target)) return existing;
  auto logger = spdlog::default_logger()->clone(target);
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    // Registered by another thread meanwhile: use that one.
    if (auto existing = spdlog::get(target)) return existing;
  }
  return logger;
}

}  // namespace brindlex::runtime
