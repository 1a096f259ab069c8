#pragma once
// A literal socket address as listeners take it: "127.0.0.1:9000" or
// "[::]:9000". No name is looked up; an IPv6 address needs its brackets.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::sources {

class SocketAddress {
 public:
  // The address, or none when the text is not a literal address with a port.
  static std::optional<SocketAddress> parse(std::string_view text);
  // Why `text` does not parse ("invalid socket address syntax").
  static constexpr const char* kParseError = "invalid socket address syntax";

  int family() const { return storage_.ss_family; }
  bool is_v6() const { return family() == AF_INET6; }
  std::uint16_t port() const;
  const sockaddr* sockaddr_ptr() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t length() const { return is_v6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

 private:
  sockaddr_storage storage_{};
};

}  // namespace brindlex::sources
