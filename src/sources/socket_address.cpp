/*
 * Turns address text into the socket structure that bind takes, and reads the port back from it. A
 * leading '[' selects the IPv6 branch, anything else IPv4; both copy their structure into the one
 * storage_, whose family field later tells port() which layout to read.
 */
#include "sources/socket_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace brindlex::sources {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view s) {
  // At most five digits keep v within 99999, so from_chars cannot overflow; "70000" passes here
  // and fails the range test below.
  if (s.empty() || s.size() > 5) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  SocketAddress out;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    // In "[::1]:80" close is 4, so the host is the 3 characters from index 1 and the port starts
    // at index 6.
    std::string host(text.substr(1, close - 1));
    auto port = parse_port(text.substr(close + 2));
    if (!port || host.find('%') != std::string::npos) return std::nullopt;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(*port);
    if (::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) != 1) return std::nullopt;
    std::memcpy(&out.storage_, &a, sizeof a);
    return out;
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(*port);
  // inet_pton takes only the dotted-quad form, so "::1" and names fail here.
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return std::nullopt;
  std::memcpy(&out.storage_, &a, sizeof a);
  return out;
}

std::uint16_t SocketAddress::port() const {
  // The port is stored in network byte order, so it is converted back.
  if (is_v6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
}

}  // namespace brindlex::sources
