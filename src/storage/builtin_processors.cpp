// The built-in processors: parsers for common log formats, grouped by
// family. Ids are 00000000-0000-0000-GGGG-00000000000N with GGGG the group
// and N the position inside it; other parts of the program and users' files
// refer to them, so they never change.

#include <array>
#include <optional>
#include <string_view>

#include "storage/builtin_catalogue.h"

namespace brindlex::storage {

namespace {

using records::LogProcessor;
using records::ProcessorConfig;
using Type = ProcessorConfig::Type;

// One built-in processor as it stands in kProcessors. The texts are views of string literals,
// which live as long as the program, so an entry owns no memory and builtin_processors(now) copies
// what it hands out. To add a processor, add a row at the end of its group and raise
// kBuiltinProcessorCount as well: the static_assert below the table stops the build when the two
// differ.
struct ProcessorEntry {
  // The group part is hexadecimal: 0009 is followed by 000a, and 000f by 0010, after which the
  // table jumps to 0020. The position starts again at 1 in each group. Pipelines find processors
  // by this id; the four of group 0020 are written out as text in the pipeline table, so an id
  // changed here would leave a step there pointing at nothing.
  std::string_view id;
  // A label for people, not a key. It is also what tells some entries apart: "Apache Combined Log"
  // and "NGINX - Access" share the pattern %{COMBINEDAPACHELOG}, and "PHP - Laravel/Monolog" and
  // "PHP - Symfony" have the same pattern too. A line that matches one of such a pair matches the
  // other, so a match alone does not tell which program wrote it.
  std::string_view name;
  // Decides whether the pattern counts. Json and Logfmt entries carry no further settings, so
  // "Docker JSON Log", "Node.js - Bunyan", "Go - zerolog" and "MongoDB" all get the same
  // configuration as the plain "JSON" entry and differ only in id, texts and samples. Nothing here
  // maps Bunyan's numeric level or zap's ts to a common field.
  Type type;
  // Text only: fields that it lists are not configured by it. When a pattern gains or loses a
  // field, this text has to be changed by hand.
  std::string_view description;
  // %{NAME:field} captures into a field, %{NAME} matches without naming one (the date in "Java -
  // Tomcat Catalina"), and %{NAME:field:int} also asks for a number. (?<field>...) is used where
  // no grok name fits, as for stdout|stderr. Without ^ a match may begin inside the line: "Python
  // - Uvicorn Access" relies on this to pass over "INFO:     ", and "HAProxy" to pass over
  // "haproxy[4821]: ". Adding an anchor to those two would make their samples fail, while removing
  // it from "Kubernetes CRI" would let it match in the middle of other lines.
  std::string_view pattern;                 // grok only
  // An entry may give fewer than three, and {} leaves all three slots empty; a fourth does not
  // compile. "PHP - Laravel/Monolog" fills all of them. One sample is one log entry, not always
  // one line: that of "MySQL - Slow Query" holds two \n. Many use the raw string delimiter __
  // because log text can contain a parenthesis followed by a quote, as in "(X11; Linux x86_64)",
  // which would end a plain R"(...)" literal too early.
  std::array<std::string_view, 3> samples;  // unused slots stay empty
  // nullopt means no notes at all, which is not the same as an empty text: the processor's
  // usage_notes is then left as it was constructed. The five entries of group 0000 have none.
  std::optional<std::string_view> usage_notes;
};

// Catalogue order: groups 0000 .. 0010, then 0020; positions in order.
// clang-format off
const ProcessorEntry kProcessors[] = {
    {"00000000-0000-0000-0000-000000000001", "JSON", Type::Json,
     "Parse JSON formatted logs",
     "",
     {},
     std::nullopt},
    {"00000000-0000-0000-0000-000000000002", "Logfmt", Type::Logfmt,
     "Parse key=value formatted logs (logfmt)",
     "",
     {},
     std::nullopt},
    {"00000000-0000-0000-0000-000000000003", "Apache Combined Log", Type::Grok,
     "Parse Apache combined log format",
     "%{COMBINEDAPACHELOG}",
     {},
     std::nullopt},
    {"00000000-0000-0000-0000-000000000004", "Syslog", Type::Grok,
     "Parse syslog format",
     // A syslog line names its host and its program (a tag) before the
     // message: without the tag, any time stamp, word and rest would read as
     // time, host and message (dpkg's "status installed ...").
     "(?:%{SYSLOGTIMESTAMP:timestamp}|%{TIMESTAMP_ISO8601:timestamp8601}) (?:%{SYSLOGFACILITY} )?%{SYSLOGHOST:logsource} %{SYSLOGPROG}: %{GREEDYDATA:message}",
     {},
     std::nullopt},
    {"00000000-0000-0000-0000-000000000005", "Common Log Format", Type::Grok,
     "Parse common log format (CLF)",
     "%{COMMONAPACHELOG}",
     {},
     std::nullopt},
    {"00000000-0000-0000-0001-000000000001", "Kubernetes CRI", Type::Grok,
     "Kubernetes Container Runtime Interface format. Extracts timestamp, stream, flag, and content.",
     // The line starts with the runtime's time stamp, the stream and the
     // partial/full flag (so a time stamp inside other lines is no match).
     R"__(^%{TIMESTAMP_ISO8601:_timestamp} (?<_stream>stdout|stderr) (?<_flag>[PF]) %{GREEDYDATA:content})__",
     {R"__(2024-01-15T10:30:00.123456Z stdout F {"level":"info","message":"Server started"})__", "2024-01-15T10:30:01.234567Z stderr P Error: Connection refused"},
     "Kubernetes CRI log format. Use with JSON processor as second step to parse content."},
    {"00000000-0000-0000-0001-000000000002", "Docker JSON Log", Type::Json,
     "Docker JSON log driver format. Extracts log content, stream, and time.",
     "",
     {},
     std::nullopt},
    {"00000000-0000-0000-0001-000000000003", "Syslog Wrapper", Type::Grok,
     "Syslog envelope format. Extracts priority, timestamp, host, program, pid, and message content.",
     // The priority, then the time, the host and the tag where the sender
     // wrote them: haproxy writes no host, Python's SysLogHandler neither
     // time nor host, and rsyslog forwards a message that came in as RFC
     // 5424 with its tag but no colon after it. The look-ahead admits a tag
     // without its colon only behind a time and a host (a relay's header),
     // so that "<14>word word text" is no header.
     R"__(<%{POSINT:_priority}>)__"
     R"__((?=(?:(?:%{SYSLOGTIMESTAMP}|%{TIMESTAMP_ISO8601}) +)?(?:%{SYSLOGHOST} +)?[^\s\[\]:]+(?:\[\d+\])?: )__"
     R"__(|(?:%{SYSLOGTIMESTAMP}|%{TIMESTAMP_ISO8601}) +%{SYSLOGHOST} +[^\s\[\]:]+(?:\[\d+\])? ))__"
     R"__((?:(?<_timestamp>%{SYSLOGTIMESTAMP}|%{TIMESTAMP_ISO8601}) +)?(?:%{SYSLOGHOST:_host} +)?)__"
     R"__((?<_program>[^\s\[\]:]+)(?:\[%{POSINT:_pid}\])?:? +%{GREEDYDATA:content})__",
     {},
     std::nullopt},
    {"00000000-0000-0000-0001-000000000004", "RFC 5424 Syslog Wrapper", Type::Grok,
     "RFC 5424 structured syslog format. Extracts priority, version, timestamp, hostname, app, procid, msgid, and message.",
     R"__(<%{POSINT:_priority}>%{POSINT:_version} %{NOTSPACE:_timestamp} %{NOTSPACE:_hostname} %{NOTSPACE:_app} %{NOTSPACE:_procid} %{NOTSPACE:_msgid} (?:\[.*?\]|-) %{GREEDYDATA:content})__",
     {"<134>1 2024-01-15T10:30:00.123Z myhost myapp 1234 ID47 - Application started successfully", R"__(<165>1 2024-01-15T10:30:01.456Z myhost myapp 1234 ID48 [exampleSDID@32473 eventSource="Application"] User login failed)__"},
     "RFC 5424 syslog format with structured data support."},
    {"00000000-0000-0000-0001-000000000005", "Timestamp Prefix", Type::Grok,
     "Generic timestamp prefix format. Extracts ISO timestamp and remaining content.",
     // A prefix: the time stamp opens the line.
     "^%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content}",
     {"2024-01-15T10:30:00.123Z Application started on port 8080", "2024-01-15 10:30:01,456 ERROR Database connection failed"},
     "Generic timestamp extractor for logs with ISO 8601 timestamp prefix."},
    {"00000000-0000-0000-0002-000000000001", "Node.js - Morgan Combined", Type::Grok,
     "Express.js Morgan middleware combined format (Apache-style)",
     R"__(%{IPORHOST:remote_addr} - %{DATA:remote_user} \[%{HTTPDATE:timestamp}\] "%{WORD:method} %{URIPATHPARAM:request} HTTP/%{NUMBER:http_version}" %{NUMBER:status} %{NUMBER:bytes} "%{DATA:referrer}" "%{DATA:user_agent}")__",
     {R"__(203.0.113.7 - - [15/Jan/2024:10:30:00 +0000] "GET /api/users?page=2 HTTP/1.1" 200 1532 "https://example.com/dashboard" "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36")__", R"__(192.168.1.20 - alice [15/Jan/2024:10:30:05 +0000] "POST /api/login HTTP/1.1" 401 45 "-" "curl/8.4.0")__"},
     "Express apps using morgan('combined'); the Apache combined format with referrer and user agent."},
    {"00000000-0000-0000-0002-000000000002", "Node.js - Morgan Common", Type::Grok,
     "Express.js Morgan middleware common format",
     R"__(%{IPORHOST:remote_addr} - %{DATA:remote_user} \[%{HTTPDATE:timestamp}\] "%{WORD:method} %{URIPATHPARAM:request} HTTP/%{NUMBER:http_version}" %{NUMBER:status} %{NUMBER:bytes})__",
     {R"__(203.0.113.7 - - [15/Jan/2024:10:31:12 +0000] "GET /healthz HTTP/1.1" 200 2)__"},
     "Express apps using morgan('common'); request line, status and size without referrer or user agent."},
    {"00000000-0000-0000-0002-000000000003", "Node.js - NestJS", Type::Grok,
     "NestJS framework default logger format",
     R"__(\[Nest\] %{NUMBER:pid} +- %{TIMESTAMP_ISO8601:timestamp} +%{LOGLEVEL:level} \[%{DATA:context}\] %{GREEDYDATA:message})__",
     {"[Nest] 4821  - 2024-01-15T10:30:00.512Z    WARN [ConfigService] Environment variable REDIS_URL is not set, using default", "[Nest] 4821  - 2024-01-15T10:30:01.044Z   ERROR [ExceptionsHandler] Cannot read properties of undefined (reading 'id')"},
     "Console output of the built-in NestJS logger with an ISO timestamp; the bracketed context names the class that logged."},
    {"00000000-0000-0000-0002-000000000004", "Node.js - PM2", Type::Grok,
     "PM2 process manager log format",
     "%{TIMESTAMP_ISO8601:timestamp}: %{GREEDYDATA:message}",
     {"2024-01-15T10:30:01: PM2 log: App [api:0] online"},
     "Application output captured by PM2 with timestamps enabled (pm2 start --time)."},
    {"00000000-0000-0000-0002-000000000005", "Node.js - Winston", Type::Grok,
     "Winston logger default format",
     "%{LOGLEVEL:level}: %{GREEDYDATA:message}",
     {"info: Server listening on port 3000"},
     "Winston's simple format: the level, a colon and the message."},
    {"00000000-0000-0000-0002-000000000006", "Node.js - Bunyan", Type::Json,
     "Bunyan logger JSON format",
     "",
     {R"__({"name":"api","hostname":"web-1","pid":4821,"level":30,"msg":"request handled","time":"2024-01-15T10:30:00.512Z","v":0})__", R"__({"name":"api","hostname":"web-1","pid":4821,"level":50,"err":{"message":"connect ECONNREFUSED 127.0.0.1:5432"},"msg":"database unavailable","time":"2024-01-15T10:30:02.118Z","v":0})__"},
     "One JSON object per line as written by Bunyan; numeric levels (30 info, 50 error)."},
    {"00000000-0000-0000-0002-000000000007", "Next.js", Type::Grok,
     "HTTP request log format with method, path, status code, response time, and compilation/rendering metrics",
     R"__(%{WORD:method} %{NOTSPACE:path} %{NUMBER:status_code:int} in %{NUMBER:total_time_ms:int}ms \(compile: %{NUMBER:compile_time_ms:int}ms, render: %{NUMBER:render_time_ms:int}ms\))__",
     {"GET /dashboard 200 in 245ms (compile: 180ms, render: 65ms)", "POST /api/auth/login 401 in 38ms (compile: 12ms, render: 26ms)"},
     "Request lines of the Next.js development server with compile and render times; the times are captured as integers."},
    {"00000000-0000-0000-0003-000000000001", "Python - Django", Type::Grok,
     "Django web framework default logging format",
     "%{LOGLEVEL:level} %{TIMESTAMP_ISO8601:timestamp} %{WORD:module} %{GREEDYDATA:message}",
     {"INFO 2024-01-15 10:30:00,123 autoreload 4821 140245 Watching for file changes with StatReloader", "WARNING 2024-01-15 10:30:02,456 log 4821 140245 Not Found: /favicon.ico"},
     "Django's verbose formatter: level, time, module, then process, thread and message in the message field."},
    {"00000000-0000-0000-0003-000000000002", "Python - Flask", Type::Grok,
     "Flask web framework default logging format",
     R"__(\[%{TIMESTAMP_ISO8601:timestamp}\] %{LOGLEVEL:level} in %{WORD:module}: %{GREEDYDATA:message})__",
     {"[2024-01-15 10:30:01,456] ERROR in app: Exception on /api/orders [POST]"},
     "Flask's default handler format: bracketed time, level and the module that logged."},
    {"00000000-0000-0000-0003-000000000003", "Python - Uvicorn Access", Type::Grok,
     "Uvicorn ASGI server access log format",
     R"__(%{IPORHOST:client_ip}:%{NUMBER:port} - "%{WORD:method} %{URIPATHPARAM:path} HTTP/%{NUMBER:http_version}" %{NUMBER:status})__",
     {R"__(INFO:     127.0.0.1:52814 - "GET /api/items/42 HTTP/1.1" 200 OK)__", R"__(INFO:     10.0.0.8:40112 - "POST /api/orders HTTP/1.1" 422 Unprocessable Entity)__"},
     "Uvicorn access lines; the level prefix and the status phrase around the match are left out of the fields."},
    {"00000000-0000-0000-0003-000000000004", "Python - Gunicorn Access", Type::Grok,
     "Gunicorn WSGI server access log format",
     R"__(%{IPORHOST:remote_addr} - - \[%{HTTPDATE:timestamp}\] "%{WORD:method} %{URIPATHPARAM:request} HTTP/%{NUMBER:http_version}" %{NUMBER:status} %{NUMBER:bytes} "%{DATA:referrer}" "%{DATA:user_agent}")__",
     {R"__(10.0.0.8 - - [15/Jan/2024:10:30:00 +0000] "GET /api/health HTTP/1.1" 200 17 "-" "kube-probe/1.28")__"},
     "Gunicorn's default access log format (Apache combined without the remote user)."},
    {"00000000-0000-0000-0003-000000000005", "Python - structlog", Type::Logfmt,
     "structlog library key-value format",
     "",
     {R"__(timestamp=2024-01-15T10:30:00.123456Z level=info event="user logged in" user_id=42)__", R"__(timestamp=2024-01-15T10:30:02.654321Z level=error event="payment failed" order_id=1093 reason="card declined")__"},
     "structlog with the logfmt renderer: key=value pairs, quoted where a value holds blanks."},
    {"00000000-0000-0000-0004-000000000001", "Java - Spring Boot", Type::Grok,
     "Spring Boot default logging format with Logback",
     // Spring abbreviates the logger's package, and a servlet container's
     // loggers hold brackets and slashes (o.a.c.c.C.[.[.[/].[dispatcherServlet]).
     R"__(%{TIMESTAMP_ISO8601:timestamp} +%{LOGLEVEL:level} %{POSINT:pid} --- \[%{DATA:thread}\] %{NOTSPACE:logger} +: %{GREEDYDATA:message})__",
     {"2024-01-15 10:30:00.123  INFO 4821 --- [           main] c.e.demo.DemoApplication                 : Started DemoApplication in 2.345 seconds (JVM running for 2.9)", "2024-01-15 10:30:05.678  WARN 4821 --- [nio-8080-exec-3] o.h.engine.jdbc.spi.SqlExceptionHelper   : SQL Error: 0, SQLState: 08001"},
     "Spring Boot console and file output with the default Logback layout; the logger name is abbreviated by Spring."},
    {"00000000-0000-0000-0004-000000000002", "Java - Logback", Type::Grok,
     "Logback default pattern layout",
     R"__(%{TIME:timestamp} \[%{DATA:thread}\] %{LOGLEVEL:level} +%{JAVACLASS:logger} - %{GREEDYDATA:message})__",
     {"10:30:00.123 [main] INFO  com.example.App - Application started", "10:30:01.456 [http-nio-8080-exec-2] ERROR com.example.web.OrderController - Failed to create order"},
     "Logback's default console pattern: time of day, thread, level, logger and message."},
    {"00000000-0000-0000-0004-000000000003", "Java - Log4j", Type::Grok,
     "Log4j/Log4j2 default pattern layout",
     R"__(%{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level} +\[%{DATA:thread}\] %{JAVACLASS:logger} - %{GREEDYDATA:message})__",
     {"2024-01-15 10:30:00,123 INFO  [main] com.example.App - Application started", "2024-01-15 10:30:01,456 ERROR [pool-1-thread-3] com.example.jobs.ReportJob - Report generation failed"},
     "Log4j and Log4j2 pattern layouts of the form date, level, [thread], logger - message."},
    {"00000000-0000-0000-0004-000000000004", "Java - Tomcat Catalina", Type::Grok,
     "Apache Tomcat Catalina log format",
     R"__(%{MONTHDAY}-%{MONTH}-%{YEAR} %{TIME} %{LOGLEVEL:level} \[%{DATA:source}\] %{JAVACLASS:logger}\.%{WORD:method} %{GREEDYDATA:message})__",
     {"15-Jan-2024 10:30:00.123 INFO [main] org.apache.catalina.startup.Catalina.start Server startup in [2345] milliseconds", "15-Jan-2024 10:30:05.456 SEVERE [http-nio-8080-exec-4] org.apache.catalina.core.StandardWrapperValve.invoke Servlet.service() for servlet [dispatcher] threw exception"},
     "Tomcat's catalina.out and catalina.*.log lines; the last part of the class name is taken as the method."},
    {"00000000-0000-0000-0005-000000000001", "Go - slog Text", Type::Grok,
     "Go standard library slog text handler format",
     "time=%{TIMESTAMP_ISO8601:timestamp} level=%{LOGLEVEL:level} msg=%{QS:message} ?%{GREEDYDATA:fields}",
     {R"__(time=2024-01-15T10:30:00.123Z level=INFO msg="server started" addr=:8080)__", R"__(time=2024-01-15T10:30:01.456+01:00 level=ERROR msg="request failed" method=GET path=/api/users err="context deadline exceeded")__"},
     "log/slog TextHandler output; the attributes after the quoted message stay together in fields."},
    {"00000000-0000-0000-0005-000000000002", "Go - Logrus", Type::Grok,
     "Logrus structured logger text format",
     R"__(time="%{TIMESTAMP_ISO8601:timestamp}" level=%{LOGLEVEL:level} msg="%{DATA:message}" ?%{GREEDYDATA:fields})__",
     {R"__(time="2024-01-15T10:30:00Z" level=info msg="Starting server" port=8080)__", R"__(time="2024-01-15T10:30:02Z" level=warning msg="Slow query" duration=1.2s table=orders)__"},
     "Logrus TextFormatter with quoted time and message; the remaining key=value pairs stay together in fields."},
    {"00000000-0000-0000-0005-000000000003", "Go - Gin", Type::Grok,
     "Gin web framework default logger format",
     R"__(\[GIN\] %{TIMESTAMP_ISO8601:timestamp} \| %{NUMBER:status} \| +%{DATA:latency} \| +%{IP:client_ip} \| %{WORD:method} +"%{URIPATHPARAM:path}")__",
     {R"__([GIN] 2024-01-15 10:30:00 | 200 |     1.234567ms |       127.0.0.1 | GET      "/api/users")__", R"__([GIN] 2024-01-15 10:30:01 | 404 |       85.3µs |    192.168.1.20 | POST     "/api/unknown")__"},
     "Gin's request logger with an ISO date in front of the time; latency, client address, method and path are split out."},
    {"00000000-0000-0000-0005-000000000004", "Go - zerolog", Type::Json,
     "zerolog JSON logger format",
     "",
     {R"__({"level":"info","time":"2024-01-15T10:30:00Z","message":"server started","port":8080})__", R"__({"level":"error","error":"dial tcp 10.0.0.5:6379: connect: connection refused","time":"2024-01-15T10:30:02Z","message":"cache unavailable"})__"},
     "zerolog's default JSON output: level, time and message fields plus the event's own fields."},
    {"00000000-0000-0000-0005-000000000005", "Go - zap", Type::Json,
     "Uber zap JSON logger format",
     "",
     {R"__({"level":"info","ts":1705314600.123456,"caller":"server/main.go:42","msg":"server started","addr":":8080"})__", R"__({"level":"error","ts":1705314602.5,"caller":"db/pool.go:88","msg":"query failed","error":"context canceled","stacktrace":"main.run\n\t/app/main.go:57"})__"},
     "zap's production JSON encoder: epoch seconds in ts, the caller and, for errors, a stack trace."},
    {"00000000-0000-0000-0006-000000000001", ".NET - ASP.NET Core", Type::Grok,
     "ASP.NET Core default console logger format",
     R"__(%{LOGLEVEL:level}: %{DATA:category}\[%{NUMBER:event_id}\]%{GREEDYDATA:message})__",
     {"info: Microsoft.Hosting.Lifetime[14] Now listening on: http://localhost:5000", "warn: Microsoft.AspNetCore.HttpsPolicy.HttpsRedirectionMiddleware[3] Failed to determine the https port for redirect."},
     "The ASP.NET Core simple console formatter in single-line mode: level, category and event id, then the message."},
    {"00000000-0000-0000-0006-000000000002", ".NET - Serilog", Type::Grok,
     "Serilog default output template format",
     R"__(\[%{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level}\] %{GREEDYDATA:message})__",
     {"[2024-01-15 10:30:00.123 INF] Starting web host", "[2024-01-15T10:30:01.456Z ERR] Unhandled exception while processing request /api/orders"},
     "Serilog console or file output with a template that puts a full timestamp and the three-letter level in brackets."},
    {"00000000-0000-0000-0006-000000000003", ".NET - NLog", Type::Grok,
     "NLog default layout format",
     R"__(%{TIMESTAMP_ISO8601:timestamp}\|%{LOGLEVEL:level}\|%{DATA:logger}\|%{GREEDYDATA:message})__",
     {"2024-01-15 10:30:00.1234|INFO|MyApp.Program|Application started", "2024-01-15 10:30:02.5678|ERROR|MyApp.Services.OrderService|Order 1093 could not be saved"},
     "NLog's default layout: long date, upper-case level, logger and message separated by pipes."},
    {"00000000-0000-0000-0007-000000000001", "PHP - Laravel/Monolog", Type::Grok,
     "Laravel framework Monolog format",
     R"__(\[%{TIMESTAMP_ISO8601:timestamp}\] %{WORD:channel}\.%{LOGLEVEL:level}: %{GREEDYDATA:message})__",
     {R"__([2024-01-15 10:30:00] local.INFO: User logged in {"user_id":42})__", R"__([2024-01-15 10:30:01] production.ERROR: SQLSTATE[HY000] [2002] Connection refused {"exception":"[object] (PDOException(code: 2002))"})__", "[2024-01-15 10:30:02] production.WARNING: Cache miss for key users.42"},
     "storage/logs/laravel.log lines; the context JSON stays at the end of the message."},
    {"00000000-0000-0000-0007-000000000002", "PHP - Symfony", Type::Grok,
     "Symfony framework Monolog format",
     R"__(\[%{TIMESTAMP_ISO8601:timestamp}\] %{WORD:channel}\.%{LOGLEVEL:level}: %{GREEDYDATA:message})__",
     {R"__([2024-01-15T10:30:00.123456+00:00] request.INFO: Matched route "app_home". {"route":"app_home"} [])__", R"__([2024-01-15T10:30:01.654321+00:00] security.DEBUG: Checking for authenticator support. {"firewall_name":"main"} [])__"},
     "Symfony's Monolog line format; the channel names the component (request, security, doctrine, ...)."},
    {"00000000-0000-0000-0008-000000000001", "Rust - env_logger", Type::Grok,
     "env_logger crate default format",
     R"__(\[%{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level} +%{DATA:module}\] %{GREEDYDATA:message})__",
     {"[2024-01-15T10:30:00Z INFO  my_app] Server listening on 0.0.0.0:8080", "[2024-01-15T10:30:01Z ERROR my_app::db] connection pool exhausted"},
     "env_logger's default format: timestamp, level and module path in brackets, then the message."},
    {"00000000-0000-0000-0008-000000000002", "Rust - tracing-subscriber", Type::Grok,
     "tracing-subscriber crate default format",
     "%{TIMESTAMP_ISO8601:timestamp} +%{LOGLEVEL:level} %{DATA:target}: %{GREEDYDATA:message}",
     {"2024-01-15T10:30:00.123456Z  INFO my_app::server: listening on 0.0.0.0:3000", "2024-01-15T10:30:01.234567Z  WARN my_app::db: slow query elapsed_ms=1250"},
     "The fmt subscriber's full format; span context and fields stay in the message."},
    {"00000000-0000-0000-0008-000000000003", "Rust - Actix-web Access", Type::Grok,
     "Actix-web Logger middleware Apache format",
     R"__(%{IPORHOST:remote_addr} "%{WORD:method} %{URIPATHPARAM:uri} HTTP/%{NUMBER:http_version}" %{NUMBER:status} %{NUMBER:bytes} "%{DATA:referrer}" "%{DATA:user_agent}" %{NUMBER:duration})__",
     {R"__(127.0.0.1 "GET /api/users HTTP/1.1" 200 1542 "-" "Mozilla/5.0 (X11; Linux x86_64)" 0.002314)__"},
     "actix-web's Logger middleware with its default format; the duration is in seconds."},
    {"00000000-0000-0000-0009-000000000001", "Ruby - Rails", Type::Grok,
     "Ruby on Rails default log format",
     // Ruby's Logger format: the level's letter, the time and the process
     // id in brackets, the level, the program name (often empty), the message.
     R"__([A-Z], \[%{TIMESTAMP_ISO8601:timestamp} #%{POSINT:pid}\] +%{LOGLEVEL:level} -- %{DATA:progname}: %{GREEDYDATA:message})__",
     {R"__(I, [2024-01-15T10:30:00.123456 #4821]  INFO -- : Started GET "/users" for 127.0.0.1 at 2024-01-15 10:30:00 +0000)__", "E, [2024-01-15T10:30:01.654321 #4821] ERROR -- : ActiveRecord::RecordNotFound (Couldn't find User with 'id'=99)"},
     "Rails lines as Ruby's Logger writes them: I, [timestamp #pid]  LEVEL -- progname: message."},
    {"00000000-0000-0000-0009-000000000002", "Ruby - Puma", Type::Grok,
     "Puma web server log format",
     R"__(\[%{NUMBER:pid}\] %{WORD:level} +-- : %{GREEDYDATA:message})__",
     {"[4821] INFO -- : Puma starting in single mode..."},
     "Puma server output prefixed with the process id and a Ruby logger level."},
    {"00000000-0000-0000-000a-000000000001", "NGINX - Access", Type::Grok,
     "NGINX access log combined format",
     "%{COMBINEDAPACHELOG}",
     {R"__(93.184.216.34 - - [15/Jan/2024:10:30:00 +0000] "GET /index.html HTTP/1.1" 200 615 "-" "Mozilla/5.0 (Windows NT 10.0; Win64; x64)")__", R"__(198.51.100.23 - - [15/Jan/2024:10:30:04 +0000] "POST /api/upload HTTP/2.0" 413 183 "https://example.com/upload" "curl/8.4.0")__"},
     "NGINX access_log with the predefined combined format."},
    {"00000000-0000-0000-000a-000000000002", "NGINX - Error", Type::Grok,
     "NGINX error log format",
     // The connection number only stands in lines about a client's request.
     R"__(%{DATESTAMP:timestamp} \[%{LOGLEVEL:level}\] %{POSINT:pid}#%{NUMBER:tid}: (?:\*%{NUMBER:connection} )?%{GREEDYDATA:message})__",
     {R"__(2024/01/15 10:30:00 [error] 4821#4821: *17 open() "/usr/share/nginx/html/favicon.ico" failed (2: No such file or directory), client: 203.0.113.7, server: localhost, request: "GET /favicon.ico HTTP/1.1")__", "2024/01/15 10:30:02 [warn] 4821#4821: *18 upstream server temporarily disabled while connecting to upstream, client: 10.0.0.8, server: api.example.com"},
     "NGINX error_log lines; the *connection number where a line belongs to a client connection."},
    {"00000000-0000-0000-000a-000000000003", "Traefik - Access", Type::Grok,
     "Traefik reverse proxy common log format",
     // What Traefik appends to the common format: referrer, user agent, the
     // requests it received so far, router, server URL and duration.
     R"__(%{IPORHOST:client_ip} - %{DATA:user} \[%{HTTPDATE:timestamp}\] "%{WORD:method} %{URIPATHPARAM:request} HTTP/%{NUMBER:http_version}" %{NUMBER:status} %{NUMBER:bytes}(?: "%{DATA:referrer}" "%{DATA:user_agent}" %{NUMBER:request_count} "%{DATA:router_name}" "%{DATA:server_url}" %{NUMBER:duration_ms}ms)?)__",
     {R"__(192.168.1.20 - - [15/Jan/2024:10:30:00 +0000] "GET /api/status HTTP/1.1" 200 27 "-" "-" 1 "api@docker" "http://172.18.0.4:8080" 3ms)__"},
     "Traefik access logs in the common format, with the referrer, user agent, request count, router, server URL and duration Traefik appends after the size."},
    {"00000000-0000-0000-000a-000000000004", "Caddy - Access", Type::Grok,
     "Caddy web server common log format",
     R"__(%{IPORHOST:client_ip} - - \[%{HTTPDATE:timestamp}\] "%{WORD:method} %{URIPATHPARAM:uri} HTTP/%{NUMBER:http_version}" %{NUMBER:status} %{NUMBER:bytes})__",
     {R"__(203.0.113.7 - - [15/Jan/2024:10:30:00 +0000] "GET /assets/app.js HTTP/2.0" 200 48213)__"},
     "Caddy access logs written in the common log format."},
    {"00000000-0000-0000-000a-000000000005", "HAProxy", Type::Grok,
     "HAProxy HTTP log format",
     R"__(%{IP:client_ip}:%{INT:client_port} \[%{HAPROXYDATE:timestamp}\] %{NOTSPACE:frontend} %{NOTSPACE:backend}/%{NOTSPACE:server} %{INT:time_request}/%{INT:time_queue}/%{INT:time_connect}/%{INT:time_response}/%{INT:time_total} %{INT:status} %{INT:bytes_read})__",
     {R"__(haproxy[4821]: 10.0.0.8:51234 [15/Jan/2024:10:30:00.123] http-in backend_api/api1 0/0/1/12/13 200 1532 - - ---- 3/3/0/0/0 0/0 "GET /api/users HTTP/1.1")__"},
     "HAProxy's HTTP log format (option httplog) with the five timers Tq/Tw/Tc/Tr/Tt."},
    {"00000000-0000-0000-000b-000000000001", "PostgreSQL", Type::Grok,
     "PostgreSQL server log format",
     // PostgreSQL's own levels: LOG, DETAIL, STATEMENT and the others are no
     // grok LOGLEVEL.
     R"__(%{TIMESTAMP_ISO8601:timestamp} %{WORD:timezone} \[%{NUMBER:pid}\] (?<level>DEBUG[1-5]|INFO|NOTICE|WARNING|ERROR|LOG|FATAL|PANIC|DETAIL|HINT|STATEMENT|CONTEXT|QUERY|LOCATION): +%{GREEDYDATA:message})__",
     {R"__(2024-01-15 10:30:00.123 UTC [4821] ERROR:  relation "users" does not exist at character 15)__", R"__(2024-01-15 10:30:01.456 UTC [4822] FATAL:  password authentication failed for user "app")__"},
     "PostgreSQL server logs with log_line_prefix '%m [%p] '; the message keeps its leading detail."},
    {"00000000-0000-0000-000b-000000000002", "MySQL - Error", Type::Grok,
     "MySQL error log format",
     R"__(%{TIMESTAMP_ISO8601:timestamp} %{NUMBER:thread_id} \[%{LOGLEVEL:level}\] \[%{DATA:error_code}\] \[%{DATA:subsystem}\] %{GREEDYDATA:message})__",
     {"2024-01-15T10:30:00.123456Z 0 [Warning] [MY-010068] [Server] CA certificate ca.pem is self signed.", "2024-01-15T10:30:02.654321Z 8 [Error] [MY-010584] [Repl] Replica SQL for channel '': Error executing row event"},
     "MySQL 8 error log lines: thread id, level, error code and subsystem in brackets."},
    {"00000000-0000-0000-000b-000000000003", "MySQL - Slow Query", Type::Grok,
     "MySQL slow query log format",
     R"__(# Time: %{TIMESTAMP_ISO8601:timestamp}%{SPACE}# User@Host: %{USER:user}\[%{USER:priv_user}\] @ %{DATA:host} \[%{IP:client_ip}\]%{SPACE}# Query_time: %{NUMBER:query_time} +Lock_time: %{NUMBER:lock_time} +Rows_sent: %{NUMBER:rows_sent} +Rows_examined: %{NUMBER:rows_examined})__",
     {"# Time: 2024-01-15T10:30:00.123456Z\n# User@Host: app[app] @ localhost [127.0.0.1]\n# Query_time: 2.500123  Lock_time: 0.000120 Rows_sent: 1  Rows_examined: 500000"},
     "One slow query log entry spans three header lines; use it in a pipeline whose multiline rule starts entries at '# Time:'."},
    {"00000000-0000-0000-000b-000000000004", "MongoDB", Type::Json,
     "MongoDB server log JSON format",
     "",
     {R"__({"t":{"$date":"2024-01-15T10:30:00.123+00:00"},"s":"I","c":"NETWORK","id":23016,"ctx":"listener","msg":"Waiting for connections","attr":{"port":27017,"ssl":"off"}})__", R"__({"t":{"$date":"2024-01-15T10:30:05.456+00:00"},"s":"W","c":"COMMAND","id":51803,"ctx":"conn12","msg":"Slow query","attr":{"ns":"shop.orders","durationMillis":1250}})__"},
     "MongoDB 4.4+ structured log lines (one JSON object each, with t, s, c, id, ctx, msg and attr)."},
    {"00000000-0000-0000-000b-000000000005", "Redis", Type::Grok,
     "Redis server log format",
     // The time is a field of its own, so that the entry has the line's time.
     "%{POSINT:pid}:%{WORD:role} (?<timestamp>%{MONTHDAY} %{MONTH} %{YEAR} %{TIME}) %{DATA:level} %{GREEDYDATA:message}",
     {"1:M 15 Jan 2024 10:30:00.123 * Ready to accept connections tcp"},
     "Redis server log: pid, role letter (M master, S replica, C child), time, and a level mark (. - * #)."},
    {"00000000-0000-0000-000c-000000000001", "Kafka", Type::Grok,
     "Apache Kafka broker log format (Log4j)",
     R"__(\[%{TIMESTAMP_ISO8601:timestamp}\] %{LOGLEVEL:level} %{GREEDYDATA:message} \(%{JAVACLASS:logger}\))__",
     {"[2024-01-15 10:30:00,123] INFO [KafkaServer id=1] started (kafka.server.KafkaServer)", "[2024-01-15 10:30:01,456] WARN [Controller id=1] Broker 2 is not reachable (kafka.controller.KafkaController)"},
     "Kafka broker server.log lines written by Log4j; the logger class is the trailing name in parentheses."},
    {"00000000-0000-0000-000c-000000000002", "RabbitMQ", Type::Grok,
     "RabbitMQ server log format",
     R"__(%{TIMESTAMP_ISO8601:timestamp} \[%{LOGLEVEL:level}\] <%{NUMBER:pid}.%{NUMBER:channel}.%{NUMBER:seq}> %{GREEDYDATA:message})__",
     {"2024-01-15 10:30:00.123456+00:00 [info] <0.230:0:1> Starting RabbitMQ 3.12.10 on Erlang 26.1"},
     "RabbitMQ log lines: timestamp, level and a three-part process id in angle brackets. The numeric id fields do not take dotted Erlang ids such as <0.230.0>; for those, duplicate this processor and capture the id with <%{DATA:pid}>."},
    {"00000000-0000-0000-000c-000000000003", "Celery", Type::Grok,
     "Celery task queue log format",
     R"__(\[%{TIMESTAMP_ISO8601:timestamp}: %{LOGLEVEL:level}/%{WORD:component}\] %{GREEDYDATA:message})__",
     {"[2024-01-15 10:30:00,123: INFO/MainProcess] Connected to redis://localhost:6379/0"},
     "Celery worker output: timestamp, level and the process that logged (MainProcess or a pool worker)."},
    {"00000000-0000-0000-000d-000000000001", "AWS - ELB Access", Type::Grok,
     "AWS Elastic Load Balancer access log format",
     R"__(%{TIMESTAMP_ISO8601:timestamp} %{NOTSPACE:elb} %{IP:client_ip}:%{INT:client_port} (?:%{IP:backend_ip}:%{INT:backend_port}|-) %{NUMBER:request_processing_time} %{NUMBER:backend_processing_time} %{NUMBER:response_processing_time} %{INT:elb_status_code} %{INT:backend_status_code} %{INT:received_bytes} %{INT:sent_bytes} "%{WORD:method} %{URIPATHPARAM:request} HTTP/%{NUMBER:http_version}" "%{DATA:user_agent}" %{NOTSPACE:ssl_cipher} %{NOTSPACE:ssl_protocol})__",
     {R"__(2024-01-15T10:30:00.123456Z my-loadbalancer 192.168.131.39:2817 10.0.0.1:80 0.000073 0.001048 0.000057 200 200 0 29 "GET /api/users?id=42 HTTP/1.1" "curl/8.4.0" ECDHE-RSA-AES128-GCM-SHA256 TLSv1.2)__"},
     "Classic Load Balancer access logs delivered to S3, one request per line."},
    {"00000000-0000-0000-000d-000000000002", "AWS - ALB Access", Type::Grok,
     "AWS Application Load Balancer access log format",
     R"__(%{WORD:type} %{TIMESTAMP_ISO8601:timestamp} %{NOTSPACE:elb} %{IP:client_ip}:%{INT:client_port} (?:%{IP:target_ip}:%{INT:target_port}|-) %{NUMBER:request_processing_time} %{NUMBER:target_processing_time} %{NUMBER:response_processing_time} %{INT:elb_status_code} %{INT:target_status_code} %{INT:received_bytes} %{INT:sent_bytes} "%{DATA:request}" "%{DATA:user_agent}" %{NOTSPACE:ssl_cipher} %{NOTSPACE:ssl_protocol} %{NOTSPACE:target_group_arn} "%{DATA:trace_id}")__",
     {R"__(https 2024-01-15T10:30:00.123456Z app/my-alb/50dc6c495c0c9188 198.51.100.14:40312 10.0.1.25:8080 0.001 0.014 0.000 200 200 312 1840 "GET https://shop.example.com:443/api/cart HTTP/1.1" "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2)" ECDHE-RSA-AES128-GCM-SHA256 TLSv1.2 arn:aws:elasticloadbalancing:eu-west-1:111122223333:targetgroup/shop-api/6d0ecf831eec9f09 "Root=1-65a508b8-3c2f7e0d1b4a5968c7d2e1f0" "shop.example.com" "arn:aws:acm:eu-west-1:111122223333:certificate/1f2e3d4c" 0 2024-01-15T10:30:00.108000Z "forward" "-" "-" "10.0.1.25:8080" "200" "-" "-")__"},
     "Application Load Balancer access logs delivered to S3; the fields after the trace id are ignored."},
    {"00000000-0000-0000-000d-000000000003", "AWS - S3 Access", Type::Grok,
     "AWS S3 bucket access log format",
     R"__(%{NOTSPACE:bucket_owner} %{NOTSPACE:bucket} \[%{HTTPDATE:timestamp}\] %{IP:remote_ip} %{NOTSPACE:requester} %{NOTSPACE:request_id} %{NOTSPACE:operation} %{NOTSPACE:key} "%{DATA:request_uri}" %{INT:http_status} %{NOTSPACE:error_code} %{NOTSPACE:bytes_sent} %{NOTSPACE:object_size} %{NOTSPACE:total_time} %{NOTSPACE:turn_around_time} "%{DATA:referrer}" "%{DATA:user_agent}")__",
     {R"__(5d2e8f1c0a9b7e6d4c3b2a1f0e9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d media-assets [15/Jan/2024:10:30:00 +0000] 198.51.100.14 arn:aws:iam::111122223333:user/uploader 7Q2RS9T4UVW8XY3Z REST.GET.OBJECT images/logo.png "GET /media-assets/images/logo.png HTTP/1.1" 200 - 20480 20480 31 29 "https://example.com/" "Mozilla/5.0 (X11; Linux x86_64)" - Zk3pQ8rT1vW6xY9a SigV4 ECDHE-RSA-AES128-GCM-SHA256 AuthHeader media-assets.s3.eu-west-1.amazonaws.com TLSv1.2 - -)__"},
     "S3 server access logs; '-' stands for fields that do not apply to the request."},
    {"00000000-0000-0000-000d-000000000004", "AWS - CloudFront", Type::Grok,
     "AWS CloudFront access log format",
     "%{DATE:date}\t%{TIME:time}\t%{WORD:edge_location}\t%{NUMBER:bytes_sent}\t%{IP:client_ip}\t%{WORD:method}\t%{HOSTNAME:host}\t%{URIPATHPARAM:uri_stem}\t%{NUMBER:status}\t%{DATA:referrer}\t%{DATA:user_agent}",
     {"2024-01-15\t10:30:00\tFRA2\t2390\t198.51.100.14\tGET\td111111abcdef8.cloudfront.net\t/index.html\t200\thttps://example.com/\tMozilla/5.0%20(X11;%20Linux%20x86_64)\t-\t-\tHit\tq8W3eR5tY7uI9oP1aS2dF4gH6jK8lZ0xC3vB5nM7==\texample.com\thttps\t512\t0.002"},
     "CloudFront standard access logs: tab-separated fields in their fixed order; the header lines starting with '#' do not match."},
    {"00000000-0000-0000-000d-000000000005", "GCP - Cloud Logging", Type::Json,
     "Google Cloud Platform structured logging format",
     "",
     {R"__({"severity":"INFO","message":"Request completed","timestamp":"2024-01-15T10:30:00.123456Z","logging.googleapis.com/trace":"projects/my-project/traces/4bf92f3577b34da6a3ce929d0e0e4736","httpRequest":{"requestMethod":"GET","requestUrl":"/api/users","status":200}})__", R"__({"severity":"ERROR","message":"Failed to publish message","timestamp":"2024-01-15T10:30:02.5Z","component":"pubsub-worker"})__"},
     "JSON written to stdout for Cloud Logging's structured logging (severity, message and special logging.googleapis.com fields)."},
    {"00000000-0000-0000-000d-000000000006", "Azure - App Service", Type::Grok,
     "Azure App Service IIS-style log format",
     "%{TIMESTAMP_ISO8601:timestamp} %{NOTSPACE:site_name} %{WORD:method} %{URIPATHPARAM:uri_stem} %{NOTSPACE:uri_query} %{NUMBER:port} %{NOTSPACE:username} %{IP:client_ip} %{NOTSPACE:user_agent} %{NOTSPACE:referer} %{NOTSPACE:host} %{NUMBER:status} %{NUMBER:substatus} %{NUMBER:win32_status} %{NUMBER:time_taken}",
     {"2024-01-15 10:30:00 ~1MYAPP GET /api/users page=2 443 - 203.0.113.7 Mozilla/5.0+(Windows+NT+10.0;+Win64;+x64) - myapp.azurewebsites.net 200 0 0 125"},
     "App Service web server logs in W3C extended format; '-' stands for empty fields and blanks in the user agent are written as '+'."},
    {"00000000-0000-0000-000e-000000000001", "Electron", Type::Grok,
     "Electron electron-log package format",
     R"__(\[%{TIMESTAMP_ISO8601:timestamp}\] \[%{LOGLEVEL:level}\] %{GREEDYDATA:message})__",
     {"[2024-01-15 10:30:00.123] [info] App ready, creating main window", "[2024-01-15 10:30:01.456] [error] Failed to load preferences: ENOENT: no such file or directory"},
     "The default file and console format of the electron-log package."},
    {"00000000-0000-0000-000e-000000000002", "Tauri", Type::Grok,
     "Tauri application log format",
     R"__(%{TIMESTAMP_ISO8601:timestamp} +\[%{DATA:target}\] %{LOGLEVEL:level} +%{GREEDYDATA:message})__",
     {"2024-01-15T10:30:00.123Z [app::setup] INFO  Main window created"},
     "Rust-side logs of a Tauri application: timestamp, [target], level and message."},
    {"00000000-0000-0000-000e-000000000003", "macOS - NSLog", Type::Grok,
     "macOS NSLog format",
     R"__(%{TIMESTAMP_ISO8601:timestamp} %{DATA:process}\[%{NUMBER:pid}:%{DATA:thread}\] %{GREEDYDATA:message})__",
     {"2024-01-15 10:30:02.456 MyApp[4821:123789] Failed to save document: The volume is read only."},
     "NSLog output as seen in Xcode or on stderr: process name with pid and thread id."},
    {"00000000-0000-0000-000e-000000000004", "Qt - QDebug", Type::Grok,
     "Qt QDebug output format",
     R"__(\[%{TIME:timestamp} %{WORD:type}\] %{DATA:category}: %{GREEDYDATA:message})__",
     {"[10:30:00.123 debug] qml: Main window loaded"},
     "qDebug/qWarning output with QT_MESSAGE_PATTERN set to '[%{time hh:mm:ss.zzz} %{type}] %{category}: %{message}'."},
    {"00000000-0000-0000-000f-000000000001", "Android - Logcat", Type::Grok,
     "Android Logcat threadtime format",
     "%{MONTHNUM}-%{MONTHDAY} %{TIME} +%{NUMBER:pid} +%{NUMBER:tid} %{WORD:level} %{DATA:tag}: %{GREEDYDATA:message}",
     {"01-15 10:30:00.123  4821  4850 I ActivityManager: Start proc 4821:com.example.app/u0a123 for activity", "01-15 10:30:01.456  4821  4821 E AndroidRuntime: FATAL EXCEPTION: main"},
     "adb logcat -v threadtime output: date, time, pid, tid, level letter, tag and message."},
    {"00000000-0000-0000-000f-000000000002", "iOS - Console", Type::Grok,
     "iOS Console.app unified log format",
     R"__(%{TIMESTAMP_ISO8601:timestamp} %{DATA:host} %{DATA:process}\[%{NUMBER:pid}\]: \(%{DATA:category}\) %{GREEDYDATA:message})__",
     {"2024-01-15 10:30:00.123456-0800 iPhone MyApp[4821]: (CFNetwork) Task <A1B2C3D4>.<1> finished successfully", "2024-01-15 10:30:01.654321-0800 iPhone SpringBoard[58]: (FrontBoard) Application process state changed for com.example.app"},
     "Unified log lines as shown by Console.app or log show: device, process with pid, and the subsystem category."},
    {"00000000-0000-0000-000f-000000000003", "React Native", Type::Grok,
     "React Native metro bundler log format",
     "%{LOGLEVEL:level} +%{TIME:timestamp} %{GREEDYDATA:message}",
     {R"__(INFO  10:30:00 Running "MyApp" with {"rootTag":1})__"},
     "Metro bundler terminal output of console messages from the app."},
    {"00000000-0000-0000-000f-000000000004", "Flutter", Type::Grok,
     "Flutter framework log format",
     R"__(\[%{LOGLEVEL:level}\] %{GREEDYDATA:message})__",
     {"[INFO] Application started"},
     "Output of Flutter's logging package printed as [LEVEL] message."},
    {"00000000-0000-0000-0010-000000000001", "Docker Compose", Type::Grok,
     "Docker Compose prefixed log format",
     R"__(%{DATA:container} +\| %{GREEDYDATA:message})__",
     {"web-1  | 2024-01-15 10:30:00 Listening on port 3000"},
     "docker compose up/logs output: the service container name, a pipe, then the container's own line."},
    {"00000000-0000-0000-0010-000000000002", "Kubernetes - Events", Type::Grok,
     "Kubernetes kubectl events format",
     // The listing's columns: LAST SEEN, TYPE (Normal or Warning), REASON,
     // OBJECT and MESSAGE, from the start of the line (four runs of spaces
     // alone are no match).
     R"__(^%{NOTSPACE:last_seen} +(?<type>Normal|Warning) +%{NOTSPACE:reason} +%{NOTSPACE:object} +%{GREEDYDATA:message})__",
     {"5m12s       Normal    Scheduled   pod/web-7d4b9c8f6-x2klp   Successfully assigned default/web-7d4b9c8f6-x2klp to node-1"},
     "kubectl get events output (LAST SEEN, TYPE, REASON, OBJECT, MESSAGE columns), without the header line."},
    {"00000000-0000-0000-0020-000000000001", "Tauri (Webview)", Type::Grok,
     "Tauri application webview log format with date, time, source location, level and message",
     R"__(\[%{DATA:date}\]\[%{DATA:time}\]\[%{DATA:logger}\]\[%{WORD:level}\] %{GREEDYDATA:message})__",
     {},
     "Tauri webview console output format."},
    {"00000000-0000-0000-0020-000000000002", "Vite HMR", Type::Grok,
     "Vite HMR log entries with 12-hour timestamp, component, client, and message",
     R"__(^%{DATA:timestamp} %{WORD:ampm} \[%{DATA:component}\] \(%{DATA:client}\) %{GREEDYDATA:message}$)__",
     {},
     "Vite development server HMR logs."},
    {"00000000-0000-0000-0020-000000000003", "Django (Multiline)", Type::Grok,
     "Django application logs with database queries and HTTP requests",
     R"__(%{TIMESTAMP_ISO8601:timestamp},%{INT} %{WORD:level} %{DATA:logger}( \(%{NUMBER:execution_time:float}\))? (?<message>(.|\r|\n)*))__",
     {R"__(2024-11-30 10:15:23,456 INFO django.server "GET /admin/ HTTP/1.1" 200 12345)__"},
     "Django verbose format with multiline support for tracebacks."},
    {"00000000-0000-0000-0020-000000000004", "Laravel (with JSON)", Type::Grok,
     "Laravel/Monolog format with JSON payload extraction",
     R"__(\[%{TIMESTAMP_ISO8601:timestamp}\] %{WORD:environment}\.%{LOGLEVEL:level}: (?<message>.+?) (?<json_payload>\{.*\})$)__",
     {R"__([2024-11-30 10:15:24] production.INFO: Request received {"method":"GET","uri":"/api/users"})__"},
     "Laravel logs with JSON context extraction."},
};
// clang-format on

static_assert(std::size(kProcessors) == kBuiltinProcessorCount);

}  // namespace

// Takes the time once for the whole catalogue, so that no two processors of one call differ in
// their times. Use the other overload where the result has to be repeatable.
std::vector<LogProcessor> builtin_processors() {
  return builtin_processors(records::Timestamp::now());
}

// Copies the table into LogProcessor objects in table order, the first being "JSON". Rows are
// neither filtered nor compared with each other, so a duplicate id would come through twice. The
// table itself is only read; each call builds an independent catalogue.
std::vector<LogProcessor> builtin_processors(records::Timestamp now) {
  std::vector<LogProcessor> out;
  // The final size is known, so the vector allocates once. It equals kBuiltinProcessorCount, as
  // the static_assert above guarantees.
  out.reserve(std::size(kProcessors));
  for (const ProcessorEntry& e : kProcessors) {
    // Made anew for each row. The pattern, samples and notes are set only under a condition, so an
    // object shared between rounds could carry those of one row into the next.
    LogProcessor p;
    // The ids are constants of this table; the catalogue test checks that
    // every one of them reads.
    p.id = records::Uuid::parse(e.id).value();
    // The result holds its own copy of the text, so a caller can rename a processor without any
    // effect on the table.
    p.name = std::string(e.name);
    p.description = std::string(e.description);
    p.config.type = e.type;
    // For Json and Logfmt the pattern stays unset, so that the "" in their rows is not taken for a
    // grok pattern. For Grok the text is copied as it stands, with its %{...} references neither
    // expanded nor checked here. As an example, the "Kubernetes CRI" pattern splits
    // "2024-01-15T10:30:01.234567Z stderr P Error: Connection refused" into _timestamp
    // "2024-01-15T10:30:01.234567Z", _stream "stderr", _flag "P" and content "Error: Connection
    // refused"; content is the field that the Docker pipeline's second step reads.
    if (e.type == Type::Grok) p.config.pattern = std::string(e.pattern);
    // Set for every row, since all that this table yields is built in; the pipelines set the same
    // flag on their templates.
    p.is_built_in = true;
    // Creation and update time are the same value, so a fresh catalogue entry does not look
    // edited.
    p.created_at = now;
    p.updated_at = now;
    // Visits all three slots and skips the empty ones rather than stopping at the first. "Node.js
    // - Morgan Common" has one sample and two empty slots and so gets a list of one; "JSON" gets
    // an empty list.
    for (std::string_view s : e.samples) {
      // Without this test the unused slots would appear as blank samples. It also means that an
      // empty line cannot be given as a sample.
      if (!s.empty()) p.sample_logs.emplace_back(s);
    }
    // The optional is tested before it is dereferenced, because reading an empty one is undefined
    // behaviour.
    if (e.usage_notes) p.usage_notes = std::string(*e.usage_notes);
    // Moving hands over the strings and the sample list without copying them again. p is not used
    // after this point.
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace brindlex::storage
