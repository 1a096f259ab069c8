// The default pattern set: exactly the listed names, each compiling on its
// own, and real log lines of the formats the built-in catalogue relies on.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log_parser/grok.h"

namespace brindlex::grok {
namespace {

// The order matters, because the list is compared with the pattern table position by position. It
// is byte order, in which the underscore comes after digits and capital letters: BACULA_LOGLINE
// stands before BACULA_LOG_ALL_RECORDS_PRUNED, and DATESTAMP_RFC822 before DATE_EU. A new default
// pattern needs its row here at the right place, and kDefaultPatternCount has to agree with the
// new length.
constexpr std::string_view kExpectedNames[] = {
    "BACULA_CAPACITY",
    "BACULA_DEVICE",
    "BACULA_DEVICEPATH",
    "BACULA_HOST",
    "BACULA_JOB",
    "BACULA_LOGLINE",
    "BACULA_LOG_ALL_RECORDS_PRUNED",
    "BACULA_LOG_BEGIN_PRUNE_FILES",
    "BACULA_LOG_BEGIN_PRUNE_JOBS",
    "BACULA_LOG_CANCELLING",
    "BACULA_LOG_CLIENT_RBJ",
    "BACULA_LOG_DIFF_FS",
    "BACULA_LOG_DUPLICATE",
    "BACULA_LOG_ENDPRUNE",
    "BACULA_LOG_END_VOLUME",
    "BACULA_LOG_FATAL_CONN",
    "BACULA_LOG_JOB",
    "BACULA_LOG_JOBEND",
    "BACULA_LOG_MARKCANCEL",
    "BACULA_LOG_MAXSTART",
    "BACULA_LOG_MAX_CAPACITY",
    "BACULA_LOG_NEW_LABEL",
    "BACULA_LOG_NEW_MOUNT",
    "BACULA_LOG_NEW_VOLUME",
    "BACULA_LOG_NOJOBS",
    "BACULA_LOG_NOJOBSTAT",
    "BACULA_LOG_NOOPEN",
    "BACULA_LOG_NOOPENDIR",
    "BACULA_LOG_NOPRIOR",
    "BACULA_LOG_NOPRUNE_FILES",
    "BACULA_LOG_NOPRUNE_JOBS",
    "BACULA_LOG_NOSTAT",
    "BACULA_LOG_NOSUIT",
    "BACULA_LOG_NO_AUTH",
    "BACULA_LOG_NO_CONNECT",
    "BACULA_LOG_PRUNED_FILES",
    "BACULA_LOG_PRUNED_JOBS",
    "BACULA_LOG_READYAPPEND",
    "BACULA_LOG_STARTJOB",
    "BACULA_LOG_STARTRESTORE",
    "BACULA_LOG_USEDEVICE",
    "BACULA_LOG_VOLUME_PREVWRITTEN",
    "BACULA_LOG_VSS",
    "BACULA_LOG_WROTE_LABEL",
    "BACULA_TIMESTAMP",
    "BACULA_VERSION",
    "BACULA_VOLUME",
    "BASE10NUM",
    "BASE16FLOAT",
    "BASE16NUM",
    "BIND9",
    "BIND9_TIMESTAMP",
    "BRO_CONN",
    "BRO_DNS",
    "BRO_FILES",
    "BRO_HTTP",
    "CATALINALOG",
    "CATALINA_DATESTAMP",
    "CISCOFW104001",
    "CISCOFW104002",
    "CISCOFW104003",
    "CISCOFW104004",
    "CISCOFW105003",
    "CISCOFW105004",
    "CISCOFW105005",
    "CISCOFW105008",
    "CISCOFW105009",
    "CISCOFW106001",
    "CISCOFW106006_106007_106010",
    "CISCOFW106014",
    "CISCOFW106015",
    "CISCOFW106021",
    "CISCOFW106023",
    "CISCOFW106100",
    "CISCOFW106100_2_3",
    "CISCOFW110002",
    "CISCOFW302010",
    "CISCOFW302013_302014_302015_302016",
    "CISCOFW302020_302021",
    "CISCOFW304001",
    "CISCOFW305011",
    "CISCOFW313001_313004_313008",
    "CISCOFW313005",
    "CISCOFW321001",
    "CISCOFW402117",
    "CISCOFW402119",
    "CISCOFW419001",
    "CISCOFW419002",
    "CISCOFW500004",
    "CISCOFW602303_602304",
    "CISCOFW710001_710002_710003_710005_710006",
    "CISCOFW713172",
    "CISCOFW733100",
    "CISCOMAC",
    "CISCOTAG",
    "CISCOTIMESTAMP",
    "CISCO_ACTION",
    "CISCO_DIRECTION",
    "CISCO_INTERVAL",
    "CISCO_REASON",
    "CISCO_TAGGED_SYSLOG",
    "CISCO_XLATE_TYPE",
    "CLOUDFRONT_ACCESS_LOG",
    "COMBINEDAPACHELOG",
    "COMMONAPACHELOG",
    "COMMONMAC",
    "CRONLOG",
    "CRON_ACTION",
    "DATA",
    "DATE",
    "DATESTAMP",
    "DATESTAMP_EVENTLOG",
    "DATESTAMP_OTHER",
    "DATESTAMP_RFC2822",
    "DATESTAMP_RFC822",
    "DATE_EU",
    "DATE_US",
    "DAY",
    "ELB_ACCESS_LOG",
    "ELB_REQUEST_LINE",
    "ELB_URI",
    "ELB_URIPATHPARAM",
    "EMAILADDRESS",
    "EMAILLOCALPART",
    "EXIM_DATE",
    "EXIM_EXCLUDE_TERMS",
    "EXIM_FLAGS",
    "EXIM_HEADER_ID",
    "EXIM_INTERFACE",
    "EXIM_MSGID",
    "EXIM_MSG_SIZE",
    "EXIM_PID",
    "EXIM_PROTOCOL",
    "EXIM_QT",
    "EXIM_REMOTE_HOST",
    "EXIM_SUBJECT",
    "GREEDYDATA",
    "HAPROXYCAPTUREDREQUESTHEADERS",
    "HAPROXYCAPTUREDRESPONSEHEADERS",
    "HAPROXYDATE",
    "HAPROXYHTTP",
    "HAPROXYHTTPBASE",
    "HAPROXYTCP",
    "HAPROXYTIME",
    "HOSTNAME",
    "HOSTPORT",
    "HOUR",
    "HTTPD20_ERRORLOG",
    "HTTPD24_ERRORLOG",
    "HTTPDATE",
    "HTTPDERROR_DATE",
    "HTTPDUSER",
    "HTTPD_COMBINEDLOG",
    "HTTPD_COMMONLOG",
    "HTTPD_ERRORLOG",
    "INT",
    "IP",
    "IPORHOST",
    "IPTABLES",
    "IPTABLES4_FRAG",
    "IPTABLES4_PART",
    "IPTABLES6_PART",
    "IPTABLES_TCP_FLAGS",
    "IPTABLES_TCP_PART",
    "IPV4",
    "IPV6",
    "ISO8601_SECOND",
    "ISO8601_TIMEZONE",
    "JAVACLASS",
    "JAVAFILE",
    "JAVALOGMESSAGE",
    "JAVAMETHOD",
    "JAVASTACKTRACEPART",
    "JAVATHREAD",
    "LOGLEVEL",
    "MAC",
    "MAVEN_VERSION",
    "MCOLLECTIVE",
    "MCOLLECTIVEAUDIT",
    "MINUTE",
    "MONGO3_COMPONENT",
    "MONGO3_LOG",
    "MONGO3_SEVERITY",
    "MONGO_LOG",
    "MONGO_QUERY",
    "MONGO_SLOWQUERY",
    "MONGO_WORDDASH",
    "MONTH",
    "MONTHDAY",
    "MONTHNUM",
    "MONTHNUM2",
    "NAGIOSLOGLINE",
    "NAGIOSTIME",
    "NAGIOS_CURRENT_HOST_STATE",
    "NAGIOS_CURRENT_SERVICE_STATE",
    "NAGIOS_EC_DISABLE_HOST_CHECK",
    "NAGIOS_EC_DISABLE_HOST_NOTIFICATIONS",
    "NAGIOS_EC_DISABLE_HOST_SVC_NOTIFICATIONS",
    "NAGIOS_EC_DISABLE_SVC_CHECK",
    "NAGIOS_EC_DISABLE_SVC_NOTIFICATIONS",
    "NAGIOS_EC_ENABLE_HOST_CHECK",
    "NAGIOS_EC_ENABLE_HOST_NOTIFICATIONS",
    "NAGIOS_EC_ENABLE_HOST_SVC_NOTIFICATIONS",
    "NAGIOS_EC_ENABLE_SVC_CHECK",
    "NAGIOS_EC_ENABLE_SVC_NOTIFICATIONS",
    "NAGIOS_EC_LINE_DISABLE_HOST_CHECK",
    "NAGIOS_EC_LINE_DISABLE_HOST_NOTIFICATIONS",
    "NAGIOS_EC_LINE_DISABLE_HOST_SVC_NOTIFICATIONS",
    "NAGIOS_EC_LINE_DISABLE_SVC_CHECK",
    "NAGIOS_EC_LINE_DISABLE_SVC_NOTIFICATIONS",
    "NAGIOS_EC_LINE_ENABLE_HOST_CHECK",
    "NAGIOS_EC_LINE_ENABLE_HOST_NOTIFICATIONS",
    "NAGIOS_EC_LINE_ENABLE_HOST_SVC_NOTIFICATIONS",
    "NAGIOS_EC_LINE_ENABLE_SVC_CHECK",
    "NAGIOS_EC_LINE_ENABLE_SVC_NOTIFICATIONS",
    "NAGIOS_EC_LINE_PROCESS_HOST_CHECK_RESULT",
    "NAGIOS_EC_LINE_PROCESS_SERVICE_CHECK_RESULT",
    "NAGIOS_EC_LINE_SCHEDULE_HOST_DOWNTIME",
    "NAGIOS_EC_PROCESS_HOST_CHECK_RESULT",
    "NAGIOS_EC_PROCESS_SERVICE_CHECK_RESULT",
    "NAGIOS_EC_SCHEDULE_HOST_DOWNTIME",
    "NAGIOS_EC_SCHEDULE_SERVICE_DOWNTIME",
    "NAGIOS_HOST_ALERT",
    "NAGIOS_HOST_DOWNTIME_ALERT",
    "NAGIOS_HOST_EVENT_HANDLER",
    "NAGIOS_HOST_FLAPPING_ALERT",
    "NAGIOS_HOST_NOTIFICATION",
    "NAGIOS_PASSIVE_HOST_CHECK",
    "NAGIOS_PASSIVE_SERVICE_CHECK",
    "NAGIOS_SERVICE_ALERT",
    "NAGIOS_SERVICE_DOWNTIME_ALERT",
    "NAGIOS_SERVICE_EVENT_HANDLER",
    "NAGIOS_SERVICE_FLAPPING_ALERT",
    "NAGIOS_SERVICE_NOTIFICATION",
    "NAGIOS_TIMEPERIOD_TRANSITION",
    "NAGIOS_TYPE_CURRENT_HOST_STATE",
    "NAGIOS_TYPE_CURRENT_SERVICE_STATE",
    "NAGIOS_TYPE_EXTERNAL_COMMAND",
    "NAGIOS_TYPE_HOST_ALERT",
    "NAGIOS_TYPE_HOST_DOWNTIME_ALERT",
    "NAGIOS_TYPE_HOST_EVENT_HANDLER",
    "NAGIOS_TYPE_HOST_FLAPPING_ALERT",
    "NAGIOS_TYPE_HOST_NOTIFICATION",
    "NAGIOS_TYPE_PASSIVE_HOST_CHECK",
    "NAGIOS_TYPE_PASSIVE_SERVICE_CHECK",
    "NAGIOS_TYPE_SERVICE_ALERT",
    "NAGIOS_TYPE_SERVICE_DOWNTIME_ALERT",
    "NAGIOS_TYPE_SERVICE_EVENT_HANDLER",
    "NAGIOS_TYPE_SERVICE_FLAPPING_ALERT",
    "NAGIOS_TYPE_SERVICE_NOTIFICATION",
    "NAGIOS_TYPE_TIMEPERIOD_TRANSITION",
    "NAGIOS_WARNING",
    "NETSCREENSESSIONLOG",
    "NONNEGINT",
    "NOTSPACE",
    "NUMBER",
    "PATH",
    "POSINT",
    "POSTGRESQL",
    "PROG",
    "QS",
    "QUOTEDSTRING",
    "RAILS3",
    "RAILS3FOOT",
    "RAILS3HEAD",
    "RAILS3PROFILE",
    "RCONTROLLER",
    "REDISLOG",
    "REDISMONLOG",
    "REDISTIMESTAMP",
    "RPROCESSING",
    "RT_FLOW1",
    "RT_FLOW2",
    "RT_FLOW3",
    "RT_FLOW_EVENT",
    "RUBY_LOGGER",
    "RUBY_LOGLEVEL",
    "RUUID",
    "S3_ACCESS_LOG",
    "S3_REQUEST_LINE",
    "SECOND",
    "SFW2",
    "SFW2_LOG_PREFIX",
    "SHOREWALL",
    "SPACE",
    "SQUID3",
    "SYSLOG5424BASE",
    "SYSLOG5424LINE",
    "SYSLOG5424PRI",
    "SYSLOG5424PRINTASCII",
    "SYSLOG5424SD",
    "SYSLOGBASE",
    "SYSLOGBASE2",
    "SYSLOGFACILITY",
    "SYSLOGHOST",
    "SYSLOGLINE",
    "SYSLOGPAMSESSION",
    "SYSLOGPROG",
    "SYSLOGTIMESTAMP",
    "TIME",
    "TIMESTAMP_ISO8601",
    "TOMCATLOG",
    "TOMCAT_DATESTAMP",
    "TTY",
    "TZ",
    "UNIXPATH",
    "URI",
    "URIHOST",
    "URIPARAM",
    "URIPATH",
    "URIPATHPARAM",
    "URIPROTO",
    "URN",
    "USER",
    "USERNAME",
    "UUID",
    "WINDOWSMAC",
    "WINPATH",
    "WORD",
    "YEAR",
};

// Turns a match into a map for lookup by field name, with its own copies of the names and values.
// The order of the captures is lost, which suits the line checks below because they ask for single
// fields.
std::map<std::string, std::string> captures_of(const Match& m) {
  std::map<std::string, std::string> out;
  // Assignment through the index means that a name captured more than once keeps its last value. A
  // capture with an empty value still gets an entry, so the checks can tell an empty field from a
  // missing one.
  for (const Capture& c : m.captures()) out[std::string(c.name)] = std::string(c.value);
  return out;
}

// Walks the pattern table from the start until the name fits. An unknown name gives an empty view,
// and since no text it is compared with is empty, a missing row shows up as an ordinary mismatch.
std::string_view definition_of(std::string_view name) {
  for (const auto& [n, d] : default_patterns()) {
    if (n == name) return d;
  }
  return {};
}

// Compares whole sequences instead of looking names up, so an extra row, a missing row, a
// duplicate and a row out of order all fail.
TEST(GrokDefaultSet, HoldsExactlyTheListedNamesInAscendingOrder) {
  std::vector<std::string_view> names;
  for (const auto& row : default_patterns()) names.push_back(row.first);
  std::vector<std::string_view> expected(std::begin(kExpectedNames), std::end(kExpectedNames));
  // Checked first and fatally, so a list of the wrong length is reported as a count before the
  // long comparison of names is printed.
  ASSERT_EQ(expected.size(), kDefaultPatternCount);
  EXPECT_EQ(names, expected);
}

// Compiling a name on its own also resolves the patterns it refers to, so a broken reference deep
// in one definition fails for each listed name that reaches it. When many names fail together,
// look for a part they share, such as a timestamp or an address pattern.
TEST(GrokDefaultSet, EveryPatternCompilesAloneInBothCaptureModes) {
  Engine engine;
  for (std::string_view name : kExpectedNames) {
    // The flag decides which references become captures, so the same name can lead to two
    // different expressions. One of them may fail where the other compiles, which is why both are
    // tried.
    for (bool named_only : {true, false}) {
      std::string pattern = "%{" + std::string(name) + "}";
      auto compiled = engine.compile(pattern, named_only);
      // A non-fatal check, so that one run lists all the failing names. The error is read just on
      // the failing branch, since a successful result has none to show.
      EXPECT_TRUE(compiled) << name << " named_only=" << named_only << ": "
                            << (compiled ? "" : compiled.error());
    }
  }
}

TEST(GrokDefaultSet, LeavesUriQueryUndefined) {
  // A catalogue pattern names URIQUERY and is meant to fail without a
  // definition supplied alongside it.
  Engine engine;
  // The unknown reference sits inside an optional group, yet compiling must still fail. References
  // are resolved when the pattern is compiled, not when a line happens to reach that group.
  auto compiled = engine.compile("%{URIPATH:path}(?:\\?%{URIQUERY:query})?", true);
  // Fatal, because the next check reads the error, which exists just when compiling has failed.
  ASSERT_FALSE(compiled);
  // The message is compared in full, including the quoted name, so rewording it in the engine
  // means changing this text too.
  EXPECT_EQ(compiled.error(),
            "The given pattern definition name \"URIQUERY\" could not be found in the definition "
            "map");
  // A second engine keeps the added definition apart from the first one, which was used without
  // it. The same pattern text then compiles, which shows that the missing name was the sole
  // obstacle.
  Engine with_query;
  with_query.add_pattern("URIQUERY", "[^ ]*");
  EXPECT_TRUE(with_query.compile("%{URIPATH:path}(?:\\?%{URIQUERY:query})?", true));
}

// The raw strings use ~ in their delimiters, so a quote or a closing parenthesis inside a pattern
// cannot end the literal early and backslashes stand as they are. Compiling cannot replace this
// test: a definition could be rewritten to another valid expression, still compile, and change
// what users' own patterns capture.
TEST(GrokDefaultSet, KeepsTheCustomaryTexts) {
  // Rows whose text other parts of the program (and users' patterns) rely on
  // character for character.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"WORD", R"~(\b\w+\b)~"},
      {"DATA", R"~(.*?)~"},
      {"GREEDYDATA", R"~(.*)~"},
      {"NUMBER", R"~((?:%{BASE10NUM}))~"},
      {"TIMESTAMP_ISO8601",
       R"~(%{YEAR}-%{MONTHNUM}-%{MONTHDAY}[T ]%{HOUR}:?%{MINUTE}(?::?%{SECOND})?%{ISO8601_TIMEZONE}?)~"},
      {"JAVACLASS", R"~((?:[a-zA-Z$_][a-zA-Z$_0-9]*\.)*[a-zA-Z$_][a-zA-Z$_0-9]*)~"},
      {"HTTPDUSER", R"~(%{EMAILADDRESS}|%{USER})~"},
      {"HTTPDERROR_DATE", R"~(%{DAY} %{MONTH} %{MONTHDAY} %{TIME} %{YEAR})~"},
      {"HAPROXYCAPTUREDREQUESTHEADERS", R"~(%{DATA:captured_request_headers})~"},
      {"HAPROXYCAPTUREDRESPONSEHEADERS", R"~(%{DATA:captured_response_headers})~"},
      {"SYSLOG5424PRINTASCII", R"~([!-~]+)~"},
      {"SYSLOG5424SD", R"~(\[%{DATA}\]+)~"},
  };
  // A name that is not in the table yields an empty text from definition_of and fails here, with
  // the name printed beside the difference.
  for (const auto& [name, text] : rows) EXPECT_EQ(definition_of(name), text) << name;
}

// One sample line with the fields it should give. Captures named in neither list are ignored, so a
// row can concentrate on the fields that matter. The default for the last member lets rows leave
// it out. The two pointers are not owned; the rows here point them at string literals, which live
// for the whole program.
struct LineCase {
  const char* pattern;
  const char* line;
  std::vector<std::pair<std::string, std::string>> expected;  // a subset of the captures
  std::vector<std::string> absent = {};                       // captures that must not be there
};

// Runs each row through compile, search and field comparison. A row that does not compile or match
// ends this function, so the rows after it are not tried, while a wrong or missing field is noted
// and checking goes on. The fatal checks return from this helper alone: a test that does more
// after calling it carries on.
void check_lines(const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    // The trace lasts for one round of the loop and adds the pattern and the line to any failure
    // within it. Without it, a failure would point at this shared helper and not at the row.
    SCOPED_TRACE(std::string(c.pattern) + "  <-  " + c.line);
    // No extra definitions are passed, so the rows rest on the default set alone. The flag asks
    // for named captures only, which is why a bare reference such as %{MONTH} adds no field that a
    // row would have to list.
    auto compiled = compile_cached({}, c.pattern, true);
    ASSERT_TRUE(compiled) << compiled.error();
    // A search may begin anywhere in the line and need not reach its end. That lets %{URI} find an
    // address in the middle of a sentence, and it is why rows that must cover their whole text
    // carry ^ and $.
    auto match = (*compiled)->search(c.line);
    ASSERT_TRUE(match) << "no match";
    auto got = captures_of(*match);
    for (const auto& [field, value] : c.expected) {
      // Uses find because the index operator would add an empty entry for a missing field. That
      // would blur missing with empty, and could make the absence check below see a field the
      // match never gave.
      auto it = got.find(field);
      if (it == got.end()) {
        ADD_FAILURE() << "missing field " << field;
        // There is no value to compare at the end iterator, so the loop moves on and can still
        // report the other fields of this row.
        continue;
      }
      EXPECT_EQ(it->second, value) << field;
    }
    // Absent means that there is no entry at all; a field present with an empty value fails here.
    // In the 304 access line, for example, the size is a dash and bytes must not appear, not even
    // as an empty string.
    for (const std::string& field : c.absent) EXPECT_EQ(got.count(field), 0u) << field;
  }
}

// The samples cover the places where these formats vary: the client as IPv4, IPv6 or host name,
// the user as a plain name or a mail address, a size given as a dash, and a request that cannot be
// split into its parts.
TEST(GrokDefaultSet, WebServerAccessLogs) {
  check_lines({
      {"%{COMBINEDAPACHELOG}",
       R"~(127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] "GET /apache_pb.gif HTTP/1.0" 200 2326 "http://www.example.com/start.html" "Mozilla/4.08 [en] (Win98; I ;Nav)")~",
       {{"clientip", "127.0.0.1"},
        {"ident", "-"},
        {"auth", "frank"},
        {"timestamp", "10/Oct/2000:13:55:36 -0700"},
        {"verb", "GET"},
        {"request", "/apache_pb.gif"},
        {"httpversion", "1.0"},
        {"response", "200"},
        {"bytes", "2326"},
        {"referrer", "http://www.example.com/start.html"},  // between its quotes
        {"agent", "Mozilla/4.08 [en] (Win98; I ;Nav)"}}},
      {"%{HTTPD_COMBINEDLOG}",
       R"~(2001:db8::1 - alice@example.com [15/Jan/2024:10:30:00 +0100] "GET /index.html?q=1&lang=en HTTP/2.0" 304 - "-" "curl/8.4.0")~",
       {{"clientip", "2001:db8::1"},
        {"auth", "alice@example.com"},
        {"request", "/index.html?q=1&lang=en"},
        {"httpversion", "2.0"},
        {"response", "304"},
        {"referrer", "-"},
        {"agent", "curl/8.4.0"}},
       {"bytes", "rawrequest"}},
      {"%{COMMONAPACHELOG}",
       R"~(web-7.internal - - [15/Jan/2024:10:30:00 +0000] "POST /api/login HTTP/1.1" 401 128)~",
       {{"clientip", "web-7.internal"},
        {"verb", "POST"},
        {"request", "/api/login"},
        {"response", "401"},
        {"bytes", "128"}}},
      // A request line that is not a method and a path lands in rawrequest.
      {"%{COMMONAPACHELOG}",
       R"~(10.1.2.3 - - [15/Jan/2024:10:30:00 +0000] "-" 400 0)~",
       {{"rawrequest", "-"}, {"response", "400"}},
       {"verb"}},
      {"%{HTTPD20_ERRORLOG}",
       R"~([Wed Oct 11 14:32:52 2000] [error] [client 127.0.0.1] client denied by server configuration: /export/home/live/ap/htdocs/test)~",
       {{"timestamp", "Wed Oct 11 14:32:52 2000"},
        {"loglevel", "error"},
        {"clientip", "127.0.0.1"},
        {"message", "client denied by server configuration: /export/home/live/ap/htdocs/test"}}},
      {"%{HTTPD_ERRORLOG}",
       R"~([Mon Jan 15 10:30:00.123456 2024] [core:error] [pid 4242:tid 140245] [client 192.0.2.7:51234] AH00126: Invalid URI in request GET /../x HTTP/1.1)~",
       {{"timestamp", "Mon Jan 15 10:30:00.123456 2024"},
        {"module", "core"},
        {"loglevel", "error"},
        {"pid", "4242"},
        {"tid", "140245"},
        {"clientip", "192.0.2.7"},
        {"clientport", "51234"},
        {"errorcode", "AH00126"},
        {"message", "Invalid URI in request GET /../x HTTP/1.1"}}},
      {"%{SQUID3}",
       "1286536309.586    921 192.168.0.68 TCP_MISS/200 507 POST http://rcv.example.com/t/sa - "
       "DIRECT/174.129.41.128 application/xml",
       {{"duration", "921"},
        {"client_address", "192.168.0.68"},
        {"cache_result", "TCP_MISS"},
        {"status_code", "200"},
        {"request_method", "POST"},
        {"url", "http://rcv.example.com/t/sa"},
        {"server", "174.129.41.128"},
        {"content_type", "application/xml"}}},
  });
}

// Optional parts are the main concern here. A process id may be missing, the time may have either
// of two forms, and a dash stands for no value in the newer syslog format. Each must leave its
// field out and must not shift the following text into it.
TEST(GrokDefaultSet, SyslogLines) {
  // The two time forms go to different fields: Jan  5 10:30:00 fills timestamp, with its double
  // space kept, while the ISO form fills timestamp8601 and leaves timestamp out. In the <165> line
  // the dash before ID47 means no syslog5424_proc, and the structured data keeps its brackets. In
  // the <34> line the process is 4242, and the two dashes after it drop the message id and the
  // structured data. The cron line loses the parentheses around user and message, while pam_by
  // keeps its own.
  check_lines({
      {"%{SYSLOGLINE}",
       "Jan  5 10:30:00 web01 sshd[1234]: Accepted publickey for deploy from 10.0.0.5 port 50022",
       {{"timestamp", "Jan  5 10:30:00"},
        {"logsource", "web01"},
        {"program", "sshd"},
        {"pid", "1234"},
        {"message", "Accepted publickey for deploy from 10.0.0.5 port 50022"}}},
      {"%{SYSLOGLINE}",
       "2024-01-15T10:30:00.52+00:00 web01 systemd: Started Session 42 of user root.",
       {{"timestamp8601", "2024-01-15T10:30:00.52+00:00"},
        {"logsource", "web01"},
        {"program", "systemd"},
        {"message", "Started Session 42 of user root."}},
       {"pid", "timestamp"}},
      {"%{SYSLOG5424LINE}",
       R"~(<165>1 2003-10-11T22:14:15.003Z mymachine.example.com evntslog - ID47 [exampleSDID@32473 iut="3" eventSource="Application"] An application event log entry)~",
       {{"syslog5424_pri", "165"},
        {"syslog5424_ver", "1"},
        {"syslog5424_ts", "2003-10-11T22:14:15.003Z"},
        {"syslog5424_host", "mymachine.example.com"},
        {"syslog5424_app", "evntslog"},
        {"syslog5424_msgid", "ID47"},
        {"syslog5424_sd", R"~([exampleSDID@32473 iut="3" eventSource="Application"])~"},
        {"syslog5424_msg", "An application event log entry"}},
       {"syslog5424_proc"}},
      {"%{SYSLOG5424LINE}",
       "<34>1 2024-01-15T10:30:00+01:00 host1 su 4242 - - 'su root' failed",
       {{"syslog5424_pri", "34"},
        {"syslog5424_app", "su"},
        {"syslog5424_proc", "4242"},
        {"syslog5424_msg", "'su root' failed"}},
       {"syslog5424_msgid", "syslog5424_sd"}},
      {"%{CRONLOG}",
       "Jan 15 10:30:01 web01 CRON[8821]: (root) CMD (run-parts /etc/cron.hourly)",
       {{"logsource", "web01"},
        {"program", "CRON"},
        {"pid", "8821"},
        {"user", "root"},
        {"action", "CMD"},
        {"message", "run-parts /etc/cron.hourly"}}},
      {"%{SYSLOGPAMSESSION}",
       "Jan 15 10:30:01 web01 sshd[991]: pam_unix(sshd:session): session opened for user deploy by "
       "(uid=0)",
       {{"pam_module", "pam_unix"},
        {"pam_caller", "sshd:session"},
        {"pam_session_state", "opened"},
        {"username", "deploy"},
        {"pam_by", "(uid=0)"}}},
  });
}

// The rows are built in loops because each sample is both the input line and the expected value.
// The anchors make the pattern account for the whole text, so a match on just the front part of a
// sample cannot pass.
TEST(GrokDefaultSet, TimestampsAndLevels) {
  std::vector<LineCase> cases;
  for (const char* ts :
       {"2024-01-15T10:30:00Z", "2024-01-15 10:30:00,123", "2024-01-15T10:30:00.123456+05:30",
        "2024-01-15T1030", "2024-01-15 10:30:00-0800"}) {
    // The separators, seconds and zone are optional in the definition. For 2024-01-15T1030 the
    // hour takes 10, the colon is skipped, the minute takes 30, and nothing is left for seconds or
    // zone. The other samples vary the T or space, the comma or dot before the fraction, and the
    // colon in the offset.
    cases.push_back({"^%{TIMESTAMP_ISO8601:ts}$", ts, {{"ts", ts}}});
  }
  for (const char* level :
       {"TRACE", "debug", "Info", "INFO", "information", "NOTICE", "warn", "WARNING", "Error",
        "ERR", "CRITICAL", "crit", "FATAL", "severe", "EMERG", "alert"}) {
    // Short and long forms share their beginnings, as in ERR and Error or crit and CRITICAL. The
    // end anchor forces the longer word to be taken whole, and the expected value shows that its
    // letter case is kept.
    cases.push_back({"^%{LOGLEVEL:level}$", level, {{"level", level}}});
  }
  check_lines(cases);
  // The reference has no field name because this part asks just for a yes or no. The check on the
  // next line must be fatal, since the result is dereferenced after it.
  auto p = compile_cached({}, "^%{LOGLEVEL}$", true);
  ASSERT_TRUE(p);
  // Guards against a level pattern that accepts too much. These are words that logs do use in the
  // place of a level, but the default set does not count them, so widening LOGLEVEL to include
  // them would fail here.
  EXPECT_FALSE((*p)->matches("VERBOSE"));
  EXPECT_FALSE((*p)->matches("LOG"));
}

// These lines pack many numbers between slashes, where being off by one position still gives a
// number. The samples therefore use distinct values at positions worth checking, such as 109, 5007
// and 3, so a shifted field shows up as a wrong value.
TEST(GrokDefaultSet, HaproxyLines) {
  // In 10/0/30/69/109 the first number is time_request and the last is time_duration. The header
  // captures come from {1wt.eu} and {}: the second must be present and empty, since DATA can match
  // nothing. The hour 12 and the milliseconds 655 are parts of accept_date and are captured
  // besides the whole. The TCP form has three timers, 0/0/5007, and a two-character state, and its
  // retries value is the last number of 0/0/0/0/3. Using the HTTP layout for it would not fit.
  check_lines({
      {"%{HAPROXYHTTP}",
       R"~(Feb  6 12:14:14 localhost haproxy[14389]: 10.0.1.2:33317 [06/Feb/2009:12:14:14.655] http-in static/srv1 10/0/30/69/109 200 2750 - - ---- 1/1/1/1/0 0/0 {1wt.eu} {} "GET /index.html HTTP/1.1")~",
       {{"syslog_timestamp", "Feb  6 12:14:14"},
        {"syslog_server", "localhost"},
        {"program", "haproxy"},
        {"pid", "14389"},
        {"client_ip", "10.0.1.2"},
        {"client_port", "33317"},
        {"accept_date", "06/Feb/2009:12:14:14.655"},
        {"haproxy_hour", "12"},
        {"haproxy_milliseconds", "655"},
        {"frontend_name", "http-in"},
        {"backend_name", "static"},
        {"server_name", "srv1"},
        {"time_request", "10"},
        {"time_duration", "109"},
        {"http_status_code", "200"},
        {"bytes_read", "2750"},
        {"termination_state", "----"},
        {"actconn", "1"},
        {"backend_queue", "0"},
        {"captured_request_headers", "1wt.eu"},
        {"captured_response_headers", ""},
        {"http_verb", "GET"},
        {"http_request", "/index.html"},
        {"http_version", "1.1"}}},
      {"%{HAPROXYTCP}",
       "Feb  6 12:12:56 localhost haproxy[14387]: 10.0.1.2:33313 [06/Feb/2009:12:12:51.443] fnt "
       "bck/srv1 0/0/5007 212 -- 0/0/0/0/3 0/0",
       {{"client_ip", "10.0.1.2"},
        {"frontend_name", "fnt"},
        {"server_name", "srv1"},
        {"time_duration", "5007"},
        {"bytes_read", "212"},
        {"termination_state", "--"},
        {"retries", "3"}}},
  });
}

// A stack frame's source can be a file with a line number or the words Native Method, and a method
// can be named <init>, which is not a plain identifier. The samples cover these forms, with the
// frames indented by a tab or by spaces.
TEST(GrokDefaultSet, JavaLines) {
  // The class pattern accepts dots, so at first it can take in
  // com.example.orders.OrderService.place as a whole. It must then give back the last part, so
  // that place becomes the method in front of the parenthesis. Native Method contains a space and
  // carries no number, so line has to be absent. In the Catalina row the class ends at the space,
  // which leaves the word start at the head of logmessage. The Tomcat row is divided by bars, and
  // then by a dash between class and message.
  check_lines({
      {"%{JAVASTACKTRACEPART}",
       "\tat com.example.orders.OrderService.place(OrderService.java:42)",
       {{"class", "com.example.orders.OrderService"},
        {"method", "place"},
        {"file", "OrderService.java"},
        {"line", "42"}}},
      {"%{JAVASTACKTRACEPART}",
       "    at sun.reflect.NativeMethodAccessorImpl.invoke0(Native Method)",
       {{"class", "sun.reflect.NativeMethodAccessorImpl"},
        {"method", "invoke0"},
        {"file", "Native Method"}},
       {"line"}},
      {"%{JAVASTACKTRACEPART}",
       "  at com.example.Cache.<init>(Cache.java:17)",
       {{"method", "<init>"}, {"line", "17"}}},
      {"%{CATALINALOG}",
       "Jan 9, 2014 7:13:13 AM org.apache.catalina.startup.Catalina start INFO: Server startup",
       {{"timestamp", "Jan 9, 2014 7:13:13 AM"},
        {"class", "org.apache.catalina.startup.Catalina"},
        {"logmessage", "start INFO: Server startup"}}},
      {"%{TOMCATLOG}",
       "2014-01-09 20:03:28,269 -0800 | ERROR | com.example.Job - Job failed",
       {{"timestamp", "2014-01-09 20:03:28,269 -0800"},
        {"level", "ERROR"},
        {"class", "com.example.Job"},
        {"logmessage", "Job failed"}}},
  });
}

// One pattern often serves several message numbers, so the samples include both a Built and a
// Teardown line for the same one. Values are compared exactly as written: Inbound and inbound are
// both expected, each in the case its line uses.
TEST(GrokDefaultSet, CiscoAsaLines) {
  check_lines({
      {"%{CISCO_TAGGED_SYSLOG} %{GREEDYDATA:cisco_message}",
       "<166>Jan 15 2024 10:30:00 asa01 : %ASA-6-302013: Built inbound TCP connection 9 for "
       "outside:203.0.113.5/54321 (203.0.113.5/54321) to inside:10.0.0.10/443 (198.51.100.10/443)",
       {{"syslog_pri", "166"},
        {"timestamp", "Jan 15 2024 10:30:00"},
        {"sysloghost", "asa01"},
        {"ciscotag", "ASA-6-302013"}}},
      {"%{CISCOFW302013_302014_302015_302016}",
       "Built inbound TCP connection 123456 for outside:203.0.113.5/54321 (203.0.113.5/54321) to "
       "inside:10.0.0.10/443 (198.51.100.10/443)",
       {{"action", "Built"},
        {"direction", "inbound"},
        {"protocol", "TCP"},
        {"connection_id", "123456"},
        {"src_interface", "outside"},
        {"src_ip", "203.0.113.5"},
        {"src_port", "54321"},
        {"dst_interface", "inside"},
        {"dst_ip", "10.0.0.10"},
        {"dst_port", "443"},
        {"dst_xlated_ip", "198.51.100.10"}}},
      {"%{CISCOFW302013_302014_302015_302016}",
       "Teardown TCP connection 123456 for outside:203.0.113.5/54321 to inside:10.0.0.10/443 "
       "duration 0:00:05 bytes 1234 TCP FINs",
       {{"action", "Teardown"},
        {"duration", "0:00:05"},
        {"bytes", "1234"},
        {"reason", "TCP FINs"}}},
      {"%{CISCOFW106023}",
       R"~(Deny tcp src outside:192.0.2.10/5555 dst inside:10.0.0.5/22 by access-group "outside_access_in" [0x0, 0x0])~",
       {{"action", "Deny"},
        {"protocol", "tcp"},
        {"src_interface", "outside"},
        {"src_ip", "192.0.2.10"},
        {"src_port", "5555"},
        {"dst_ip", "10.0.0.5"},
        {"dst_port", "22"},
        {"policy_id", "outside_access_in"},
        {"hashcode1", "0x0"}}},
      {"%{CISCOFW106100}",
       "access-list outside_in permitted tcp outside/198.51.100.7(4433) -> inside/10.1.1.1(80) "
       "hit-cnt 1 first hit [0x91c26a3, 0x0]",
       {{"policy_id", "outside_in"},
        {"action", "permitted"},
        {"src_ip", "198.51.100.7"},
        {"dst_port", "80"},
        {"hit_count", "1"},
        {"interval", "first hit"}}},
      {"%{CISCOFW106001}",
       "Inbound TCP connection denied from 198.51.100.7/4433 to 10.1.1.1/80 flags SYN on interface "
       "outside",
       {{"direction", "Inbound"},
        {"action", "denied"},
        {"tcp_flags", "SYN"},
        {"interface", "outside"}}},
      {"%{CISCOFW106006_106007_106010}",
       "Deny inbound UDP from 192.0.2.1/137 to 10.0.0.1/137 on interface outside",
       {{"action", "Deny"},
        {"direction", "inbound"},
        {"protocol", "UDP"},
        {"interface", "outside"}}},
  });
}

// A single top-level pattern has to recognise quite different entries. The samples take it through
// an alert, a notification, an external command and a plain warning, and nagios_type shows which
// kind was recognised.
TEST(GrokDefaultSet, NagiosLines) {
  // After the type, the fields are separated by semicolons and their meaning depends on the
  // position. A notification puts the contact's name before the host, so ops is nagios_notifyname
  // and db01 the host, while an alert starts with the host. In the downtime command the duration
  // 3600 comes after two times and two flags, and equals the distance between 1427925600 and
  // 1427929200. The warning has no type field, and its message starts after the word Warning and
  // the colon.
  check_lines({
      {"%{NAGIOSLOGLINE}",
       "[1427925600] SERVICE ALERT: web01;HTTP;CRITICAL;HARD;3;Connection refused",
       {{"nagios_epoch", "1427925600"},
        {"nagios_type", "SERVICE ALERT"},
        {"nagios_hostname", "web01"},
        {"nagios_service", "HTTP"},
        {"nagios_state", "CRITICAL"},
        {"nagios_statelevel", "HARD"},
        {"nagios_attempt", "3"},
        {"nagios_message", "Connection refused"}}},
      {"%{NAGIOSLOGLINE}",
       "[1427925600] HOST NOTIFICATION: ops;db01;DOWN;notify-host-by-email;PING CRITICAL",
       {{"nagios_type", "HOST NOTIFICATION"},
        {"nagios_notifyname", "ops"},
        {"nagios_hostname", "db01"},
        {"nagios_state", "DOWN"},
        {"nagios_contact", "notify-host-by-email"},
        {"nagios_message", "PING CRITICAL"}}},
      {"%{NAGIOSLOGLINE}",
       "[1427925600] EXTERNAL COMMAND: SCHEDULE_HOST_DOWNTIME;web01;1427925600;1427929200;1;0;3600;"
       "admin;Kernel update",
       {{"nagios_type", "EXTERNAL COMMAND"},
        {"nagios_command", "SCHEDULE_HOST_DOWNTIME"},
        {"nagios_hostname", "web01"},
        {"nagios_duration", "3600"},
        {"author", "admin"}}},
      {"%{NAGIOSLOGLINE}",
       "[1427925600] Warning: Return code of 127 for check of service 'x' was out of bounds.",
       {{"nagios_message", "Return code of 127 for check of service 'x' was out of bounds."}},
       {"nagios_type"}},
  });
}

// One or two samples each for the remaining formats, followed by small anchored rows for the
// building blocks, such as addresses, numbers and quoted strings. A failure in a small row is the
// better starting point, as larger patterns are made of such parts.
TEST(GrokDefaultSet, OtherFormats) {
  // The firewall's MAC value has fourteen bytes: the first six are the destination, the next six
  // the source, and the final 08:00 belongs to neither. OUT= is empty, so out_interface is absent,
  // whereas the Ruby logger's empty program name is present as an empty string. The flags capture
  // keeps its trailing space, as in SYN followed by a blank. In the load balancer row, urihost
  // includes the port and params keeps its question mark. A quoted string loses its outer quotes
  // but keeps the backslashes within.
  check_lines({
      {"%{IPTABLES}",
       "IN=eth0 OUT= MAC=00:11:22:33:44:55:66:77:88:99:aa:bb:08:00 SRC=198.51.100.7 DST=10.0.0.2 "
       "LEN=60 TOS=0x00 PREC=0x00 TTL=52 ID=12345 DF PROTO=TCP SPT=54321 DPT=22 WINDOW=29200 "
       "RES=0x00 SYN URGP=0",
       {{"in_interface", "eth0"},
        {"dst_mac", "00:11:22:33:44:55"},
        {"src_mac", "66:77:88:99:aa:bb"},
        {"src_ip", "198.51.100.7"},
        {"ttl", "52"},
        {"fragment_flags", "DF"},
        {"protocol", "TCP"},
        {"src_port", "54321"},
        {"dst_port", "22"},
        {"window", "29200"},
        {"tcp_flags", "SYN "}},
       {"out_interface"}},
      {"%{RUBY_LOGGER}",
       "I, [2024-01-15T10:30:00.123456 #1234]  INFO -- : Started GET /",
       {{"timestamp", "2024-01-15T10:30:00.123456"},
        {"pid", "1234"},
        {"loglevel", "INFO"},
        {"progname", ""},
        {"message", "Started GET /"}}},
      {"%{MONGO3_LOG}",
       "2024-01-15T10:30:00.123+0000 I NETWORK  [conn42] end connection 10.0.0.7:51234",
       {{"severity", "I"},
        {"component", "NETWORK"},
        {"context", "conn42"},
        {"message", "end connection 10.0.0.7:51234"}}},
      {"%{ELB_ACCESS_LOG}",
       R"~(2015-05-13T23:39:43.945958Z my-loadbalancer 192.168.131.39:2817 10.0.0.1:80 0.000073 0.001048 0.000057 200 200 0 29 "GET http://www.example.com:80/path?a=1 HTTP/1.1")~",
       {{"elb", "my-loadbalancer"},
        {"clientip", "192.168.131.39"},
        {"backendport", "80"},
        {"response", "200"},
        {"verb", "GET"},
        {"proto", "http"},
        {"urihost", "www.example.com:80"},
        {"path", "/path"},
        {"params", "?a=1"},
        {"httpversion", "1.1"}}},
      {"%{BIND9}",
       "15-Jan-2024 10:30:00.123 queries: info: client @0x7f3b2c0d8e10 192.168.1.10#53210 "
       "(example.com): query: example.com IN A +E(0)K (192.168.1.1)",
       {{"loglevel", "info"},
        {"clientip", "192.168.1.10"},
        {"clientport", "53210"},
        {"query_name", "example.com"},
        {"querytype", "A"},
        {"dns", "192.168.1.1"}}},
      {"%{REDISLOG}",
       "[4018] 14 Nov 07:01:22.119 * Background saving terminated with success",
       {{"pid", "4018"}, {"timestamp", "14 Nov 07:01:22.119"}}},
      {"%{BACULA_LOGLINE}",
       R"~(14-Sep 14:05 backup-dir JobId 5: New volume "Vol-0001" mounted on device "FileStorage" (/srv/bacula) at 14-Sep-2024 14:05.)~",
       {{"bts", "14-Sep 14:05"},
        {"hostname", "backup-dir"},
        {"jobid", "5"},
        {"volume", "Vol-0001"},
        {"device", "FileStorage"}}},
      {"%{URI}", "see https://user:pw@example.com:8443/a/b.html?x=1&y=%20 now", {{"port", "8443"}}},
      {"^%{IPV6:ip}$", "fe80::1%eth0", {{"ip", "fe80::1%eth0"}}},
      {"^%{IPV6:ip}$", "::ffff:192.0.2.128", {{"ip", "::ffff:192.0.2.128"}}},
      {"^%{IP:ip}$", "1:2:3:4:5:6:7:8", {{"ip", "1:2:3:4:5:6:7:8"}}},
      {"^%{MAC:m} %{UUID:u} %{EMAILADDRESS:e}$",
       "00:1a:2B:3c:4D:5e 123e4567-e89b-12d3-a456-426614174000 first.last+tag@mail.example.org",
       {{"m", "00:1a:2B:3c:4D:5e"},
        {"u", "123e4567-e89b-12d3-a456-426614174000"},
        {"e", "first.last+tag@mail.example.org"}}},
      {"^%{QS:q}$", R"("a \"quoted\" word")", {{"q", R"(a \"quoted\" word)"}}},
      {"^%{QUOTEDSTRING:q}$", "'single'", {{"q", "single"}}},
      {"^%{QS:q}$", R"("")", {{"q", ""}}},
      // A quoted string in a named group of the user's own keeps its quotes.
      {"^(?<q>%{QS})$", R"("x")", {{"q", R"("x")"}}},
      {"^%{NUMBER:a} %{NUMBER:b} %{BASE16NUM:c}$",
       "-12.5 .75 0x1F",
       {{"a", "-12.5"}, {"b", ".75"}, {"c", "0x1F"}}},
  });
}

// The grok patterns of the built-in processor catalogue, each on a line of
// the kind it is meant for.
TEST(GrokDefaultSet, CataloguePatternsOnRealLines) {
  // These patterns depend on how neighbouring parts share the text. DATA between brackets keeps
  // the padding in front of main, while the spaces after a logger name are left to the following
  // +. In the Catalina row the class gives back .start so that the method can match. The first
  // timestamp must hold the full year, so a match beginning later, at 24/01/15, fails. The process
  // id in su[77] is optional, yet must not end up in the program name. In the last row SPACE
  // crosses the line breaks of an entry spread over three lines.
  check_lines({
      {R"~(%{DATESTAMP:timestamp} \[%{LOGLEVEL:level}\] %{POSINT:pid}#%{NUMBER:tid}: \*%{NUMBER:connection} %{GREEDYDATA:message})~",
       R"~(2024/01/15 10:30:00 [error] 1234#0: *5 open() "/var/www/favicon.ico" failed (2: No such file or directory))~",
       {{"timestamp", "2024/01/15 10:30:00"},
        {"level", "error"},
        {"pid", "1234"},
        {"tid", "0"},
        {"connection", "5"}}},
      {R"~(%{TIMESTAMP_ISO8601:timestamp} +%{LOGLEVEL:level} %{POSINT:pid} --- \[%{DATA:thread}\] %{JAVACLASS:logger} +: %{GREEDYDATA:message})~",
       "2024-01-15 10:30:00.123  INFO 12345 --- [           main] c.e.demo.DemoApplication      "
       "           : Started DemoApplication in 2.5 seconds",
       {{"level", "INFO"},
        {"pid", "12345"},
        {"thread", "           main"},
        {"logger", "c.e.demo.DemoApplication"},
        {"message", "Started DemoApplication in 2.5 seconds"}}},
      {R"~(%{MONTHDAY}-%{MONTH}-%{YEAR} %{TIME} %{LOGLEVEL:level} \[%{DATA:source}\] %{JAVACLASS:logger}\.%{WORD:method} %{GREEDYDATA:message})~",
       "15-Jan-2024 10:30:00.123 INFO [main] org.apache.catalina.startup.Catalina.start Server "
       "startup in [1234] milliseconds",
       {{"level", "INFO"},
        {"source", "main"},
        {"logger", "org.apache.catalina.startup.Catalina"},
        {"method", "start"}}},
      {R"~(%{IP:client_ip}:%{INT:client_port} \[%{HAPROXYDATE:timestamp}\] %{NOTSPACE:frontend} %{NOTSPACE:backend}/%{NOTSPACE:server} %{INT:time_request}/%{INT:time_queue}/%{INT:time_connect}/%{INT:time_response}/%{INT:time_total} %{INT:status} %{INT:bytes_read})~",
       "10.0.1.2:33317 [06/Feb/2009:12:14:14.655] http-in static/srv1 10/0/30/69/109 200 2750",
       {{"timestamp", "06/Feb/2009:12:14:14.655"}, {"server", "srv1"}, {"status", "200"}}},
      {R"~(%{IPORHOST:remote_addr} - %{DATA:remote_user} \[%{HTTPDATE:timestamp}\] "%{WORD:method} %{URIPATHPARAM:request} HTTP/%{NUMBER:http_version}" %{NUMBER:status} %{NUMBER:bytes} "%{DATA:referrer}" "%{DATA:user_agent}")~",
       R"~(::1 - - [15/Jan/2024:10:30:00 +0000] "GET /api/users?page=2 HTTP/1.1" 200 512 "-" "Mozilla/5.0")~",
       {{"remote_addr", "::1"},
        {"remote_user", "-"},
        {"request", "/api/users?page=2"},
        {"user_agent", "Mozilla/5.0"}}},
      {R"~(%{POSINT:pid}:%{WORD:role} %{MONTHDAY} %{MONTH} %{YEAR} %{TIME} %{DATA:level} %{GREEDYDATA:message})~",
       "1234:M 15 Jan 2024 10:30:00.123 * Ready to accept connections tcp",
       {{"pid", "1234"},
        {"role", "M"},
        {"level", "*"},
        {"message", "Ready to accept connections tcp"}}},
      {R"~(%{MONTHNUM}-%{MONTHDAY} %{TIME} +%{NUMBER:pid} +%{NUMBER:tid} %{WORD:level} %{DATA:tag}: %{GREEDYDATA:message})~",
       "01-15 10:30:00.123  1234  5678 I ActivityManager: Start proc 4321:com.example/u0a12",
       {{"pid", "1234"}, {"tid", "5678"}, {"level", "I"}, {"tag", "ActivityManager"}}},
      {"<%{POSINT:_priority}>%{SYSLOGTIMESTAMP:_timestamp} %{SYSLOGHOST:_host} "
       R"~(%{DATA:_program}(?:\[%{POSINT:_pid}\])?: %{GREEDYDATA:content})~",
       "<34>Oct 11 22:14:15 mymachine su[77]: 'su root' failed for lonvick on /dev/pts/8",
       {{"_priority", "34"},
        {"_timestamp", "Oct 11 22:14:15"},
        {"_host", "mymachine"},
        {"_program", "su"},
        {"_pid", "77"}}},
      {"time=%{TIMESTAMP_ISO8601:timestamp} level=%{LOGLEVEL:level} msg=%{QS:message} "
       "?%{GREEDYDATA:fields}",
       R"~(time=2024-01-15T10:30:00.000Z level=INFO msg="request done" method=GET status=200)~",
       {{"level", "INFO"}, {"message", "request done"}, {"fields", "method=GET status=200"}}},
      {R"~(\[GIN\] %{TIMESTAMP_ISO8601:timestamp} \| %{NUMBER:status} \| +%{DATA:latency} \| +%{IP:client_ip} \| %{WORD:method} +"%{URIPATHPARAM:path}")~",
       R"~([GIN] 2024-01-15 10:30:00 | 200 |     1.234ms |       127.0.0.1 | GET      "/api/v1/ping?x=1")~",
       {{"status", "200"},
        {"latency", "1.234ms"},
        {"client_ip", "127.0.0.1"},
        {"path", "/api/v1/ping?x=1"}}},
      {"%{DATE:date}\t%{TIME:time}\t%{WORD:edge_location}\t%{NUMBER:bytes_sent}\t%{IP:client_ip}\t"
       "%{WORD:method}\t%{HOSTNAME:host}\t%{URIPATHPARAM:uri_stem}\t%{NUMBER:status}\t"
       "%{DATA:referrer}\t%{DATA:user_agent}",
       "2024-01-15\t10:30:00\tIAD79\t2390\t192.0.2.100\tGET\td111111abcdef8.cloudfront.net\t"
       "/index.html\t200\t-\tMozilla/5.0",
       {{"date", "2024-01-15"},
        {"edge_location", "IAD79"},
        {"host", "d111111abcdef8.cloudfront.net"}}},
      {"# Time: %{TIMESTAMP_ISO8601:timestamp}%{SPACE}# User@Host: "
       "%{USER:user}\\[%{USER:priv_user}\\] "
       "@ %{DATA:host} \\[%{IP:client_ip}\\]%{SPACE}# Query_time: %{NUMBER:query_time} +Lock_time: "
       "%{NUMBER:lock_time} +Rows_sent: %{NUMBER:rows_sent} +Rows_examined: "
       "%{NUMBER:rows_examined}",
       "# Time: 2024-01-15T10:30:00.123456Z\n# User@Host: app[app] @ localhost [127.0.0.1]\n"
       "# Query_time: 2.500000  Lock_time: 0.000100 Rows_sent: 1  Rows_examined: 100000",
       {{"user", "app"},
        {"client_ip", "127.0.0.1"},
        {"query_time", "2.500000"},
        {"rows_examined", "100000"}}},
  });
}

}  // namespace
}  // namespace brindlex::grok
