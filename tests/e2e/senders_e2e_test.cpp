// The programs people point at a tab, run for real against the program's
// TCP, UDP and HTTP sources: util-linux logger, rsyslog forwarding, Python's
// SysLogHandler and curl. Every message sent is one entry of the tab, whole,
// in order, and nothing else is there.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "e2e/programs.h"
#include "e2e/suite.h"
#include "sources/support.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using namespace std::chrono_literals;

namespace brindlex::testing {
namespace {

using sources::testing::free_port;

constexpr int kMessages = 300;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class Senders : public SharedApp<Senders> {
 protected:
  void SetUp() override {
    SharedApp::SetUp();
    dir_ = home() / ("senders-" + std::to_string(++round_));
    fs::create_directories(dir_);
  }

  static fs::path home() { return app_->home(); }

  // A new tab with one source of `kind` on a free port: the port.
  std::uint16_t tab_with_source(const std::string& tab, const std::string& kind) {
    const std::uint16_t port = free_port(kind == "udp" ? SOCK_DGRAM : SOCK_STREAM);
    ok("create_tab", R"({"tabId":")" + tab + R"(","maxLogs":100000})");
    ok("add_tab_source", R"({"tabId":")" + tab + R"(","sourceType":{"type":")" + kind +
                             R"(","port":)" + std::to_string(port) + "}}");
    return port;
  }

  static std::vector<std::string> lines_of(const std::string& tab) {
    std::vector<std::string> got;
    for (const auto& e : ok("get_tab_logs", R"({"tabId":")" + tab + "\"}"))
      got.push_back(e.contains("Plain") ? e["Plain"].get<std::string>() : e.dump());
    return got;
  }

  // Waits until `tab` holds `n` entries and no more come; its entries then.
  static std::vector<std::string> settled(const std::string& tab, std::size_t n) {
    eventually([&] { return log_count(tab) >= n; }, 30s);
    std::this_thread::sleep_for(300ms);
    return lines_of(tab);
  }

  // The messages the senders send, one per line of `file`.
  static std::vector<std::string> messages(const std::string& who) {
    std::vector<std::string> out;
    for (int i = 0; i < kMessages; ++i)
      out.push_back(who + " message " + std::to_string(1000 + i) + " of " +
                    std::to_string(kMessages));
    return out;
  }
  fs::path message_file(const std::vector<std::string>& msgs) const {
    const fs::path f = dir_ / "messages.txt";
    std::ofstream out(f);
    for (const auto& m : msgs) out << m << '\n';
    return f;
  }

  // Every entry is one message in order, as a syslog line that starts with
  // its priority (no octet count left in front) and ends with the message.
  static void expect_syslog_lines(const std::vector<std::string>& got,
                                  const std::vector<std::string>& msgs,
                                  const std::string& priority) {
    ASSERT_EQ(got.size(), msgs.size());
    for (std::size_t i = 0; i < msgs.size(); ++i) {
      EXPECT_EQ(got[i].rfind(priority, 0), 0u) << got[i];
      EXPECT_TRUE(ends_with(got[i], " " + msgs[i])) << got[i] << " / " << msgs[i];
    }
  }

  // rsyslog, run with its own configuration, work folder and PID file, takes
  // what logger (with `logger_args`) sends to a socket of its own (imuxsock)
  // or, `over_tcp`, to a TCP port (imtcp: RFC 5424 as logger sends it there),
  // and forwards it to `port` (omfwd with `options`); rsyslog ends once the
  // tab holds `lines` entries (or has waited for them in vain).
  void relay(const std::string& tab, std::uint16_t port, const std::string& options,
             const std::vector<std::string>& logger_args, std::size_t lines,
             bool over_tcp = false) {
    const fs::path work = dir_ / (tab + "-" + std::to_string(++relays_));
    fs::create_directories(work);
    const fs::path sock = work / "log.sock";
    const fs::path conf = work / "rsyslog.conf";
    const std::uint16_t in_port = free_port(SOCK_STREAM);
    std::ofstream(conf) << "global(workDirectory=\"" << work.string() << "\")\n"
                        << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                        << "input(type=\"imuxsock\" Socket=\"" << sock.string()
                        << "\" RateLimit.Interval=\"0\")\n"
                        << "module(load=\"imtcp\")\n"
                        << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << in_port << "\")\n"
                        << "if $programname == 'brindlex-test' then {\n"
                        << "  action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" << port << "\" "
                        << options << ")\n"
                        << "}\n";
    Daemon rsyslogd(
        {"rsyslogd", "-n", "-f", conf.string(), "-i", (work / "rsyslogd.pid").string()});
    ASSERT_TRUE(rsyslogd.started()) << "rsyslogd is not installed (scripts/setup installs it)";
    ASSERT_TRUE(eventually([&] { return fs::exists(sock) || !rsyslogd.running(); }, 20s));
    ASSERT_TRUE(rsyslogd.running()) << rsyslogd.err();
    std::vector<std::string> argv = {"logger", "-u", sock.string()};
    if (over_tcp) {
      // (the socket exists once rsyslog's inputs run)
      argv = {"logger", "-T", "-n", "127.0.0.1", "-P", std::to_string(in_port)};
    }
    argv.insert(argv.end(), logger_args.begin(), logger_args.end());
    const auto run = run_program(argv);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(eventually([&] { return log_count(tab) >= lines; }, 30s)) << log_count(tab);
  }

  fs::path dir_;
  int relays_ = 0;
  static inline int round_ = 0;
};

TEST_F(Senders, UtilLinuxLoggerOverTcpAndUdp) {
  struct Case {
    const char* name;
    const char* kind;
    std::vector<std::string> options;
  } cases[] = {
      {"logger -T (a line feed after each message)", "tcp", {"-T"}},
      {"logger -T --octet-count", "tcp", {"-T", "--octet-count"}},
      {"logger -T --rfc3164", "tcp", {"-T", "--rfc3164"}},
      {"logger -d (a datagram each)", "udp", {"-d"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tab = "logger-" + std::to_string(n++);
    const auto port = tab_with_source(tab, c.kind);
    // Text that reads like a priority of the sender's own facility (user,
    // <8> to <15>) stays inside its message, from the first message on.
    auto msgs = messages("logger");
    for (std::size_t i = 0; i < msgs.size(); i += 2)
      msgs[i] = "vector<10> resized, temp <9>, limit <8>: " + msgs[i];
    std::vector<std::string> argv = {"logger"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"-n", "127.0.0.1", "-P", std::to_string(port), "-t", "brindlex-test",
                             "-f", message_file(msgs).string()});
    const auto run = run_program(argv);
    ASSERT_EQ(run.status, 0) << run.err;
    expect_syslog_lines(settled(tab, msgs.size()), msgs, "<13>");
    ok("close_tab", R"({"tabId":")" + tab + "\"}");
  }
}

// One past the source's 1,024 connections held open and silent by a local
// process, then logger: the connections idle longest make room, so the real
// sender's message arrives.
TEST_F(Senders, IdleConnectionsAtTheLimitDoNotLockLoggerOut) {
  constexpr std::size_t kIdle = 1025;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < kIdle + 256 && files.rlim_max >= kIdle + 256) {
    files.rlim_cur = kIdle + 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  if (files.rlim_cur < kIdle + 256) GTEST_SKIP() << "open files limited to " << files.rlim_cur;
  const auto port = tab_with_source("crowded", "tcp");
  std::vector<int> idle;
  struct Closer {
    std::vector<int>& fds;
    ~Closer() {
      for (int fd : fds) ::close(fd);
    }
  } closer{idle};
  for (std::size_t i = 0; i < kIdle; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
  }
  const auto run = run_program({"logger", "-T", "-n", "127.0.0.1", "-P", std::to_string(port), "-t",
                                "brindlex-test", "through the crowd"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(eventually([&] { return log_count("crowded") >= 1; }, 20s));
  const auto got = lines_of("crowded");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(ends_with(got[0], " through the crowd")) << got[0];
  ok("close_tab", R"({"tabId":"crowded"})");
}

// rsyslog forwards what logger sends it (see relay).
TEST_F(Senders, RsyslogForwardingOverTcpAndUdp) {
  struct Case {
    const char* name;
    const char* kind;
    const char* options;
  } cases[] = {
      {"omfwd over TCP, its default framing", "tcp", R"(protocol="tcp")"},
      {"omfwd over TCP, octet-counted", "tcp", R"(protocol="tcp" TCP_Framing="octet-counted")"},
      {"omfwd over UDP", "udp", R"(protocol="udp")"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tab = "rsyslog-" + std::to_string(n++);
    const auto port = tab_with_source(tab, c.kind);
    const auto msgs = messages("rsyslog");
    relay(tab, port, c.options, {"-t", "brindlex-test", "-f", message_file(msgs).string()},
          msgs.size());
    expect_syslog_lines(settled(tab, msgs.size()), msgs, "<13>");
    ok("close_tab", R"({"tabId":")" + tab + "\"}");
  }
}

TEST_F(Senders, PythonSysLogHandlerOverTcpAndUdp) {
  const std::string script = R"(
import logging, logging.handlers, socket, sys
port, mode, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
kind = socket.SOCK_DGRAM if mode == "udp" else socket.SOCK_STREAM
handler = logging.handlers.SysLogHandler(address=("127.0.0.1", port), socktype=kind)
handler.append_nul = mode != "tcp-without-nul"
log = logging.getLogger("brindlex-test")
log.propagate = False
log.addHandler(handler)
for i in range(count):
    log.warning("python message %d of %d", 1000 + i, count)
handler.close()
)";
  const fs::path py = dir_ / "send.py";
  std::ofstream(py) << script;
  struct Case {
    const char* mode;
    const char* kind;
  } cases[] = {{"tcp", "tcp"}, {"tcp-without-nul", "tcp"}, {"udp", "udp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string tab = std::string("python-") + c.mode;
    const auto port = tab_with_source(tab, c.kind);
    const auto run = run_program(
        {"/usr/bin/python3", py.string(), std::to_string(port), c.mode, std::to_string(kMessages)});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> want;
    for (const auto& m : messages("python")) want.push_back("<12>" + m);  // user.warning
    EXPECT_EQ(settled(tab, want.size()), want);
    ok("close_tab", R"({"tabId":")" + tab + "\"}");
  }
}

// What detection makes of the syslog lines real senders write: rsyslog
// relaying messages that came in as RFC 5424 (their tag then without its
// colon: "<11>Dec 18 01:24:22 host brindlex-test message …"), and Python's
// SysLogHandler (no time, no host: "<11>brindlex-test[42]: ERROR …"). The
// Syslog Wrapper reads each line: the tag, the message as `content`, and
// the level of the priority's severity, which the level filter finds.
TEST_F(Senders, TheirSyslogLinesAreDetectedAndRead) {
  constexpr int kLines = 200;  // every tenth an error, the rest notices (info)
  std::vector<std::string> want;
  for (int i = 0; i < kLines; ++i) want.push_back("message " + std::to_string(1000 + i));
  const std::string script = R"(
import logging, logging.handlers, socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
handler = logging.handlers.SysLogHandler(address=("127.0.0.1", port), socktype=socket.SOCK_DGRAM)
handler.setFormatter(logging.Formatter("%(name)s[%(process)d]: %(levelname)s %(message)s"))
log = logging.getLogger("brindlex-test")
log.propagate = False
log.setLevel(logging.INFO)
log.addHandler(handler)
for i in range(count):
    (log.error if i % 10 == 0 else log.info)("message %d", 1000 + i)
handler.close()
)";
  const fs::path py = dir_ / "send.py";
  std::ofstream(py) << script;
  // logger's input: one call per priority, the errors among the notices in
  // the order of `want` no more (the checks read them by their text).
  const fs::path errors = dir_ / "errors.txt", notices = dir_ / "notices.txt";
  {
    std::ofstream e(errors), n(notices);
    for (int i = 0; i < kLines; ++i) (i % 10 == 0 ? e : n) << want[i] << '\n';
  }
  struct Case {
    const char* name;
    const char* kind;
    const char* relay_options;  // rsyslog's omfwd; none: Python sends
    bool host;                  // the lines name their host
  } cases[] = {
      {"rsyslog over TCP", "tcp", R"(protocol="tcp")", true},
      {"rsyslog over TCP, octet-counted", "tcp", R"(protocol="tcp" TCP_Framing="octet-counted")", true},
      {"rsyslog over UDP", "udp", R"(protocol="udp")", true},
      {"Python's SysLogHandler over UDP", "udp", nullptr, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tab = "detected-" + std::to_string(n++);
    const auto port = tab_with_source(tab, c.kind);
    if (c.relay_options) {
      relay(tab, port, c.relay_options,
            {"--rfc5424", "-t", "brindlex-test", "-p", "user.err", "-f", errors.string()},
            kLines / 10, true);
      relay(tab, port, c.relay_options,
            {"--rfc5424", "-t", "brindlex-test", "-p", "user.notice", "-f", notices.string()},
            kLines, true);
    } else {
      const auto run =
          run_program({"/usr/bin/python3", py.string(), std::to_string(port), std::to_string(kLines)});
      ASSERT_EQ(run.status, 0) << run.err;
    }
    ASSERT_TRUE(eventually([&] { return log_count(tab) >= kLines; }, 30s)) << log_count(tab);
    const Json picked = ok("trigger_auto_detect",
                           R"({"tabId":")" + tab + R"(","parserType":null,"llmConfig":null})");
    EXPECT_EQ(picked["processorName"], "Syslog Wrapper") << picked.dump();
    const Json page = ok("query_logs_window", R"({"tabId":")" + tab + R"(","limit":1000})");
    ASSERT_EQ(page["logs"].size(), static_cast<std::size_t>(kLines));
    std::set<std::string> read;
    for (const Json& e : page["logs"]) {
      const Json fields = e.contains("Structured") ? e["Structured"]["fields"] : Json::object();
      ASSERT_TRUE(fields.contains("content")) << e.dump();
      const std::string content = fields["content"];
      const std::string text = content.substr(content.find("message "));
      read.insert(text);
      EXPECT_EQ(fields.value("_program", ""), "brindlex-test") << e.dump();
      EXPECT_EQ(fields.contains("_host"), c.host) << e.dump();
      const bool error = (std::stoi(text.substr(8)) - 1000) % 10 == 0;
      EXPECT_EQ(fields.value("level", ""), error ? "error" : "info") << e.dump();
    }
    EXPECT_EQ(read, std::set<std::string>(want.begin(), want.end()));
    const Json found = ok("query_logs_window", R"({"tabId":")" + tab +
                                                   R"(","limit":1000,"query":"level = \"error\""})");
    EXPECT_EQ(found["logs"].size(), static_cast<std::size_t>(kLines / 10));
    ok("close_tab", R"({"tabId":")" + tab + "\"}");
  }
}

// curl against the HTTP source: a body over the limit is refused with a text
// curl prints (and fails with), the tab's source keeps the refusal; a gzip
// body is decoded; another coding is refused.
TEST_F(Senders, CurlPostsToTheHttpSource) {
  const auto port = tab_with_source("curl", "http");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const fs::path big = dir_ / "app.log";
  const fs::path small = dir_ / "small.log";
  {
    std::ofstream b(big), s(small);
    const std::string pad(90, '.');
    for (int i = 0; i < 200000; ++i) b << "line " << i << ' ' << pad << '\n';  // ~20 MB
    for (int i = 0; i < 1000; ++i) s << "small line " << i << '\n';
  }
  const auto refused =
      run_program({"curl", "-sS", "--fail-with-body", "--data-binary", "@" + big.string(), url});
  EXPECT_EQ(refused.status, 22) << refused.err;
  EXPECT_NE(refused.out.find("larger than this source's limit of 2 MiB (2,097,152 bytes). "
                             "Nothing of it was stored."),
            std::string::npos)
      << refused.out;
  auto sources = ok("list_tab_sources", R"({"tabId":"curl"})");
  ASSERT_EQ(sources.size(), 1u);
  const Json r = sources[0]["requests_refused"];
  EXPECT_EQ(r["count"], 1);
  EXPECT_EQ(r["status"], 413);
  EXPECT_EQ(r["peer"].get<std::string>().rfind("127.0.0.1:", 0), 0u) << r.dump();
  EXPECT_EQ(r["message"].get<std::string>() + "\n", refused.out);
  EXPECT_EQ(log_count("curl"), 0u);

  ASSERT_EQ(run_program({"gzip", "-k", small.string()}).status, 0);
  const auto gz = run_program({"curl", "-sS", "--fail-with-body", "-H", "Content-Encoding: gzip",
                               "--data-binary", "@" + small.string() + ".gz", url});
  EXPECT_EQ(gz.status, 0) << gz.err << gz.out;
  const auto got = settled("curl", 1000);
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got.front(), "small line 0");
  EXPECT_EQ(got.back(), "small line 999");

  const auto br = run_program({"curl", "-sS", "--fail-with-body", "-H", "Content-Encoding: br",
                               "--data-binary", "@" + small.string(), url});
  EXPECT_EQ(br.status, 22);
  EXPECT_NE(br.out.find("Content-Encoding \"br\" is not supported"), std::string::npos) << br.out;
  EXPECT_EQ(ok("list_tab_sources", R"({"tabId":"curl"})")[0]["requests_refused"]["count"], 2);
  EXPECT_EQ(log_count("curl"), 1000u);
  ok("close_tab", R"({"tabId":"curl"})");
}

// curl with the codings named on several header lines: each line counts,
// a gzip file padded with zeros (as gzip -d takes it) is read, and a
// transfer coding other than chunked is refused with a text curl prints.
TEST_F(Senders, CurlCodingsAreReadWhole) {
  const auto port = tab_with_source("codings", "http");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const fs::path file = dir_ / "lines.log";
  {
    std::ofstream out(file);
    for (int i = 0; i < 100; ++i) out << "coded line " << i << '\n';
  }
  ASSERT_EQ(run_program({"gzip", "-k", file.string()}).status, 0);
  const fs::path gz = file.string() + ".gz";
  const fs::path twice = dir_ / "twice.gz";
  ASSERT_EQ(
      run_program({"sh", "-c", "gzip -c '" + gz.string() + "' > '" + twice.string() + "'"}).status,
      0);
  const fs::path padded = dir_ / "padded.gz";
  ASSERT_EQ(run_program({"sh", "-c",
                         "cat '" + gz.string() + "' /dev/zero | head -c $(( $(stat -c %s '" +
                             gz.string() + "') + 4096 )) > '" + padded.string() + "'"})
                .status,
            0);
  ASSERT_EQ(run_program({"gzip", "-t", padded.string()}).status, 0);  // gzip takes it
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    fs::path body;
  } accepted[] = {
      {"identity, then gzip", {"Content-Encoding: identity", "Content-Encoding: gzip"}, gz},
      {"gzip twice on two lines", {"Content-Encoding: gzip", "Content-Encoding: gzip"}, twice},
      {"zero padding after the member", {"Content-Encoding: gzip"}, padded},
  };
  std::size_t stored = 0;
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"curl", "-sS", "--fail-with-body"};
    for (const auto& h : c.headers) argv.insert(argv.end(), {"-H", h});
    argv.insert(argv.end(), {"--data-binary", "@" + c.body.string(), url});
    const auto run = run_program(argv);
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    stored += 100;
    const auto got = settled("codings", stored);
    ASSERT_EQ(got.size(), stored);
    EXPECT_EQ(got[stored - 100], "coded line 0");
    EXPECT_EQ(got.back(), "coded line 99");
  }
  const auto br =
      run_program({"curl", "-sS", "--fail-with-body", "-H", "Content-Encoding: gzip", "-H",
                   "Content-Encoding: br", "--data-binary", "@" + gz.string(), url});
  EXPECT_EQ(br.status, 22);
  EXPECT_NE(br.out.find("Content-Encoding \"br\" is not supported"), std::string::npos) << br.out;
  const auto te =
      run_program({"curl", "-sS", "--fail-with-body", "-H", "Transfer-Encoding: gzip, chunked",
                   "--data-binary", "@" + gz.string(), url});
  EXPECT_EQ(te.status, 22);
  EXPECT_EQ(te.out,
            "Transfer-Encoding \"gzip\" is not supported: send the body with a Content-Length or "
            "chunked, and name its compression in Content-Encoding (gzip or deflate). Nothing of "
            "it was stored.\n");
  const Json r = ok("list_tab_sources", R"({"tabId":"codings"})")[0]["requests_refused"];
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["status"], 501);
  EXPECT_EQ(log_count("codings"), stored);
  ok("close_tab", R"({"tabId":"codings"})");
}

}  // namespace
}  // namespace brindlex::testing
