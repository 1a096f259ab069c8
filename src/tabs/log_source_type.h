#pragma once
// A source description as a tab lists its subscriptions: a TCP, UDP or HTTP
// listener (port and bind address) or a followed file (path and whether the
// existing content is loaded). Its JSON form is an object tagged by "type"
// ("tcp", "udp", "http", "file").

#include <cstdint>
#include <string>

#include "records/record.h"

namespace brindlex::tabs {

struct LogSourceType {
  static constexpr records::RecordForm kRecordForm = records::RecordForm::kTagged;
  enum class Kind { Tcp, Udp, Http, File };

  Kind kind = Kind::Tcp;
  std::uint16_t port = 0;                  // tcp, udp, http
  std::string bind_address = "127.0.0.1";  // tcp, udp, http
  std::string path;                        // file
  bool load_existing = false;              // file

  static LogSourceType listener(Kind kind, std::uint16_t port, std::string bind) {
    LogSourceType s;
    s.kind = kind;
    s.port = port;
    s.bind_address = std::move(bind);
    return s;
  }
  static LogSourceType tcp(std::uint16_t port, std::string bind = "127.0.0.1") {
    return listener(Kind::Tcp, port, std::move(bind));
  }
  static LogSourceType udp(std::uint16_t port, std::string bind = "127.0.0.1") {
    return listener(Kind::Udp, port, std::move(bind));
  }
  static LogSourceType http(std::uint16_t port, std::string bind = "127.0.0.1") {
    return listener(Kind::Http, port, std::move(bind));
  }
  static LogSourceType file(std::string path, bool load_existing) {
    LogSourceType s;
    s.kind = Kind::File;
    s.bind_address.clear();
    s.path = std::move(path);
    s.load_existing = load_existing;
    return s;
  }

  // The same source: the same kind and, for files, the same path and flag;
  // for listeners, the same port and bind address.
  friend bool operator==(const LogSourceType& a, const LogSourceType& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::File) return a.path == b.path && a.load_existing == b.load_existing;
    return a.port == b.port && a.bind_address == b.bind_address;
  }
};

}  // namespace brindlex::tabs
