// Descriptor tables of the source records, and the source key.

#include "sources/source_records.h"

#include <functional>
#include <string_view>
#include <vector>

#include "records/descriptor.h"
#include "text/unicode.h"

namespace brindlex::sources {

// Makes, compares, hashes and labels the values that identify a log source, and tells the records
// framework how to read, write and print them. Equality and the hash look at the same fields of a
// kind, which lets LogSourceType key the manager's map, while source_key shortens them to a label
// that two different sources can share. In the second half each plain record gets a descriptor,
// built on first use and kept in a function-local static. LogSourceType's descriptor picks its
// variant by the numeric value of Kind, and SourceStatus goes through hand-written functions
// instead of a descriptor.
LogSourceType LogSourceType::listener(Kind kind, std::uint16_t port, std::string bind) {
  LogSourceType s;
  s.kind = kind;
  s.port = port;
  s.bind_address = std::move(bind);
  return s;
}

LogSourceType LogSourceType::file(std::string path, bool load_existing) {
  LogSourceType s;
  s.kind = Kind::File;
  // A fresh LogSourceType starts with the loopback address, which means nothing for a file;
  // equality and the hash ignore it for this kind.
  s.bind_address.clear();
  s.path = std::move(path);
  s.load_existing = load_existing;
  return s;
}

// load_existing is part of a file's identity, so one path asked for with and without it makes two
// sources. Paths are compared as text: "logs/app.log" and "logs//app.log" differ here although
// source_key labels both file:logs/app.log.
bool operator==(const LogSourceType& a, const LogSourceType& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == LogSourceType::Kind::File)
    return a.path == b.path && a.load_existing == b.load_existing;
  return a.port == b.port && a.bind_address == b.bind_address;
}

// Must mix no field that operator== ignores for the kind, or equal sources could hash apart and a
// map lookup would miss a running source. A field added to equality belongs here too.
std::size_t LogSourceTypeHash::operator()(const LogSourceType& s) const {
  std::size_t h = static_cast<std::size_t>(s.kind) * 0x9e3779b97f4a7c15ULL;
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  if (s.kind == LogSourceType::Kind::File) {
    mix(std::hash<std::string>{}(s.path));
    mix(s.load_existing ? 1 : 0);
  } else {
    mix(s.port);
    mix(std::hash<std::string>{}(s.bind_address));
  }
  return h;
}

const char* kind_tag(LogSourceType::Kind kind) {
  switch (kind) {
    case LogSourceType::Kind::Tcp:
      return "tcp";
    case LogSourceType::Kind::Udp:
      return "udp";
    case LogSourceType::Kind::Http:
      return "http";
    case LogSourceType::Kind::File:
      return "file";
  }
  // Reached only by a value outside the enum. With no default case in the switch, compilers that
  // check enum switches can report a Kind that was added but not handled.
  return "tcp";
}

const char* kind_label(LogSourceType::Kind kind) {
  switch (kind) {
    case LogSourceType::Kind::Tcp:
      return "TCP";
    case LogSourceType::Kind::Udp:
      return "UDP";
    case LogSourceType::Kind::Http:
      return "HTTP";
    case LogSourceType::Kind::File:
      return "File";
  }
  return "TCP";
}

namespace {

// A path component in the POSIX reading of a path: a root, ".", ".." or a
// name. Repeated and trailing slashes separate nothing; "." inside a path is
// no component at all (only a leading "." counts, as the current folder).
enum class Comp { Root, Current, Parent, Name };
struct Component {
  Comp kind;
  // A view into the path given to components(), so that string must outlive the component.
  std::string_view text;
};

// Splits at slashes and keeps what counts: "/var//log/./app.log/" gives Root, "var", "log",
// "app.log", and "./app.log" gives Current, "app.log". An empty path gives an empty list.
std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back({Comp::Root, path.substr(0, 1)});
    i = 1;
  }
  bool first = true;
  // The bound includes path.size() so that i may stand just past a trailing slash; the piece is
  // then empty and adds nothing. A larger i would make substr throw, and the condition ends the
  // loop before that.
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(i, end - i);
    if (piece == "..") {
      out.push_back({Comp::Parent, piece});
    } else if (piece == ".") {
      if (first && out.empty()) out.push_back({Comp::Current, piece});
    } else if (!piece.empty()) {
      out.push_back({Comp::Name, piece});
    }
    if (!piece.empty()) first = false;
    i = end + 1;
  }
  return out;
}

// The text of a name component, or "" when there is none or it is not UTF-8.
std::string_view name_of(const Component* c) {
  // A root, "." or ".." has no name to show, so it leaves its part of the label empty.
  if (c == nullptr || c->kind != Comp::Name) return {};
  if (!text::is_valid_utf8(c->text)) return {};
  return c->text;
}

}  // namespace

// A file is labelled by its last component and the one before it: "/var/logs/app.log" gives
// file:logs/app.log, while "/app.log" and "../app.log" both give file:app.log. Labels are
// therefore not unique, and sources must be told apart by the whole LogSourceType.
std::string source_key(const LogSourceType& s) {
  if (s.kind == LogSourceType::Kind::File) {
    const auto comps = components(s.path);
    const Component* last = comps.empty() ? nullptr : &comps.back();
    // The size test keeps the unsigned subtraction from wrapping when the path has fewer than two
    // components.
    const Component* parent_last = comps.size() >= 2 ? &comps[comps.size() - 2] : nullptr;
    std::string_view file = name_of(last);
    std::string_view dir = name_of(parent_last);
    std::string key = "file:";
    if (!dir.empty()) {
      key += dir;
      key += '/';
    }
    key += file;
    return key;
  }
  std::string key = kind_tag(s.kind);
  key += ':';
  // The address is left out only when its text is exactly kLoopback: port 9000 there gives
  // tcp:9000, but "localhost" gives tcp:localhost:9000.
  if (s.bind_address != kLoopback) {
    key += s.bind_address;
    key += ':';
  }
  key += std::to_string(s.port);
  return key;
}

std::string describe(const LogSourceType& source) {
  return records::to_diagnostic(source);
}

}  // namespace brindlex::sources

namespace brindlex::records {

using sources::FileEvents;
using sources::InitialLoadSkipped;
using sources::LogSourceType;
using sources::RequestsRefused;
using sources::SourceInfo;
using sources::SourceStatus;

namespace {

struct Loopback {
  void operator()(std::string& v) const { v = sources::kLoopback; }
};

// SourceStatus is an externally tagged enum with one data variant; it is
// written as "active", "stopped" or {"error": {"message": text}}.
struct SourceStatusK {
  using T = SourceStatus;
  // Takes a bare string for the variants without data and an object for the error. No fail call is
  // followed by a return, so fail itself has to stop the reading of refused input.
  static void read(Source& s, T& v) {
    if (s.peek() == Source::kString) {
      std::string name;
      s.read_string(name);
      if (name == "active") {
        v = SourceStatus::active();
      } else if (name == "stopped") {
        v = SourceStatus::stopped();
      } else {
        // The bare string "error" ends up here as well, because that variant needs its message.
        s.fail("unknown variant `" + name + "`, expected one of `active`, `stopped`, `error`");
      }
      return;
    }
    if (s.peek() != Source::kObject) s.fail_unexpected("enum SourceStatus");
    s.begin_object();
    std::string key;
    if (!s.next_key(key) || key != "error") s.fail("expected the variant `error`");
    s.value_follows();
    if (s.peek() != Source::kObject) s.fail_unexpected("struct variant SourceStatus::Error");
    s.begin_object();
    bool have = false;
    std::string inner;
    // Inner keys may come in any order, and unknown ones are skipped with their values.
    while (s.next_key(inner)) {
      s.value_follows();
      if (inner == "message") {
        StringK::read(s, v.message);
        have = true;
      } else {
        s.skip_value();
      }
    }
    s.end_object();
    if (!have) s.fail("missing field `message`");
    v.kind = SourceStatus::Kind::Error;
    // The outer object is stricter than the inner one: a second key beside "error" is refused, not
    // skipped.
    if (s.next_key(key)) s.fail("expected an object with the single key `error`");
    s.end_object();
  }
  // Mirrors read, so what is written here can be read back. A message left in an Active or Stopped
  // status is not written.
  static void write(Sink& k, const T& v) {
    switch (v.kind) {
      case SourceStatus::Kind::Active:
        k.string("active");
        return;
      case SourceStatus::Kind::Stopped:
        k.string("stopped");
        return;
      case SourceStatus::Kind::Error:
        k.begin_object();
        k.key("error");
        k.begin_object();
        k.key("message");
        k.string(v.message);
        k.end_object();
        k.end_object();
        return;
    }
  }
  static void diag(std::string& o, const T& v) {
    switch (v.kind) {
      case SourceStatus::Kind::Active:
        o += "Active";
        return;
      case SourceStatus::Kind::Stopped:
        o += "Stopped";
        return;
      case SourceStatus::Kind::Error:
        o += "Error { message: ";
        diag_string(o, v.message);
        o += " }";
        return;
    }
  }
};

}  // namespace

template <>
const TaggedDesc& describe_tagged<LogSourceType>() {
  using S = LogSourceType;
  // The three listener variants share their fields and differ only in the variant name.
  auto listener = [](const char* variant) {
    return RecordDesc("",
                      {
                          required<&S::port, UIntK<std::uint16_t>>("port"),
                          defaulted<&S::bind_address, StringK>("bind_address", Loopback{}),
                      })
        .as_variant("LogSourceType", variant);
  };
  // The order of the variants must match Kind (Tcp 0, Udp 1, Http 2, File 3), because the two
  // functions at the end cast between kind and table index. With "udp" listed first, a Tcp source
  // would be taken for that variant.
  static const TaggedDesc d(
      "LogSourceType", "type",
      {
          {"tcp", listener("Tcp")},
          {"udp", listener("Udp")},
          {"http", listener("Http")},
          {"file", RecordDesc("",
                              {
                                  required<&S::path, PathK>("path"),
                                  defaulted<&S::load_existing, BoolK>("load_existing"),
                              })
                       .as_variant("LogSourceType", "File")},
      },
      [](const void* r) { return static_cast<std::size_t>(static_cast<const S*>(r)->kind); },
      [](void* r, std::size_t i) { static_cast<S*>(r)->kind = static_cast<S::Kind>(i); });
  return d;
}

template <>
const RecordDesc& describe<InitialLoadSkipped>() {
  using R = InitialLoadSkipped;
  static const RecordDesc d("InitialLoadSkipped",
                            {
                                required<&R::size, UIntK<std::uint64_t>>("size"),
                                required<&R::limit, UIntK<std::uint64_t>>("limit"),
                            });
  return d;
}

template <>
const RecordDesc& describe<FileEvents>() {
  using R = FileEvents;
  static const RecordDesc d("FileEvents", {
                                              required<&R::count, UIntK<std::uint64_t>>("count"),
                                              required<&R::last, TimestampK>("last"),
                                          });
  return d;
}

template <>
const RecordDesc& describe<RequestsRefused>() {
  using R = RequestsRefused;
  static const RecordDesc d("RequestsRefused",
                            {
                                required<&R::count, UIntK<std::uint64_t>>("count"),
                                required<&R::peer, StringK>("peer"),
                                required<&R::status, UIntK<std::uint16_t>>("status"),
                                required<&R::message, StringK>("message"),
                            });
  return d;
}

// The source's own keys, such as "type" and "port", are flattened to stand beside "id". The
// optional fields use omit_none, so an unset one leaves no key behind; a new member of SourceInfo
// needs an entry here to appear in the record.
template <>
const RecordDesc& describe<SourceInfo>() {
  static const RecordDesc d(
      "SourceInfo",
      {
          required<&SourceInfo::id, StringK>("id"),
          flattened<&SourceInfo::source_type>("source_type"),
          required<&SourceInfo::status, SourceStatusK>("status"),
          required<&SourceInfo::subscriber_count, UIntK<std::uint64_t>>("subscriber_count"),
          optional<&SourceInfo::initial_load_skipped, RecK<InitialLoadSkipped>>(
              "initial_load_skipped", false)
              .omit_none(),
          optional<&SourceInfo::datagrams_dropped, UIntK<std::uint64_t>>("datagrams_dropped", false)
              .omit_none(),
          optional<&SourceInfo::requests_refused, RecK<RequestsRefused>>("requests_refused", false)
              .omit_none(),
          optional<&SourceInfo::rotated, RecK<FileEvents>>("rotated", false).omit_none(),
          optional<&SourceInfo::truncated, RecK<FileEvents>>("truncated", false).omit_none(),
          optional<&SourceInfo::compressed, StringK>("compressed", false).omit_none(),
          optional<&SourceInfo::held_back_by, StringK>("held_back_by", false).omit_none(),
      });
  return d;
}

// Routes a status that stands on its own to the same code that SourceInfo uses for its field. The
// specialisation has to be declared before anything instantiates AccessFor<SourceStatus>.
template <>
struct AccessFor<SourceStatus> {
  struct type {
    static void read(Source& s, SourceStatus& r) { SourceStatusK::read(s, r); }
    static void write(Sink& k, const SourceStatus& r) { SourceStatusK::write(k, r); }
    static void diag(std::string& o, const SourceStatus& r) { SourceStatusK::diag(o, r); }
  };
};

BRINDLEX_RECORD(LogSourceType)
BRINDLEX_RECORD(FileEvents)
BRINDLEX_RECORD(InitialLoadSkipped)
BRINDLEX_RECORD(RequestsRefused)
BRINDLEX_RECORD(SourceInfo)
BRINDLEX_RECORD(SourceStatus)

}  // namespace brindlex::records
