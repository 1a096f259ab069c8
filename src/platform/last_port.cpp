/*
 * Keeps one port number as a line of text, and reads it back strictly, so that a damaged file
 * counts as no port.
 */
#include "platform/last_port.h"

#include <fstream>
#include <string>

#include "platform/store.h"

namespace brindlex::platform {

std::optional<std::uint16_t> read_last_port(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kLastPortFileName);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  // Five digits at most keep stoul from throwing; 99999 still converts and is then refused by the
  // range check.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  unsigned long v = std::stoul(text);
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

Status save_last_port(const std::filesystem::path& data_dir, std::uint16_t port) {
  return write_file_atomically(data_dir / kLastPortFileName, std::to_string(port) + "\n");
}

}  // namespace brindlex::platform
