/*
 * Hands out references to three loggers, each created on the first call and held in a
 * function-local static, so concurrent first calls create it once and the reference stays valid
 * afterwards.
 */
#include "sources/log.h"

#include <memory>
#include <string>

#include "runtime/named_logger.h"

namespace brindlex::sources::logs {

namespace {

using runtime::named_logger;

}  // namespace

spdlog::logger& manager() {
  static const auto l = named_logger("brindlex_lib::source_manager");
  return *l;
}

spdlog::logger& listeners() {
  static const auto l = named_logger("brindlex_lib::server::listeners");
  return *l;
}

spdlog::logger& file_source() {
  static const auto l = named_logger("brindlex_lib::server::file_source");
  return *l;
}

}  // namespace brindlex::sources::logs
