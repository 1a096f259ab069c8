/*
 * Checks how a log source's settings are read from JSON, written back, described as text, turned
 * into a key and compared. Inputs go through the JSON parser and then the typed reader; expected
 * values come from the LogSourceType factories, so the reading cases also rest on its equality
 * operator. The tests share no state and open no socket or file: ports and paths are plain data
 * here.
 */
#include <gtest/gtest.h>

#include "records/json.h"
#include "records/record.h"
#include "sources/source_records.h"

namespace brindlex::sources {
namespace {

using records::parse_json;

// `text` must be well-formed JSON even in the rejection cases, because the parsed value is
// dereferenced whatever the check says. A failed result therefore comes from `read_value`, not
// from syntax.
Result<LogSourceType> read(const char* text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return records::read_value<LogSourceType>(*v);
}

// Covers key order, an ignored unknown key (`note`), the positional array form, and omitted
// fields: no `bind_address` equals the factory's default, no `load_existing` means false.
TEST(SourceRecords, ReadsLogSourceTypeWithDefaults) {
  struct Case {
    const char* json;
    LogSourceType want;
  } cases[] = {
      {R"({"type":"tcp","port":9000})", LogSourceType::tcp(9000)},
      {R"({"port":5140,"bind_address":"0.0.0.0","type":"udp","note":"x"})",
       LogSourceType::udp(5140, "0.0.0.0")},
      {R"({"type":"http","port":8080,"bind_address":"[::]"})", LogSourceType::http(8080, "[::]")},
      {R"({"type":"file","path":"server.log"})", LogSourceType::file("server.log", false)},
      {R"(["file","server.log"])", LogSourceType::file("server.log", false)},
      {R"({"type":"file","path":"a.log","load_existing":true})",
       LogSourceType::file("a.log", true)},
  };
  for (const auto& c : cases) {
    auto r = read(c.json);
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
    EXPECT_TRUE(*r == c.want) << c.json;
  }
}

TEST(SourceRecords, RejectsBadLogSourceType) {
  // Type names are case-sensitive, a port must be a whole JSON number that fits 16 bits (70000
  // exceeds 65535), and an explicit null does not count as an omitted `bind_address`.
  for (const char* json :
       {R"({"type":"TCP","port":1})", R"({"type":7,"port":1})", R"({"type":"http","port":70000})",
        R"({"type":"http","port":-1})", R"({"type":"http","port":8080.5})",
        R"({"type":"http","port":"8080"})", R"({"type":"tcp","port":9000,"bind_address":null})",
        R"({"type":"file","load_existing":true})", R"(["tcp"])", R"(5)"}) {
    EXPECT_FALSE(read(json).ok()) << json;
  }
  // The message must name the missing field in backticks.
  EXPECT_NE(read(R"({"type":"file","load_existing":true})").error().find("`path`"),
            std::string::npos);
}

TEST(SourceRecords, WritesSourceInfoAndStatus) {
  SourceInfo file{"source_3", LogSourceType::file("server.log", true), SourceStatus::active(), 1};
  // The source's own fields are written flat between `id` and `status`, not as a nested object.
  EXPECT_EQ(records::to_compact(file),
            R"({"id":"source_3","type":"file","path":"server.log","load_existing":true,)"
            R"("status":"active","subscriber_count":1})");
  SourceInfo tcp{"source_1", LogSourceType::tcp(9000), SourceStatus::error("bind failed"), 2};
  EXPECT_EQ(records::to_compact(tcp),
            R"({"id":"source_1","type":"tcp","port":9000,"bind_address":"127.0.0.1",)"
            R"("status":{"error":{"message":"bind failed"}},"subscriber_count":2})");
  // Going through `to_value` yields the same members sorted by key, whereas `to_compact` keeps
  // `id` first.
  EXPECT_EQ(records::write_json(records::to_value(tcp)),
            R"({"bind_address":"127.0.0.1","id":"source_1","port":9000,)"
            R"("status":{"error":{"message":"bind failed"}},"subscriber_count":2,"type":"tcp"})");
  EXPECT_EQ(records::to_compact(SourceStatus::stopped()), R"("stopped")");
}

TEST(SourceRecords, DiagnosticText) {
  EXPECT_EQ(describe(LogSourceType::tcp(9000)), R"(Tcp { port: 9000, bind_address: "127.0.0.1" })");
  EXPECT_EQ(describe(LogSourceType::file("a\"b.log", false)),
            R"(File { path: "a\"b.log", load_existing: false })");
}

// A file key holds at most the parent folder and the name, so `/a/logs/app.log` and
// `/b/logs//./app.log` share `logs/app.log`: keys are not unique per file, and `load_existing`
// plays no part. A parent of `..` or one that is not valid UTF-8 is dropped. For tcp, the default
// address is left out.
TEST(SourceRecords, SourceKeys) {
  struct Case {
    LogSourceType source;
    const char* key;
  } cases[] = {
      {LogSourceType::tcp(9000), "tcp:9000"},
      {LogSourceType::tcp(9000, "0.0.0.0"), "tcp:0.0.0.0:9000"},
      {LogSourceType::udp(514, "localhost"), "udp:localhost:514"},
      {LogSourceType::http(8080, "0.0.0.0"), "http:0.0.0.0:8080"},
      {LogSourceType::http(8080, "[::1]"), "http:[::1]:8080"},
      {LogSourceType::file("/var/log/app.log", false), "file:log/app.log"},
      {LogSourceType::file("/a/logs/app.log", false), "file:logs/app.log"},
      {LogSourceType::file("/b/logs//./app.log", true), "file:logs/app.log"},
      {LogSourceType::file("app.log", false), "file:app.log"},
      {LogSourceType::file("/app.log", false), "file:app.log"},
      {LogSourceType::file("./app.log", false), "file:app.log"},
      {LogSourceType::file("../app.log", false), "file:app.log"},
      {LogSourceType::file("logs/app/", false), "file:logs/app"},
      {LogSourceType::file("/", false), "file:"},
      {LogSourceType::file("logs/..", false), "file:logs/"},
      {LogSourceType::file("/d/\xff/app.log", false), "file:app.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(source_key(c.source), c.key) << describe(c.source);
}

TEST(SourceRecords, EqualityAndHashCoverEveryField) {
  LogSourceTypeHash h;
  EXPECT_TRUE(LogSourceType::tcp(9000) == LogSourceType::tcp(9000, "127.0.0.1"));
  // Equal values must hash alike, or unordered containers would miss them.
  EXPECT_EQ(h(LogSourceType::tcp(9000)), h(LogSourceType::tcp(9000, "127.0.0.1")));
  EXPECT_FALSE(LogSourceType::tcp(9000) == LogSourceType::tcp(9000, "0.0.0.0"));
  EXPECT_FALSE(LogSourceType::tcp(9000) == LogSourceType::udp(9000));
  EXPECT_FALSE(LogSourceType::file("a", true) == LogSourceType::file("a", false));
}

}  // namespace
}  // namespace brindlex::sources
