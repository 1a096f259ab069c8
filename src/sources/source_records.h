#pragma once
// The records of log sources: what a source is (LogSourceType), how it stands
// (SourceStatus) and how it is listed for a tab (SourceInfo).
//
//   LogSourceType: {"type": "tcp"|"udp"|"http", "port": u16, "bind_address"?: text}
//                  {"type": "file", "path": text, "load_existing"?: bool}
//   SourceStatus:  "active" | "stopped" | {"error": {"message": text}}
//   SourceInfo:    {"id", the LogSourceType keys, "status", "subscriber_count",
//                   "initial_load_skipped"?: {"size": u64, "limit": u64},
//                   "datagrams_dropped"?: u64,
//                   "rotated"?: {"count": u64, "last": RFC 3339},
//                   "truncated"?: {"count": u64, "last": RFC 3339},
//                   "compressed"?: "gzip" | "xz" | "zstd" | "bzip2",
//                   "requests_refused"?: {"count": u64, "peer": text, "status": u16,
//                                         "message": text},
//                   "held_back_by"?: text}

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "records/datetime.h"
#include "records/record.h"

namespace brindlex::sources {

inline constexpr const char* kLoopback = "127.0.0.1";

struct LogSourceType {
  static constexpr records::RecordForm kRecordForm = records::RecordForm::kTagged;
  enum class Kind { Tcp, Udp, Http, File };

  Kind kind = Kind::Tcp;
  std::uint16_t port = 0;                // tcp, udp, http
  std::string bind_address = kLoopback;  // tcp, udp, http
  std::string path;                      // file
  bool load_existing = false;            // file

  static LogSourceType listener(Kind kind, std::uint16_t port, std::string bind = kLoopback);
  static LogSourceType tcp(std::uint16_t port, std::string bind = kLoopback) {
    return listener(Kind::Tcp, port, std::move(bind));
  }
  static LogSourceType udp(std::uint16_t port, std::string bind = kLoopback) {
    return listener(Kind::Udp, port, std::move(bind));
  }
  static LogSourceType http(std::uint16_t port, std::string bind = kLoopback) {
    return listener(Kind::Http, port, std::move(bind));
  }
  static LogSourceType file(std::string path, bool load_existing = false);

  bool is_listener() const { return kind != Kind::File; }

  // The same source: same kind and, byte for byte, the same fields of that kind.
  friend bool operator==(const LogSourceType& a, const LogSourceType& b);
};

// Hash over exactly the fields that equality compares.
struct LogSourceTypeHash {
  std::size_t operator()(const LogSourceType& s) const;
};

// "tcp", "udp", "http", "file".
const char* kind_tag(LogSourceType::Kind kind);
// "TCP", "UDP", "HTTP", "File" (used in user-facing texts).
const char* kind_label(LogSourceType::Kind kind);

// The label of a source's lines: tcp:9000, tcp:0.0.0.0:9000, file:logs/app.log.
std::string source_key(const LogSourceType& source);

// Log-line form: Tcp { port: 9000, bind_address: "127.0.0.1" }.
std::string describe(const LogSourceType& source);

struct SourceStatus {
  enum class Kind { Active, Stopped, Error };
  Kind kind = Kind::Active;
  std::string message;  // Error only

  static SourceStatus active() { return {}; }
  static SourceStatus stopped() { return {Kind::Stopped, {}}; }
  static SourceStatus error(std::string message) { return {Kind::Error, std::move(message)}; }
  friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

// A file source asked to load its existing content whose file held more
// than the initial-load limit: its size then, and the limit. Only lines
// appended from then on are read.
struct InitialLoadSkipped {
  std::uint64_t size = 0;
  std::uint64_t limit = 0;
  friend bool operator==(const InitialLoadSkipped&, const InitialLoadSkipped&) = default;
};

// Rotations (or truncations) a file source has followed: how many, and the
// time of the last.
struct FileEvents {
  std::uint64_t count = 0;
  records::Timestamp last;
  friend bool operator==(const FileEvents&, const FileEvents&) = default;
};

// HTTP: the requests a source refused (a body over the limit, a coding it
// does not read, ...), and the last of them: from whom, its status and the
// text it was answered with.
struct RequestsRefused {
  std::uint64_t count = 0;
  std::string peer;
  std::uint16_t status = 0;
  std::string message;
  friend bool operator==(const RequestsRefused&, const RequestsRefused&) = default;
};

struct SourceInfo {
  std::string id;
  LogSourceType source_type;
  SourceStatus status;
  std::uint64_t subscriber_count = 0;
  std::optional<InitialLoadSkipped> initial_load_skipped;  // written only when set
  // UDP: datagrams the system dropped because they came faster than the
  // source's tabs took them (written only when some were).
  std::optional<std::uint64_t> datagrams_dropped;
  // File: the rotations and truncations followed (written only when some
  // were), and the compression of the file at the path while it is one
  // (such a file is not read).
  std::optional<FileEvents> rotated;
  std::optional<FileEvents> truncated;
  std::optional<std::string> compressed;
  std::optional<RequestsRefused> requests_refused;  // written only when some were
  // The subscriber whose queue holds a shared source's readers back (it
  // takes the lines slower than they come), while one does: the tab's id as the
  // source manager lists it, its name as the tab manager lists it (written
  // only when set).
  std::optional<std::string> held_back_by;
  friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

}  // namespace brindlex::sources
