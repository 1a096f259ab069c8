/*
 * Decides whether a port can be bound by trying it: the address becomes one or two textual
 * targets, the protocol one or two socket types, and each pair goes to probe() until one comes
 * back taken. The answer holds only for that moment, since the test socket is closed before
 * probe() returns. No state is kept between calls.
 */
#include "sources/port_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sources/socket_address.h"

namespace brindlex::sources {

namespace {

enum class Probe { free, taken };

// Binds one test socket of `type` to `addr` and closes it. `loopback6_probe`:
// the implicit [::1] probe of "127.0.0.1", which only a real conflict fails.
Probe probe(const SocketAddress& addr, int type, bool loopback6_probe) {
  // For an ordinary target every errno means taken; on the implicit probe EAFNOSUPPORT, for
  // example, yields free.
  auto soft = [&](int err) {
    if (!loopback6_probe) return Probe::taken;
    return (err == EADDRINUSE || err == EACCES) ? Probe::taken : Probe::free;
  };
  const int proto = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
  int fd = ::socket(addr.family(), type | SOCK_CLOEXEC, proto);
  if (fd < 0) return soft(errno);
  Probe result = Probe::free;
  int off = 0;
  int on = 1;
  // With IPV6_V6ONLY off, a bind to [::] claims the IPv4 side as well, so an IPv4 user of the port
  // makes it fail.
  if (addr.family() == AF_INET6 &&
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    result = soft(errno);
  } else if (type == SOCK_STREAM &&
             ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    // A listener of ours that is closing (TIME_WAIT) must not count as a user.
    result = Probe::taken;
  } else if (::bind(fd, addr.sockaddr_ptr(), addr.length()) != 0) {
    // errno is handed to soft() before ::close runs, which could overwrite it.
    result = soft(errno);
  }
  ::close(fd);
  return result;
}

}  // namespace

bool is_port_available(std::string_view bind_address, std::uint16_t port,
                       std::optional<std::string_view> protocol) {
  struct Target {
    std::string text;
    bool loopback6_probe;
  };
  std::vector<Target> targets;
  if (bind_address == "127.0.0.1") {
    targets.push_back({"127.0.0.1:" + std::to_string(port), false});
    targets.push_back({"[::1]:" + std::to_string(port), true});
  } else {
    targets.push_back({std::string(bind_address) + ":" + std::to_string(port), false});
  }
  std::vector<int> types;
  if (protocol && (*protocol == "tcp" || *protocol == "http")) {
    types = {SOCK_STREAM};
  } else if (protocol && *protocol == "udp") {
    types = {SOCK_DGRAM};
  } else {
    types = {SOCK_STREAM, SOCK_DGRAM};
  }
  for (const Target& t : targets) {
    auto addr = SocketAddress::parse(t.text);
    // Text that does not parse, such as a host name, counts as unavailable.
    if (!addr) return false;
    for (int type : types) {
      if (probe(*addr, type, t.loopback6_probe) == Probe::taken) return false;
    }
  }
  return true;
}

}  // namespace brindlex::sources
