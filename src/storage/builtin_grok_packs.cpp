// The built-in grok pattern packs: named sub-patterns for families of log
// sources, for users to add to their processors. Ids are
// 30000000-0000-0000-0000-00000000000N with N the hexadecimal digit 1 .. a.
// Pattern texts are kept as written; nothing here compiles them.

#include <optional>
#include <string_view>
#include <utility>

#include "storage/builtin_catalogue.h"

namespace brindlex::storage {

namespace {

using records::GrokPatternPack;
using records::NamedPattern;

// Turns a constant table of grok packs into new lists of records that the caller owns. The table
// holds only what differs between packs, as views of string literals, which live as long as the
// program. The overload without arguments reads the clock and hands the time to the other one,
// which walks the table in order, copies the texts into strings and adds the built-in flag and the
// two times. The length of the table has to agree with kBuiltinGrokPackCount in the header, and
// nothing here checks that.
struct PackEntry {
  // Has to be a well-formed UUID, since the builder unwraps the parse result without testing it.
  // The last digit is hexadecimal, so the tenth pack ends in a, not in 10.
  std::string_view id;
  std::string_view name;
  std::string_view category;
  std::string_view description;
  // Empty for the Multiline and Java packs, whose records then keep the default usage_notes.
  std::optional<std::string_view> usage_notes;
  // Pairs of pattern name and pattern text, kept in this order. Patterns refer to one another by
  // name, as HTTPD_COMBINEDLOG does with %{HTTPD_COMMONLOG}, so a rename must be carried into the
  // texts that use it; names such as INT and IPORHOST are not defined in this table. Texts with
  // backslashes are raw strings with the delimiter __ because some contain a parenthesis followed
  // by a quote, which would end a plain raw string early. The vector also means the table is
  // filled during start-up, so another file's global initialiser must not count on it.
  std::vector<std::pair<std::string_view, std::string_view>> patterns;
};

// clang-format off
const PackEntry kPacks[] = {
    {"30000000-0000-0000-0000-000000000001", "Multiline Patterns", "Multiline",
     "Patterns for matching content that spans multiple lines",
     std::nullopt,
     {
      {"GREEDYDATA_MULTILINE", R"__((.|\r|\n)*)__"},
      {"GREEDYMULTILINE", R"__((.|\n)*)__"},
     }},
    {"30000000-0000-0000-0000-000000000002", "Java Patterns", "Java",
     "Patterns for parsing Java stack traces and class names",
     std::nullopt,
     {
      {"JAVACLASS", R"__((?:[a-zA-Z$_][a-zA-Z$_0-9]*\.)*[a-zA-Z$_][a-zA-Z$_0-9]*)__"},
      {"JAVAFILE", R"__([a-zA-Z$_0-9]+\.java)__"},
      {"JAVAMETHOD", "(?:<(?:cl)?init>|[a-zA-Z$_][a-zA-Z$_0-9]*)"},
      {"JAVASTACKTRACEPART", R"__(at %{JAVACLASS:class}\.%{JAVAMETHOD:method}\(%{JAVAFILE:file}(?::%{INT:line})?\))__"},
     }},
    {"30000000-0000-0000-0000-000000000003", "AWS Patterns", "Cloud",
     "Patterns for AWS service logs (S3, ELB, CloudFront)",
     "Use with AWS ELB, S3, and CloudFront access logs.",
     {
      {"S3_REQUEST_LINE", "(?:%{WORD:method} %{NOTSPACE:uri}(?: HTTP/%{NUMBER:http_version})?)"},
      {"ELB_URIHOST", "%{IPORHOST:host}(?::%{POSINT:port})?"},
      {"ELB_URIPATHQUERY", R"__(%{URIPATH:path}(?:\?%{URIQUERY:query})?)__"},
      {"ELB_URI", "%{URIPROTO:scheme}://(?:%{USER:user}(?::[^@]*)?@)?(?:%{ELB_URIHOST})?(?:%{ELB_URIPATHQUERY})?"},
      {"ELB_REQUEST_LINE", "(?:%{WORD:method} %{ELB_URI:uri}(?: HTTP/%{NUMBER:http_version})?)"},
      {"CLOUDFRONT_EDGE_LOCATION", "[A-Z]{3}[0-9]{1,2}(?:-[A-Z0-9]{2})?"},
     }},
    {"30000000-0000-0000-0000-000000000004", "Apache HTTPD Patterns", "Web Servers",
     "Patterns for Apache/NGINX web server logs",
     "Core patterns for Apache and NGINX access/error logs.",
     {
      {"HTTPDUSER", "%{EMAILADDRESS}|%{USER}"},
      {"HTTPDERROR_DATE", "%{DAY} %{MONTH} %{MONTHDAY} %{TIME} %{YEAR}"},
      {"HTTPD_COMMONLOG", R"__(%{IPORHOST:client_ip} (?:-|%{HTTPDUSER:ident}) (?:-|%{HTTPDUSER:auth}) \[%{HTTPDATE:timestamp}\] "(?:%{WORD:method} %{NOTSPACE:request}(?: HTTP/%{NUMBER:http_version})?|%{DATA})" (?:-|%{INT:status}) (?:-|%{INT:bytes}))__"},
      {"HTTPD_COMBINEDLOG", R"__(%{HTTPD_COMMONLOG} "(?:-|%{DATA:referrer})" "(?:-|%{DATA:user_agent})")__"},
      {"HTTPD20_ERRORLOG", R"__(\[%{HTTPDERROR_DATE:timestamp}\] \[%{LOGLEVEL:level}\] (?:\[client %{IPORHOST:client_ip}\] )?%{GREEDYDATA:message})__"},
      {"HTTPD24_ERRORLOG", R"__(\[%{HTTPDERROR_DATE:timestamp}\] \[(?:%{WORD:module})?:%{LOGLEVEL:level}\] \[pid %{POSINT:pid}(?::tid %{INT:tid})?\](?:.*)? %{GREEDYDATA:message})__"},
     }},
    {"30000000-0000-0000-0000-000000000005", "HAProxy Patterns", "Load Balancers",
     "Patterns for HAProxy load balancer logs",
     "Use with HAProxy HTTP and TCP mode logs.",
     {
      {"HAPROXYTIME", "(?!<[0-9])%{HOUR}:%{MINUTE}(?::%{SECOND})(?![0-9])"},
      {"HAPROXYDATE", "%{MONTHDAY}/%{MONTH}/%{YEAR}:%{HAPROXYTIME}.%{INT}"},
      {"HAPROXYCAPTUREDREQUESTHEADERS", "%{DATA:captured_request_headers}"},
      {"HAPROXYCAPTUREDRESPONSEHEADERS", "%{DATA:captured_response_headers}"},
     }},
    {"30000000-0000-0000-0000-000000000006", "Syslog Patterns", "System",
     "Extended patterns for syslog parsing",
     "RFC 5424 structured syslog patterns.",
     {
      {"SYSLOG5424PRINTASCII", "[!-~]+"},
      {"SYSLOG5424PRI", "<%{NONNEGINT:priority}>"},
      {"SYSLOG5424SD", R"__(\[%{DATA}\]+)__"},
      {"SYSLOG5424BASE", "%{SYSLOG5424PRI}%{NONNEGINT:version} +(?:%{TIMESTAMP_ISO8601:timestamp}|-) +(?:%{IPORHOST:host}|-) +(?:%{SYSLOG5424PRINTASCII:program}|-) +(?:%{SYSLOG5424PRINTASCII:pid}|-) +(?:%{SYSLOG5424PRINTASCII:msgid}|-)"},
      {"SYSLOG5424LINE", "%{SYSLOG5424BASE} +(?:%{SYSLOG5424SD:structured_data}|-|) +%{GREEDYDATA:message}"},
     }},
    {"30000000-0000-0000-0000-000000000007", "Database Patterns", "Databases",
     "Patterns for PostgreSQL, MySQL, and Redis logs",
     "Common database server log patterns.",
     {
      {"POSTGRESQL", "%{DATESTAMP:timestamp} %{TZ:timezone} %{DATA:user} %{GREEDYDATA:connection_id} %{POSINT:pid}"},
      {"MYSQL_ERROR", R"__(%{TIMESTAMP_ISO8601:timestamp} %{NUMBER:thread_id} \[%{LOGLEVEL:level}\] \[%{DATA:error_code}\] \[%{DATA:subsystem}\] %{GREEDYDATA:message})__"},
      {"REDIS", "%{POSINT:pid}:%{WORD:role} %{MONTHDAY} %{MONTH} %{YEAR} %{TIME} %{DATA:level} %{GREEDYDATA:message}"},
     }},
    {"30000000-0000-0000-0000-000000000008", "Container Patterns", "Containers",
     "Patterns for Kubernetes and Docker logs",
     "Patterns for container runtime and orchestration logs.",
     {
      {"KUBERNETES_CRI", R"__(^(?P<timestamp>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?Z?) (?P<stream>stdout|stderr) (?P<flag>[FP]) (?P<content>.*)$)__"},
      {"DOCKER_COMPOSE_PREFIX", R"__(%{DATA:container} +\| %{GREEDYDATA:message})__"},
      {"K8S_POD_NAME", "[a-z0-9]([-a-z0-9]*[a-z0-9])?"},
      {"K8S_NAMESPACE", "[a-z0-9]([-a-z0-9]*[a-z0-9])?"},
     }},
    {"30000000-0000-0000-0000-000000000009", "Go Logging Patterns", "Go",
     "Patterns for Go standard library and popular loggers",
     "Patterns for Go slog, logrus, and Gin framework.",
     {
      {"GO_SLOG_TEXT", "time=%{TIMESTAMP_ISO8601:timestamp} level=%{LOGLEVEL:level} msg=%{QS:message}"},
      {"GO_LOGRUS", R"__(time="%{TIMESTAMP_ISO8601:timestamp}" level=%{LOGLEVEL:level} msg="%{DATA:message}")__"},
      {"GIN_ACCESS", R"__(\[GIN\] %{TIMESTAMP_ISO8601:timestamp} \| %{NUMBER:status} \| +%{DATA:latency} \| +%{IP:client_ip} \| %{WORD:method} +"%{URIPATHPARAM:path}")__"},
     }},
    {"30000000-0000-0000-0000-00000000000a", "Node.js Logging Patterns", "Node.js",
     "Patterns for Node.js logging libraries",
     "Patterns for NestJS, Morgan, and Winston loggers.",
     {
      {"NESTJS", R"__(\[Nest\] %{NUMBER:pid} +- %{TIMESTAMP_ISO8601:timestamp} +%{LOGLEVEL:level} \[%{DATA:context}\] %{GREEDYDATA:message})__"},
      {"MORGAN_COMBINED", R"__(%{IPORHOST:remote_addr} - %{DATA:remote_user} \[%{HTTPDATE:timestamp}\] "%{WORD:method} %{URIPATHPARAM:request} HTTP/%{NUMBER:http_version}" %{NUMBER:status} %{NUMBER:bytes} "%{DATA:referrer}" "%{DATA:user_agent}")__"},
      {"WINSTON_SIMPLE", "%{LOGLEVEL:level}: %{GREEDYDATA:message}"},
     }},
};
// clang-format on

}  // namespace

// The clock is read before the loop starts, so the packs of one list cannot differ in their times.
std::vector<GrokPatternPack> builtin_grok_packs() {
  return builtin_grok_packs(records::Timestamp::now());
}

// The result depends only on the table and `now`: two calls with the same time give lists with the
// same contents, and changing one list affects neither the other nor the table.
std::vector<GrokPatternPack> builtin_grok_packs(records::Timestamp now) {
  std::vector<GrokPatternPack> out;
  // The final length is known, so the vector allocates once and does not move the packs built so
  // far.
  out.reserve(std::size(kPacks));
  // Taken by reference, as a copy of the entry would also copy its vector of patterns.
  for (const PackEntry& e : kPacks) {
    GrokPatternPack p;
    // An id that does not parse would show up only when the list is built, not at compile time.
    p.id = records::Uuid::parse(e.id).value();
    p.name = std::string(e.name);
    p.description = std::string(e.description);
    p.category = std::string(e.category);
    // The texts are copied as they stand. A mistake in a pattern, or a reference to an unknown
    // name, passes through here unnoticed.
    for (const auto& [name, pattern] : e.patterns) {
      p.patterns.push_back(NamedPattern{std::string(name), std::string(pattern)});
    }
    // Set for the whole list here, so a new table entry cannot miss it.
    p.is_built_in = true;
    p.created_at = now;
    // Equal to created_at, so a new pack shows no later update.
    p.updated_at = now;
    // The optional is tested before it is read, since dereferencing an empty one is undefined
    // behaviour.
    if (e.usage_notes) p.usage_notes = std::string(*e.usage_notes);
    // Moving hands over the strings and the pattern list without copying them; p is made anew in
    // each round, so its moved-from state is not used again.
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace brindlex::storage
