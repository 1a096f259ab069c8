#pragma once
// Log files as real programs write them (tests/app/formats/) and the sample
// logs the front end ships (frontend/static/examples/), each with what
// format detection picks for it over the built-in library without an LLM:
// a stored pipeline ("existing_pipeline", by the pipeline's name), a stored
// processor ("existing", by its name; `behind` names the syslog header whose
// rest it reads, the pipeline made for it running the header first), or
// nothing (an empty source: the tab stays unparsed and the run fails with
// the text that asks for an LLM). `entries` is what the tab then holds for
// the file's non-blank lines, whichever way they came in (imported, or
// received and detected afterwards): one per record where the pick joins
// the lines that continue one.
//
// How the files were made: syslog_*, journal_*, dpkg, apt and the others
// without a note by the programs named in their rows, earlier; the rest
// here, each by the real program on this machine: haproxy 2.6 (Debian's
// package) with `option httplog` sending to a UDP socket, to rsyslog
// (written with RSYSLOG_TraditionalFileFormat) and to its standard output
// (`format raw`), driven by 160 requests; redis-server 7.0 with `loglevel
// verbose` and 60 client connections; rsyslog 8.2302 forwarding what
// util-linux logger sent it as RFC 5424 (with and without --id); Python
// 3.11's SysLogHandler (facility local3, "%(name)s[%(process)d]:
// %(levelname)s %(message)s", the datagram's NUL left out); Python's logging
// with "%(asctime)s - %(name)s - %(levelname)s - %(message)s" and
// log.exception for every tenth record; OpenJDK 17's java.util.logging with
// its default console format and a thrown exception for every tenth
// record; PostgreSQL 15 with log_min_duration_statement = 0 and statements
// that fail with a DETAIL. haproxy, redis and Java are not run by the tests
// (the lines are kept here); logger, rsyslog and Python are, by the senders'
// end-to-end test.

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlex::testing {

struct FormatPick {
  std::string_view dir;     // "formats" or "examples"
  std::string_view file;
  std::string_view source;  // "existing_pipeline", "existing" or "" for none
  std::string_view name;    // the pipeline's name, or the processor's
  std::string_view behind;  // the header whose rest the processor reads, or ""
  std::size_t entries;      // the entries the tab holds for the file's lines
};

inline constexpr FormatPick kFormatPicks[] = {
    // Web servers and proxies. nginx's default access format is Apache's
    // combined one: the first of the equal processors takes it.
    {"formats", "apache_combined.log", "existing", "Apache Combined Log", "", 24},
    // An API's clients: short lines, no referrer, a query string here and there.
    {"formats", "apache_api.log", "existing", "Apache Combined Log", "", 20},
    {"formats", "nginx_access.log", "existing", "Apache Combined Log", "", 20},
    {"formats", "nginx_error.log", "existing", "NGINX - Error", "", 14},
    {"formats", "traefik_access.log", "existing", "Traefik - Access", "", 20},
    // haproxy's HTTP log: behind the header of its own syslog messages (no
    // host), behind the one a syslog daemon writes, and alone; the lines of
    // its stop ("Proxy fe stopped ...") are read by the header only.
    {"formats", "haproxy_syslog_udp.log", "existing", "HAProxy", "Syslog Wrapper", 163},
    {"formats", "haproxy_syslog_daemon.log", "existing", "HAProxy", "Syslog", 163},
    {"formats", "haproxy_stdout.log", "existing", "HAProxy", "", 163},
    // Syslog as files (rsyslog, journalctl) and on the wire (logger, rsyslog
    // forwarding, winston-syslog, Python's SysLogHandler), with and without
    // the priority; a JSON message is read behind its header.
    {"formats", "syslog_rfc3164.log", "existing", "Syslog", "", 14},
    {"formats", "syslog_rfc3339.log", "existing", "Syslog", "", 10},
    {"formats", "journal_sshd.log", "existing", "Syslog", "", 10},
    {"formats", "syslog_rfc3164_pri.log", "existing", "Syslog Wrapper", "", 10},
    {"formats", "syslog_rfc5424_pri.log", "existing", "RFC 5424 Syslog Wrapper", "", 8},
    {"formats", "winston_syslog.log", "existing", "JSON", "Syslog Wrapper", 10},
    // rsyslog forwarding RFC 5424 messages: the tag without its colon.
    {"formats", "rsyslog_forward_rfc5424.log", "existing", "Syslog Wrapper", "", 18},
    // No time, no host: the priority and the tag.
    {"formats", "python_syslog_handler.log", "existing", "Syslog Wrapper", "", 40},
    // Debian's package logs: dpkg's is a time stamp and the rest; the
    // others have no format in the library.
    {"formats", "dpkg.log", "existing", "Timestamp Prefix", "", 14},
    {"formats", "apt_history.log", "", "", "", 15},
    {"formats", "alternatives.log", "", "", "", 8},
    // Servers' own logs.
    {"formats", "redis_verbose.log", "existing", "Redis", "", 142},
    // Each ERROR with its DETAIL and STATEMENT lines is one entry.
    {"formats", "postgresql_detail.log", "existing", "PostgreSQL", "", 25},
    // Programs' own logs.
    {"formats", "pino.log", "existing_pipeline", "JSON", "", 14},
    {"formats", "logfmt.log", "existing_pipeline", "Logfmt", "", 8},
    {"formats", "spring_boot_trace.log", "existing_pipeline", "Spring Boot", "", 7},
    {"formats", "python_logging.log", "", "", "", 13},
    // Each record with its traceback is one entry: 60 records.
    {"formats", "python_tracebacks.log", "existing", "Timestamp Prefix", "", 60},
    // Each record is two lines (the date, class and method; the level and
    // the message): no format of the library reads the record, though
    // Winston's reads its second line.
    {"formats", "java_util_logging.log", "", "", "", 156},
    {"formats", "java_stacktrace.log", "", "", "", 11},
    {"formats", "dmesg.log", "", "", "", 16},
    {"formats", "plain_sentences.log", "", "", "", 30},
    // The shipped samples: each is its own format where the library has one.
    {"examples", "apache_access.log", "existing", "Apache Combined Log", "", 2},
    {"examples", "brindlex.log", "existing_pipeline", "Tauri", "", 40},  // the program's own log
    {"examples", "cloudtrail.log", "", "", "", 30},  // one JSON event over 30 lines
    {"examples", "django.log", "existing_pipeline", "Django", "", 10},
    {"examples", "docker.log", "existing_pipeline", "Docker", "", 12},
    {"examples", "java.log", "", "", "", 91},
    {"examples", "json.log", "existing_pipeline", "JSON", "", 10},
    {"examples", "kubernetes_pod.log", "existing_pipeline", "Docker", "", 6},
    {"examples", "laravel.log", "existing_pipeline", "Laravel", "", 12},
    {"examples", "pino_pretty.log", "", "", "", 45},
    {"examples", "postgresql.log", "existing", "PostgreSQL", "", 12},
    {"examples", "rails.log", "existing", "Ruby - Rails", "", 15},
    {"examples", "rust_tracing.log", "existing", "Rust - tracing-subscriber", "", 12},
    {"examples", "spring_boot.log", "existing_pipeline", "Spring Boot", "", 13},
    {"examples", "stacktrace_java.log", "", "", "", 9},
    {"examples", "syslog.log", "existing", "Syslog", "", 3},
};

inline constexpr std::string_view kNoMatchNoLlm =
    "No existing pipeline/processor matched. Configure LLM in Settings for AI detection.";

}  // namespace brindlex::testing
