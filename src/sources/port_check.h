#pragma once
// Whether a port on a bind address is free right now, found by binding
// short-lived test sockets and closing them again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::sources {

// `bind_address`: an IPv4 address, or an IPv6 address in square brackets;
// "127.0.0.1" tests the IPv4 and the IPv6 loopback. `protocol`: "tcp" and
// "http" test a TCP socket, "udp" a UDP socket, anything else (or none) both.
// On a machine without IPv6, the [::1] probe of "127.0.0.1" counts the port as
// taken only when that bind fails with "address in use" or "permission denied".
bool is_port_available(std::string_view bind_address, std::uint16_t port,
                       std::optional<std::string_view> protocol = std::nullopt);

}  // namespace brindlex::sources
