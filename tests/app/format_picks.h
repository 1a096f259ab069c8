#pragma once
// Log files as real programs write them (tests/app/formats/) and the sample
// logs the front end ships (frontend/static/examples/), each with what
// format detection picks for it over the built-in library without an LLM:
// a stored pipeline ("existing_pipeline", by the pipeline's name), a stored
// processor ("existing", by its name), or nothing (an empty source: the tab
// stays unparsed and the run fails with the text that asks for an LLM).

#include <string>
#include <string_view>

namespace brindlex::testing {

struct FormatPick {
  std::string_view dir;     // "formats" or "examples"
  std::string_view file;
  std::string_view source;  // "existing_pipeline", "existing" or "" for none
  std::string_view name;    // the pipeline's name, or the processor's
};

inline constexpr FormatPick kFormatPicks[] = {
    // Web servers and proxies. nginx's default access format is Apache's
    // combined one: the first of the equal processors takes it.
    {"formats", "apache_combined.log", "existing", "Apache Combined Log"},
    // An API's clients: short lines, no referrer, a query string here and there.
    {"formats", "apache_api.log", "existing", "Apache Combined Log"},
    {"formats", "nginx_access.log", "existing", "Apache Combined Log"},
    {"formats", "nginx_error.log", "existing", "NGINX - Error"},
    {"formats", "traefik_access.log", "existing", "Traefik - Access"},
    // Syslog as files (rsyslog, journalctl) and on the wire (logger, rsyslog
    // forwarding, winston-syslog), with and without the priority.
    {"formats", "syslog_rfc3164.log", "existing", "Syslog"},
    {"formats", "syslog_rfc3339.log", "existing", "Syslog"},
    {"formats", "journal_sshd.log", "existing", "Syslog"},
    {"formats", "syslog_rfc3164_pri.log", "existing", "Syslog Wrapper"},
    {"formats", "syslog_rfc5424_pri.log", "existing", "RFC 5424 Syslog Wrapper"},
    {"formats", "winston_syslog.log", "existing", "Syslog Wrapper"},
    // Debian's package logs: dpkg's is a time stamp and the rest; the
    // others have no format in the library.
    {"formats", "dpkg.log", "existing", "Timestamp Prefix"},
    {"formats", "apt_history.log", "", ""},
    {"formats", "alternatives.log", "", ""},
    // Programs' own logs.
    {"formats", "pino.log", "existing_pipeline", "JSON"},
    {"formats", "logfmt.log", "existing_pipeline", "Logfmt"},
    {"formats", "spring_boot_trace.log", "existing_pipeline", "Spring Boot"},
    {"formats", "python_logging.log", "", ""},
    {"formats", "python_syslog_handler.log", "", ""},
    {"formats", "java_stacktrace.log", "", ""},
    {"formats", "dmesg.log", "", ""},
    {"formats", "plain_sentences.log", "", ""},
    // The shipped samples: each is its own format where the library has one.
    {"examples", "apache_access.log", "existing", "Apache Combined Log"},
    {"examples", "brindlex.log", "existing_pipeline", "Tauri"},  // the program's own log
    {"examples", "cloudtrail.log", "", ""},  // one JSON event over 30 lines
    {"examples", "django.log", "existing_pipeline", "Django"},
    {"examples", "docker.log", "existing_pipeline", "Docker"},
    {"examples", "java.log", "", ""},
    {"examples", "json.log", "existing_pipeline", "JSON"},
    {"examples", "kubernetes_pod.log", "existing_pipeline", "Docker"},
    {"examples", "laravel.log", "existing_pipeline", "Laravel"},
    {"examples", "pino_pretty.log", "", ""},
    {"examples", "postgresql.log", "existing", "PostgreSQL"},
    {"examples", "rails.log", "existing", "Ruby - Rails"},
    {"examples", "rust_tracing.log", "existing", "Rust - tracing-subscriber"},
    {"examples", "spring_boot.log", "existing_pipeline", "Spring Boot"},
    {"examples", "stacktrace_java.log", "", ""},
    {"examples", "syslog.log", "existing", "Syslog"},
};

inline constexpr std::string_view kNoMatchNoLlm =
    "No existing pipeline/processor matched. Configure LLM in Settings for AI detection.";

}  // namespace brindlex::testing
