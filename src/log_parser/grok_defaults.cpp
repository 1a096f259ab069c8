// The default grok pattern set: 320 named patterns for common log formats,
// written for Oniguruma (Ruby-style syntax). Definitions reference each other
// with %{NAME} and %{NAME:field}; the field names are the customary ones for
// each format (clientip, verb, request, response, ...), so that patterns
// written against the usual grok library keep working.
//
// Where a format has many free-text columns separated by tabs or other fixed
// separators, the columns are written as negated character classes rather
// than lazy wildcards so that a line that does not fit fails quickly.

#include "log_parser/grok_defaults.h"

#include <algorithm>
#include <vector>

namespace brindlex::grok::detail {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

// clang-format off
constexpr Row kRows[] = {
    // ---- Base building blocks -------------------------------------------
    {"USERNAME", R"~([a-zA-Z0-9._-]+)~"},
    {"USER", R"~(%{USERNAME})~"},
    {"EMAILLOCALPART", R"~([a-zA-Z0-9!#$&'*+/=?^_`|~-]+(?:\.[a-zA-Z0-9!#$&'*+/=?^_`|~-]+)*)~"},
    {"EMAILADDRESS", R"~(%{EMAILLOCALPART}@%{HOSTNAME})~"},
    {"INT", R"~((?:[+-]?(?:[0-9]+)))~"},
    {"BASE10NUM", R"~((?<![0-9.+-])(?>[+-]?(?:[0-9]+(?:\.[0-9]+)?|\.[0-9]+)))~"},
    {"NUMBER", R"~((?:%{BASE10NUM}))~"},
    {"BASE16NUM", R"~((?<![0-9A-Fa-f])(?:[+-]?(?:0x)?(?:[0-9A-Fa-f]+)))~"},
    {"BASE16FLOAT", R"~(\b(?<![0-9A-Fa-f.])(?:[+-]?(?:0x)?(?:[0-9A-Fa-f]+(?:\.[0-9A-Fa-f]*)?|\.[0-9A-Fa-f]+))\b)~"},
    {"POSINT", R"~(\b(?:[1-9][0-9]*)\b)~"},
    {"NONNEGINT", R"~(\b(?:[0-9]+)\b)~"},
    {"WORD", R"~(\b\w+\b)~"},
    {"NOTSPACE", R"~(\S+)~"},
    {"SPACE", R"~(\s*)~"},
    {"DATA", R"~(.*?)~"},
    {"GREEDYDATA", R"~(.*)~"},
    {"QUOTEDSTRING", R"~((?>(?<!\\)(?:"(?:\\.|[^\\"])*"|'(?:\\.|[^\\'])*'|`(?:\\.|[^\\`])*`)))~"},
    {"QS", R"~(%{QUOTEDSTRING})~"},
    {"UUID", R"~([A-Fa-f0-9]{8}-(?:[A-Fa-f0-9]{4}-){3}[A-Fa-f0-9]{12})~"},
    {"URN", R"~(urn:[0-9A-Za-z][0-9A-Za-z-]{0,31}:(?:%[0-9A-Fa-f]{2}|[0-9A-Za-z()+,.:=@;$_!*'/?#-])+)~"},

    // ---- Network addresses ----------------------------------------------
    {"CISCOMAC", R"~((?:(?:[A-Fa-f0-9]{4}\.){2}[A-Fa-f0-9]{4}))~"},
    {"WINDOWSMAC", R"~((?:(?:[A-Fa-f0-9]{2}-){5}[A-Fa-f0-9]{2}))~"},
    {"COMMONMAC", R"~((?:(?:[A-Fa-f0-9]{2}:){5}[A-Fa-f0-9]{2}))~"},
    {"MAC", R"~((?:%{CISCOMAC}|%{WINDOWSMAC}|%{COMMONMAC}))~"},
    // Full and compressed forms, with an embedded IPv4 tail and an optional
    // zone index; longer alternatives first so an unanchored search takes
    // the whole address.
    {"IPV6", R"~((?:(?:[0-9A-Fa-f]{1,4}:){6}%{IPV4}|(?:[0-9A-Fa-f]{1,4}:){7}(?:[0-9A-Fa-f]{1,4}|:)|(?:[0-9A-Fa-f]{1,4}:){5}(?::%{IPV4}|(?::[0-9A-Fa-f]{1,4}){1,2}|:)|(?:[0-9A-Fa-f]{1,4}:){4}(?:(?::[0-9A-Fa-f]{1,4})?:%{IPV4}|(?::[0-9A-Fa-f]{1,4}){1,3}|:)|(?:[0-9A-Fa-f]{1,4}:){3}(?:(?::[0-9A-Fa-f]{1,4}){0,2}:%{IPV4}|(?::[0-9A-Fa-f]{1,4}){1,4}|:)|(?:[0-9A-Fa-f]{1,4}:){2}(?:(?::[0-9A-Fa-f]{1,4}){0,3}:%{IPV4}|(?::[0-9A-Fa-f]{1,4}){1,5}|:)|[0-9A-Fa-f]{1,4}:(?:(?::[0-9A-Fa-f]{1,4}){0,4}:%{IPV4}|(?::[0-9A-Fa-f]{1,4}){1,6}|:)|:(?:(?::[0-9A-Fa-f]{1,4}){0,5}:%{IPV4}|(?::[0-9A-Fa-f]{1,4}){1,7}|:))(?:%[0-9A-Za-z._~-]+)?)~"},
    {"IPV4", R"~((?<![0-9])(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?))(?![0-9]))~"},
    {"IP", R"~((?:%{IPV6}|%{IPV4}))~"},
    {"HOSTNAME", R"~(\b(?:[0-9A-Za-z][0-9A-Za-z-]{0,62})(?:\.(?:[0-9A-Za-z][0-9A-Za-z-]{0,62}))*(?:\.?|\b))~"},
    {"IPORHOST", R"~((?:%{IP}|%{HOSTNAME}))~"},
    {"HOSTPORT", R"~(%{IPORHOST}:%{POSINT})~"},

    // ---- Paths and URIs -------------------------------------------------
    {"PATH", R"~((?:%{UNIXPATH}|%{WINPATH}))~"},
    {"UNIXPATH", R"~((?:/(?:[\w%!$@:.,+~-]|\\.)*)+)~"},
    {"TTY", R"~((?:/dev/(?:pts|tty(?:[pq])?)(?:\w+)?/?(?:[0-9]+)))~"},
    {"WINPATH", R"~((?>[A-Za-z]+:|\\)(?:\\[^\\?*]*)+)~"},
    {"URIPROTO", R"~([A-Za-z][A-Za-z0-9+.-]+)~"},
    {"URIHOST", R"~(%{IPORHOST}(?::%{POSINT:port})?)~"},
    {"URIPATH", R"~((?:/[A-Za-z0-9$.+!*'(){},~:;=@#%&_\-]*)+)~"},
    {"URIPARAM", R"~(\?[A-Za-z0-9$.+!*'|(){},~@#%&/=:;_?\-\[\]<>]*)~"},
    {"URIPATHPARAM", R"~(%{URIPATH}(?:%{URIPARAM})?)~"},
    {"URI", R"~(%{URIPROTO}://(?:%{USER}(?::[^@]*)?@)?(?:%{URIHOST})?(?:%{URIPATHPARAM})?)~"},

    // ---- Dates and times ------------------------------------------------
    {"MONTH", R"~(\b(?:[Jj]an(?:uary)?|[Ff]eb(?:ruary)?|[Mm]ar(?:ch)?|[Aa]pr(?:il)?|[Mm]ay|[Jj]un(?:e)?|[Jj]ul(?:y)?|[Aa]ug(?:ust)?|[Ss]ep(?:t(?:ember)?)?|[Oo]ct(?:ober)?|[Nn]ov(?:ember)?|[Dd]ec(?:ember)?|JAN|FEB|MAR|APR|MAY|JUN|JUL|AUG|SEP|OCT|NOV|DEC)\b)~"},
    {"MONTHNUM", R"~((?:0?[1-9]|1[0-2]))~"},
    {"MONTHNUM2", R"~((?:0[1-9]|1[0-2]))~"},
    {"MONTHDAY", R"~((?:0[1-9]|[12][0-9]|3[01]|[1-9]))~"},
    {"DAY", R"~((?:Mon(?:day)?|Tue(?:sday)?|Wed(?:nesday)?|Thu(?:rsday)?|Fri(?:day)?|Sat(?:urday)?|Sun(?:day)?))~"},
    {"YEAR", R"~((?>\d\d){1,2})~"},
    {"HOUR", R"~((?:2[0123]|[01]?[0-9]))~"},
    {"MINUTE", R"~((?:[0-5][0-9]))~"},
    {"SECOND", R"~((?:(?:[0-5]?[0-9]|60)(?:[:.,][0-9]+)?))~"},
    {"TIME", R"~((?<![0-9])%{HOUR}:%{MINUTE}(?::%{SECOND})(?![0-9]))~"},
    {"DATE_US", R"~(%{MONTHNUM}[/-]%{MONTHDAY}[/-]%{YEAR})~"},
    {"DATE_EU", R"~(%{MONTHDAY}[./-]%{MONTHNUM}[./-]%{YEAR})~"},
    {"ISO8601_TIMEZONE", R"~((?:Z|[+-]%{HOUR}(?::?%{MINUTE})))~"},
    {"ISO8601_SECOND", R"~((?:%{SECOND}|60))~"},
    {"TIMESTAMP_ISO8601", R"~(%{YEAR}-%{MONTHNUM}-%{MONTHDAY}[T ]%{HOUR}:?%{MINUTE}(?::?%{SECOND})?%{ISO8601_TIMEZONE}?)~"},
    // Year-first dates (2024/01/15) are tried before the US and European
    // orders, which would otherwise pick a two-digit tail of the year.
    {"DATE", R"~((?:\d{4}[/-]%{MONTHNUM}[/-]%{MONTHDAY}|%{DATE_US}|%{DATE_EU}))~"},
    {"DATESTAMP", R"~(%{DATE}[- ]%{TIME})~"},
    {"TZ", R"~((?:[A-Z]{3,5}|[+-]\d{2}(?::?\d{2})?))~"},
    {"DATESTAMP_RFC822", R"~(%{DAY} %{MONTH} %{MONTHDAY} %{YEAR} %{TIME} %{TZ})~"},
    {"DATESTAMP_RFC2822", R"~(%{DAY}, %{MONTHDAY} %{MONTH} %{YEAR} %{TIME} %{ISO8601_TIMEZONE})~"},
    {"DATESTAMP_OTHER", R"~(%{DAY} %{MONTH} %{MONTHDAY} %{TIME} %{TZ} %{YEAR})~"},
    {"DATESTAMP_EVENTLOG", R"~(%{YEAR}%{MONTHNUM2}%{MONTHDAY}%{HOUR}%{MINUTE}%{SECOND})~"},
    {"HTTPDERROR_DATE", R"~(%{DAY} %{MONTH} %{MONTHDAY} %{TIME} %{YEAR})~"},
    {"HTTPDATE", R"~(%{MONTHDAY}/%{MONTH}/%{YEAR}:%{TIME} %{INT})~"},

    // ---- Syslog ---------------------------------------------------------
    {"SYSLOGTIMESTAMP", R"~(%{MONTH} +%{MONTHDAY} %{TIME})~"},
    // Printable ASCII without the square brackets that enclose the pid.
    {"PROG", R"~([\x21-\x5a\x5c\x5e-\x7e]+)~"},
    {"SYSLOGPROG", R"~(%{PROG:program}(?:\[%{POSINT:pid}\])?)~"},
    {"SYSLOGHOST", R"~(%{IPORHOST})~"},
    {"SYSLOGFACILITY", R"~(<%{NONNEGINT:facility}.%{NONNEGINT:priority}>)~"},
    {"SYSLOGBASE", R"~(%{SYSLOGTIMESTAMP:timestamp} (?:%{SYSLOGFACILITY} )?%{SYSLOGHOST:logsource} %{SYSLOGPROG}:)~"},
    {"SYSLOGBASE2", R"~((?:%{SYSLOGTIMESTAMP:timestamp}|%{TIMESTAMP_ISO8601:timestamp8601}) (?:%{SYSLOGFACILITY} )?%{SYSLOGHOST:logsource}(?: %{SYSLOGPROG}:|))~"},
    {"SYSLOGLINE", R"~(%{SYSLOGBASE2} %{GREEDYDATA:message})~"},
    {"SYSLOGPAMSESSION", R"~(%{SYSLOGBASE} (?=%{GREEDYDATA:message})%{WORD:pam_module}\(%{DATA:pam_caller}\): session %{WORD:pam_session_state} for user %{USERNAME:username}(?: by %{GREEDYDATA:pam_by})?)~"},
    {"CRON_ACTION", R"~([A-Z ]+)~"},
    {"CRONLOG", R"~(%{SYSLOGBASE} \(%{USER:user}\) %{CRON_ACTION:action} \(%{DATA:message}\))~"},
    {"SYSLOG5424PRINTASCII", R"~([!-~]+)~"},
    {"SYSLOG5424PRI", R"~(<%{NONNEGINT:syslog5424_pri}>)~"},
    {"SYSLOG5424SD", R"~(\[%{DATA}\]+)~"},
    // "-" (a nil value) is tried first so that it is not captured as a value.
    {"SYSLOG5424BASE", R"~(%{SYSLOG5424PRI}%{NONNEGINT:syslog5424_ver} +(?:-|%{TIMESTAMP_ISO8601:syslog5424_ts}) +(?:-|%{IPORHOST:syslog5424_host}) +(?:-|%{SYSLOG5424PRINTASCII:syslog5424_app}) +(?:-|%{SYSLOG5424PRINTASCII:syslog5424_proc}) +(?:-|%{SYSLOG5424PRINTASCII:syslog5424_msgid})(?: +(?:-|%{SYSLOG5424SD:syslog5424_sd}))?)~"},
    {"SYSLOG5424LINE", R"~(%{SYSLOG5424BASE}(?: +%{GREEDYDATA:syslog5424_msg})?)~"},

    // ---- Log levels -----------------------------------------------------
    {"LOGLEVEL", R"~((?:[Aa]lert|ALERT|[Tt]race|TRACE|[Dd]ebug|DEBUG|[Nn]otice|NOTICE|[Ii]nfo?(?:rmation)?|INFO?(?:RMATION)?|[Ww]arn?(?:ing)?|WARN?(?:ING)?|[Ee]rr?(?:or)?|ERR?(?:OR)?|[Cc]rit?(?:ical)?|CRIT?(?:ICAL)?|[Ff]atal|FATAL|[Ss]evere|SEVERE|[Ee]merg(?:ency)?|EMERG(?:ENCY)?))~"},

    // ---- Java and application servers -----------------------------------
    {"JAVACLASS", R"~((?:[a-zA-Z$_][a-zA-Z$_0-9]*\.)*[a-zA-Z$_][a-zA-Z$_0-9]*)~"},
    // Also "Unknown Source" and "Native Method".
    {"JAVAFILE", R"~((?:[A-Za-z0-9_$. -]+))~"},
    {"JAVAMETHOD", R"~((?:(?:<(?:cl)?init>)|[a-zA-Z$_][a-zA-Z$_0-9]*))~"},
    {"JAVASTACKTRACEPART", R"~(%{SPACE}at %{JAVACLASS:class}\.%{JAVAMETHOD:method}\(%{JAVAFILE:file}(?::%{NUMBER:line})?\))~"},
    {"JAVATHREAD", R"~((?:[A-Z]{2}-Processor[0-9]+))~"},
    {"JAVALOGMESSAGE", R"~((?:.*))~"},
    {"CATALINA_DATESTAMP", R"~(%{MONTH} %{MONTHDAY}, 20%{YEAR} %{HOUR}:?%{MINUTE}(?::?%{SECOND}) (?:AM|PM))~"},
    {"TOMCAT_DATESTAMP", R"~(20%{YEAR}-%{MONTHNUM}-%{MONTHDAY} %{HOUR}:?%{MINUTE}(?::?%{SECOND}) %{ISO8601_TIMEZONE})~"},
    {"CATALINALOG", R"~(%{CATALINA_DATESTAMP:timestamp} %{JAVACLASS:class} %{JAVALOGMESSAGE:logmessage})~"},
    {"TOMCATLOG", R"~(%{TOMCAT_DATESTAMP:timestamp} \| %{LOGLEVEL:level} \| %{JAVACLASS:class} - %{JAVALOGMESSAGE:logmessage})~"},
    {"MAVEN_VERSION", R"~((?:[0-9]+\.)?(?:[0-9]+\.)?(?:\*|[0-9]+)(?:[.-](?:RELEASE|SNAPSHOT))?)~"},

    // ---- Web servers ----------------------------------------------------
    {"HTTPDUSER", R"~(%{EMAILADDRESS}|%{USER})~"},
    {"HTTPD_COMMONLOG", R"~(%{IPORHOST:clientip} %{HTTPDUSER:ident} %{HTTPDUSER:auth} \[%{HTTPDATE:timestamp}\] "(?:%{WORD:verb} %{NOTSPACE:request}(?: HTTP/%{NUMBER:httpversion})?|%{DATA:rawrequest})" (?:%{NUMBER:response}|-) (?:%{NUMBER:bytes}|-))~"},
    {"HTTPD_COMBINEDLOG", R"~(%{HTTPD_COMMONLOG} %{QS:referrer} %{QS:agent})~"},
    {"COMMONAPACHELOG", R"~(%{HTTPD_COMMONLOG})~"},
    {"COMBINEDAPACHELOG", R"~(%{HTTPD_COMBINEDLOG})~"},
    // Named groups written directly, as HTTPD_ERRORLOG offers both versions
    // as alternatives with the same fields.
    {"HTTPD20_ERRORLOG", R"~(\[(?<timestamp>%{HTTPDERROR_DATE})\] \[(?<loglevel>%{LOGLEVEL})\] (?:\[client (?<clientip>%{IPORHOST})\] )?(?<message>%{GREEDYDATA}))~"},
    {"HTTPD24_ERRORLOG", R"~(\[(?<timestamp>%{HTTPDERROR_DATE})\] \[(?<module>%{WORD}):(?<loglevel>%{LOGLEVEL})\] \[pid (?<pid>%{POSINT})(?::tid (?<tid>%{NUMBER}))?\](?: \((?<proxy_errorcode>%{POSINT})\)(?<proxy_message>%{DATA}):)?(?: \[client (?<clientip>%{IPORHOST}):(?<clientport>%{POSINT})\])?(?: (?<errorcode>%{DATA}):)? (?<message>%{GREEDYDATA}))~"},
    {"HTTPD_ERRORLOG", R"~(%{HTTPD20_ERRORLOG}|%{HTTPD24_ERRORLOG})~"},
    {"SQUID3", R"~(%{NUMBER:timestamp}\s+%{NUMBER:duration}\s%{IP:client_address}\s%{WORD:cache_result}/%{POSINT:status_code}\s%{NUMBER:bytes}\s%{WORD:request_method}\s%{NOTSPACE:url}\s(?:%{NOTSPACE:user}|-)\s%{WORD:hierarchy_code}/(?:%{IPORHOST:server}|-)\s%{NOTSPACE:content_type})~"},

    // ---- HAProxy --------------------------------------------------------
    {"HAPROXYTIME", R"~((?<![0-9])%{HOUR:haproxy_hour}:%{MINUTE:haproxy_minute}(?::%{SECOND:haproxy_second})(?![0-9]))~"},
    {"HAPROXYDATE", R"~(%{MONTHDAY:haproxy_monthday}/%{MONTH:haproxy_month}/%{YEAR:haproxy_year}:%{HAPROXYTIME:haproxy_time}.%{INT:haproxy_milliseconds})~"},
    {"HAPROXYCAPTUREDREQUESTHEADERS", R"~(%{DATA:captured_request_headers})~"},
    {"HAPROXYCAPTUREDRESPONSEHEADERS", R"~(%{DATA:captured_response_headers})~"},
    {"HAPROXYHTTPBASE", R"~(%{IP:client_ip}:%{INT:client_port} \[%{HAPROXYDATE:accept_date}\] %{NOTSPACE:frontend_name} %{NOTSPACE:backend_name}/%{NOTSPACE:server_name} %{INT:time_request}/%{INT:time_queue}/%{INT:time_backend_connect}/%{INT:time_backend_response}/%{NOTSPACE:time_duration} %{INT:http_status_code} %{NOTSPACE:bytes_read} %{DATA:captured_request_cookie} %{DATA:captured_response_cookie} %{NOTSPACE:termination_state} %{INT:actconn}/%{INT:feconn}/%{INT:beconn}/%{INT:srvconn}/%{NOTSPACE:retries} %{INT:srv_queue}/%{INT:backend_queue} (?:\{%{HAPROXYCAPTUREDREQUESTHEADERS}\} )?(?:\{%{HAPROXYCAPTUREDRESPONSEHEADERS}\} )?"(?:<BADREQ>|%{WORD:http_verb} (?:%{URIPROTO:http_proto}://)?(?:%{USER:http_user}(?::[^@]*)?@)?(?:%{URIHOST:http_host})?(?:%{URIPATHPARAM:http_request})?(?: HTTP/%{NUMBER:http_version})?)?"?)~"},
    {"HAPROXYHTTP", R"~((?:%{SYSLOGTIMESTAMP:syslog_timestamp}|%{TIMESTAMP_ISO8601:timestamp8601}) %{IPORHOST:syslog_server} %{SYSLOGPROG}: %{HAPROXYHTTPBASE})~"},
    {"HAPROXYTCP", R"~((?:%{SYSLOGTIMESTAMP:syslog_timestamp}|%{TIMESTAMP_ISO8601:timestamp8601}) %{IPORHOST:syslog_server} %{SYSLOGPROG}: %{IP:client_ip}:%{INT:client_port} \[%{HAPROXYDATE:accept_date}\] %{NOTSPACE:frontend_name} %{NOTSPACE:backend_name}/%{NOTSPACE:server_name} %{INT:time_queue}/%{INT:time_backend_connect}/%{NOTSPACE:time_duration} %{NOTSPACE:bytes_read} %{NOTSPACE:termination_state} %{INT:actconn}/%{INT:feconn}/%{INT:beconn}/%{INT:srvconn}/%{NOTSPACE:retries} %{INT:srv_queue}/%{INT:backend_queue})~"},

    // ---- Amazon Web Services --------------------------------------------
    {"ELB_URIPATHPARAM", R"~(%{URIPATH:path}(?:%{URIPARAM:params})?)~"},
    {"ELB_URI", R"~(%{URIPROTO:proto}://(?:%{USER}(?::[^@]*)?@)?(?:%{URIHOST:urihost})?(?:%{ELB_URIPATHPARAM})?)~"},
    {"ELB_REQUEST_LINE", R"~((?:%{WORD:verb} %{ELB_URI:request}(?: HTTP/%{NUMBER:httpversion})?|%{DATA:rawrequest}))~"},
    {"ELB_ACCESS_LOG", R"~(%{TIMESTAMP_ISO8601:timestamp} %{NOTSPACE:elb} %{IP:clientip}:%{INT:clientport} (?:%{IP:backendip}:%{INT:backendport}|-) %{NUMBER:request_processing_time} %{NUMBER:backend_processing_time} %{NUMBER:response_processing_time} (?:%{INT:response}|-) (?:%{INT:backend_response}|-) %{INT:received_bytes} %{INT:bytes} "%{ELB_REQUEST_LINE}")~"},
    {"S3_REQUEST_LINE", R"~((?:%{WORD:verb} %{NOTSPACE:request}(?: HTTP/%{NUMBER:httpversion})?|%{DATA:rawrequest}))~"},
    {"S3_ACCESS_LOG", R"~(%{WORD:owner} %{NOTSPACE:bucket} \[%{HTTPDATE:timestamp}\] %{IP:clientip} %{NOTSPACE:requester} %{NOTSPACE:request_id} %{NOTSPACE:operation} %{NOTSPACE:key} (?:"%{S3_REQUEST_LINE}"|-) (?:%{INT:response}|-) (?:-|%{NOTSPACE:error_code}) (?:%{INT:bytes}|-) (?:%{INT:object_size}|-) (?:%{INT:request_time_ms}|-) (?:%{INT:turnaround_time_ms}|-) (?:%{QS:referrer}|-) (?:%{QS:agent}|-) (?:-|%{NOTSPACE:version_id}))~"},
    {"CLOUDFRONT_ACCESS_LOG", R"~((?<timestamp>%{YEAR}-%{MONTHNUM}-%{MONTHDAY}\t%{TIME})\t%{WORD:x_edge_location}\t(?:%{NUMBER:sc_bytes}|-)\t%{IPORHOST:clientip}\t%{WORD:cs_method}\t%{HOSTNAME:cs_host}\t%{NOTSPACE:cs_uri_stem}\t%{NUMBER:sc_status}\t(?<referrer>[^\t]*)\t(?<agent>[^\t]*)\t(?<cs_uri_query>[^\t]*)\t(?<cookies>[^\t]*)\t%{WORD:x_edge_result_type}\t%{NOTSPACE:x_edge_request_id}\t%{HOSTNAME:x_host_header}\t%{URIPROTO:cs_protocol}\t%{INT:cs_bytes}\t(?<time_taken>[^\t]*)\t(?<x_forwarded_for>[^\t]*)\t(?<ssl_protocol>[^\t]*)\t(?<ssl_cipher>[^\t]*)\t(?<x_edge_response_result_type>[^\t]*))~"},

    // ---- Databases and caches -------------------------------------------
    {"POSTGRESQL", R"~(%{DATESTAMP:timestamp} %{TZ} %{DATA:user_id} %{GREEDYDATA:connection_id} %{POSINT:pid})~"},
    {"REDISTIMESTAMP", R"~(%{MONTHDAY} %{MONTH} %{TIME})~"},
    {"REDISLOG", R"~(\[%{POSINT:pid}\] %{REDISTIMESTAMP:timestamp} \*)~"},
    {"REDISMONLOG", R"~(%{NUMBER:timestamp} \[%{INT:database} %{IP:client}:%{NUMBER:port}\] "%{WORD:command}"\s?%{GREEDYDATA:params})~"},
    {"MONGO_LOG", R"~(%{SYSLOGTIMESTAMP:timestamp} \[%{WORD:component}\] %{GREEDYDATA:message})~"},
    {"MONGO_QUERY", R"~(\{ .*? \}(?= ntoreturn:))~"},
    {"MONGO_WORDDASH", R"~(\b[\w-]+\b)~"},
    {"MONGO_SLOWQUERY", R"~(%{WORD} %{MONGO_WORDDASH:database}\.%{MONGO_WORDDASH:collection} %{WORD}: %{MONGO_QUERY:query} %{WORD}:%{NONNEGINT:ntoreturn} %{WORD}:%{NONNEGINT:ntoskip} %{WORD}:%{NONNEGINT:nscanned}.*nreturned:%{NONNEGINT:nreturned}..+ (?<duration>[0-9]+)ms)~"},
    {"MONGO3_SEVERITY", R"~(\w)~"},
    {"MONGO3_COMPONENT", R"~(%{WORD}|-)~"},
    {"MONGO3_LOG", R"~(%{TIMESTAMP_ISO8601:timestamp} %{MONGO3_SEVERITY:severity} %{MONGO3_COMPONENT:component}%{SPACE}(?:\[%{DATA:context}\])? %{GREEDYDATA:message})~"},

    // ---- Ruby and Rails -------------------------------------------------
    {"RUUID", R"~(\h{32})~"},
    {"RCONTROLLER", R"~((?<controller>[^#]+)#(?<action>\w+))~"},
    {"RAILS3HEAD", R"~((?m)Started %{WORD:verb} "%{URIPATHPARAM:request}" for %{IPORHOST:clientip} at (?<timestamp>%{YEAR}-%{MONTHNUM}-%{MONTHDAY} %{HOUR}:%{MINUTE}:%{SECOND} %{ISO8601_TIMEZONE}))~"},
    {"RPROCESSING", R"~(\W*Processing by %{RCONTROLLER} as (?<format>\S+)(?:\W*Parameters: \{%{DATA:params}\}\W*)?)~"},
    {"RAILS3PROFILE", R"~((?:\((?:Views: %{NUMBER:viewms}ms \| )?ActiveRecord: %{NUMBER:activerecordms}ms)?)~"},
    {"RAILS3FOOT", R"~(Completed %{NUMBER:response}%{DATA} in %{NUMBER:totalms}ms %{RAILS3PROFILE}%{GREEDYDATA})~"},
    {"RAILS3", R"~(%{RAILS3HEAD}(?:%{RPROCESSING})?(?<context>(?:%{DATA}\n)*)(?:%{RAILS3FOOT})?)~"},
    {"RUBY_LOGLEVEL", R"~((?:DEBUG|FATAL|ERROR|WARN|INFO|UNKNOWN))~"},
    {"RUBY_LOGGER", R"~([DFEWIA], \[%{TIMESTAMP_ISO8601:timestamp} #%{POSINT:pid}\] *%{RUBY_LOGLEVEL:loglevel} -- +%{DATA:progname}: %{GREEDYDATA:message})~"},
    {"MCOLLECTIVE", R"~(., \[%{TIMESTAMP_ISO8601:timestamp} #%{POSINT:pid}\]%{SPACE}%{LOGLEVEL:event_level})~"},
    {"MCOLLECTIVEAUDIT", R"~(%{TIMESTAMP_ISO8601:timestamp}:)~"},

    // ---- Firewalls: iptables, SuSE, Shorewall ---------------------------
    {"IPTABLES_TCP_FLAGS", R"~((?:CWR |ECE |URG |ACK |PSH |RST |SYN |FIN )*)~"},
    {"IPTABLES_TCP_PART", R"~((?:SEQ=%{INT:seq} )?(?:ACK=%{INT:ack} )?WINDOW=%{INT:window} RES=0x%{BASE16NUM:res} %{IPTABLES_TCP_FLAGS:tcp_flags})~"},
    {"IPTABLES4_FRAG", R"~((?:CE|DF|MF)(?: (?:CE|DF|MF))*)~"},
    {"IPTABLES4_PART", R"~(SRC=%{IPV4:src_ip} DST=%{IPV4:dst_ip} LEN=(?:%{INT:length})? TOS=(?:0x%{BASE16NUM:tos}|0)? PREC=(?:0x%{BASE16NUM:precedence})? TTL=(?:%{INT:ttl})? ID=(?:%{INT:id})?(?: %{IPTABLES4_FRAG:fragment_flags})?(?: FRAG: %{INT:fragment_offset})?)~"},
    {"IPTABLES6_PART", R"~(SRC=%{IPV6:src_ip} DST=%{IPV6:dst_ip} LEN=(?:%{INT:length})? TC=(?:0x%{BASE16NUM:tos}|0)? HOPLIMIT=(?:%{INT:ttl})? FLOWLBL=(?:%{INT:flow_label})?)~"},
    {"IPTABLES", R"~(IN=(?:%{NOTSPACE:in_interface})? OUT=(?:%{NOTSPACE:out_interface})? (?:MAC=(?:%{COMMONMAC:dst_mac}:%{COMMONMAC:src_mac}:[A-Fa-f0-9]{2}:[A-Fa-f0-9]{2})? )?(?:%{IPTABLES4_PART}|%{IPTABLES6_PART}).*?PROTO=(?:%{WORD:protocol})?(?: SPT=%{INT:src_port})?(?: DPT=%{INT:dst_port})?(?: %{IPTABLES_TCP_PART})?)~"},
    {"SFW2_LOG_PREFIX", R"~(SFW2-INext-%{NOTSPACE:action})~"},
    {"SFW2", R"~((?:%{SYSLOGTIMESTAMP:timestamp}|%{TIMESTAMP_ISO8601:timestamp8601})\s*%{HOSTNAME:hostname}.*?%{SFW2_LOG_PREFIX:log_prefix}\s*%{IPTABLES})~"},
    {"SHOREWALL", R"~(%{SYSLOGTIMESTAMP:timestamp} %{IPORHOST:hostname} .*Shorewall:%{DATA:chain}:(?:%{WORD:action})?:%{IPTABLES})~"},

    // ---- Firewalls: NetScreen and Juniper SRX ---------------------------
    {"NETSCREENSESSIONLOG", R"~(%{SYSLOGTIMESTAMP:date} %{IPORHOST:device} %{IPORHOST}: NetScreen device_id=%{WORD:device_id}%{DATA}: start_time=%{QUOTEDSTRING:start_time} duration=%{INT:duration} policy_id=%{INT:policy_id} service=%{DATA:service} proto=%{INT:proto} src zone=%{WORD:src_zone} dst zone=%{WORD:dst_zone} action=%{WORD:action} sent=%{INT:sent} rcvd=%{INT:rcvd} src=%{IPORHOST:src_ip} dst=%{IPORHOST:dst_ip} src_port=%{INT:src_port} dst_port=%{INT:dst_port} src-xlated ip=%{IPORHOST:src_xlated_ip} port=%{INT:src_xlated_port} dst-xlated ip=%{IPORHOST:dst_xlated_ip} port=%{INT:dst_xlated_port} session_id=%{INT:session_id} reason=%{GREEDYDATA:reason})~"},
    {"RT_FLOW_EVENT", R"~((?:RT_FLOW_SESSION_CREATE|RT_FLOW_SESSION_CLOSE|RT_FLOW_SESSION_DENY))~"},
    {"RT_FLOW1", R"~(%{RT_FLOW_EVENT:event}: %{GREEDYDATA:close_reason}: %{IP:src_ip}/%{INT:src_port}->%{IP:dst_ip}/%{INT:dst_port} %{DATA:service} %{IP:nat_src_ip}/%{INT:nat_src_port}->%{IP:nat_dst_ip}/%{INT:nat_dst_port} %{DATA:src_nat_rule_name} %{DATA:dst_nat_rule_name} %{INT:protocol_id} %{DATA:policy_name} %{DATA:from_zone} %{DATA:to_zone} %{INT:session_id} \d+\(%{DATA:sent}\) \d+\(%{DATA:received}\) %{INT:elapsed_time} .*)~"},
    {"RT_FLOW2", R"~(%{RT_FLOW_EVENT:event}: session created %{IP:src_ip}/%{INT:src_port}->%{IP:dst_ip}/%{INT:dst_port} %{DATA:service} %{IP:nat_src_ip}/%{INT:nat_src_port}->%{IP:nat_dst_ip}/%{INT:nat_dst_port} %{DATA:src_nat_rule_name} %{DATA:dst_nat_rule_name} %{INT:protocol_id} %{DATA:policy_name} %{DATA:from_zone} %{DATA:to_zone} %{INT:session_id} .*)~"},
    {"RT_FLOW3", R"~(%{RT_FLOW_EVENT:event}: session denied %{IP:src_ip}/%{INT:src_port}->%{IP:dst_ip}/%{INT:dst_port} %{DATA:service} %{INT:protocol_id}\(\d+\) %{DATA:policy_name} %{DATA:from_zone} %{DATA:to_zone} .*)~"},

    // ---- Cisco ASA / PIX ------------------------------------------------
    {"CISCOTIMESTAMP", R"~(%{MONTH} +%{MONTHDAY}(?: %{YEAR})? %{TIME})~"},
    {"CISCOTAG", R"~([A-Z0-9]+-%{INT}-(?:[A-Z0-9_]+))~"},
    {"CISCO_TAGGED_SYSLOG", R"~(^<%{POSINT:syslog_pri}>%{CISCOTIMESTAMP:timestamp}(?: %{SYSLOGHOST:sysloghost})? ?: %%{CISCOTAG:ciscotag}:)~"},
    {"CISCO_ACTION", R"~(Built|Teardown|Deny|Denied|denied|requested|permitted|denied by ACL|discarded|est-allowed|Dropping|created|deleted)~"},
    {"CISCO_REASON", R"~(Duplicate TCP SYN|Failed to locate egress interface|Invalid transport field|No matching connection|DNS Response|DNS Query|(?:%{WORD}\s*)*)~"},
    {"CISCO_DIRECTION", R"~(Inbound|inbound|Outbound|outbound)~"},
    {"CISCO_INTERVAL", R"~(first hit|%{INT}-second interval)~"},
    {"CISCO_XLATE_TYPE", R"~(static|dynamic)~"},
    {"CISCOFW104001", R"~(\((?:Primary|Secondary)\) Switching to ACTIVE - %{GREEDYDATA:switch_reason})~"},
    {"CISCOFW104002", R"~(\((?:Primary|Secondary)\) Switching to STANDBY - %{GREEDYDATA:switch_reason})~"},
    {"CISCOFW104003", R"~(\((?:Primary|Secondary)\) Switching to FAILED\.)~"},
    {"CISCOFW104004", R"~(\((?:Primary|Secondary)\) Switching to OK\.)~"},
    {"CISCOFW105003", R"~(\((?:Primary|Secondary)\) Monitoring on [Ii]nterface %{GREEDYDATA:interface_name} waiting)~"},
    {"CISCOFW105004", R"~(\((?:Primary|Secondary)\) Monitoring on [Ii]nterface %{GREEDYDATA:interface_name} normal)~"},
    {"CISCOFW105005", R"~(\((?:Primary|Secondary)\) Lost Failover communications with mate on [Ii]nterface %{GREEDYDATA:interface_name})~"},
    {"CISCOFW105008", R"~(\((?:Primary|Secondary)\) Testing [Ii]nterface %{GREEDYDATA:interface_name})~"},
    {"CISCOFW105009", R"~(\((?:Primary|Secondary)\) Testing on [Ii]nterface %{GREEDYDATA:interface_name} (?:Passed|Failed))~"},
    {"CISCOFW106001", R"~(%{CISCO_DIRECTION:direction} %{WORD:protocol} connection %{CISCO_ACTION:action} from %{IP:src_ip}/%{INT:src_port} to %{IP:dst_ip}/%{INT:dst_port} flags %{GREEDYDATA:tcp_flags} on interface %{GREEDYDATA:interface})~"},
    {"CISCOFW106006_106007_106010", R"~(%{CISCO_ACTION:action} %{CISCO_DIRECTION:direction} %{WORD:protocol} (?:from|src) %{IP:src_ip}/%{INT:src_port}(?:\(%{DATA:src_fwuser}\))? (?:to|dst) %{IP:dst_ip}/%{INT:dst_port}(?:\(%{DATA:dst_fwuser}\))? (?:on interface %{NOTSPACE:interface}|due to %{CISCO_REASON:reason}))~"},
    {"CISCOFW106014", R"~(%{CISCO_ACTION:action} %{CISCO_DIRECTION:direction} %{WORD:protocol} src %{DATA:src_interface}:%{IP:src_ip}(?:\(%{DATA:src_fwuser}\))? dst %{DATA:dst_interface}:%{IP:dst_ip}(?:\(%{DATA:dst_fwuser}\))? \(type %{INT:icmp_type}, code %{INT:icmp_code}\))~"},
    {"CISCOFW106015", R"~(%{CISCO_ACTION:action} %{WORD:protocol} \(%{DATA:policy_id}\) from %{IP:src_ip}/%{INT:src_port} to %{IP:dst_ip}/%{INT:dst_port} flags %{DATA:tcp_flags} +on interface %{GREEDYDATA:interface})~"},
    {"CISCOFW106021", R"~(%{CISCO_ACTION:action} %{WORD:protocol} reverse path check from %{IP:src_ip} to %{IP:dst_ip} on interface %{GREEDYDATA:interface})~"},
    {"CISCOFW106023", R"~(%{CISCO_ACTION:action}(?: protocol)? %{WORD:protocol} src %{DATA:src_interface}:%{DATA:src_ip}(?:/%{INT:src_port})?(?:\(%{DATA:src_fwuser}\))? dst %{DATA:dst_interface}:%{DATA:dst_ip}(?:/%{INT:dst_port})?(?:\(%{DATA:dst_fwuser}\))?(?: \(type %{INT:icmp_type}, code %{INT:icmp_code}\))? by access-group "?%{DATA:policy_id}"? \[%{DATA:hashcode1}, %{DATA:hashcode2}\])~"},
    {"CISCOFW106100_2_3", R"~(access-list %{NOTSPACE:policy_id} %{CISCO_ACTION:action} for user '%{DATA:src_fwuser}' %{DATA:src_interface}/%{IP:src_ip}\(%{INT:src_port}\) -> %{DATA:dst_interface}/%{IP:dst_ip}\(%{INT:dst_port}\) hit-cnt %{INT:hit_count} %{CISCO_INTERVAL:interval} \[%{DATA:hashcode1}, %{DATA:hashcode2}\])~"},
    {"CISCOFW106100", R"~(access-list %{NOTSPACE:policy_id} %{CISCO_ACTION:action} %{WORD:protocol} %{DATA:src_interface}/%{IP:src_ip}\(%{INT:src_port}\)(?:\(%{DATA:src_fwuser}\))? -> %{DATA:dst_interface}/%{IP:dst_ip}\(%{INT:dst_port}\)(?:\(%{DATA:dst_fwuser}\))? hit-cnt %{INT:hit_count} %{CISCO_INTERVAL:interval} \[%{DATA:hashcode1}, %{DATA:hashcode2}\])~"},
    {"CISCOFW110002", R"~(%{CISCO_REASON:reason} for %{WORD:protocol} from %{DATA:src_interface}:%{IP:src_ip}/%{INT:src_port} to %{IP:dst_ip}/%{INT:dst_port})~"},
    {"CISCOFW302010", R"~(%{INT:connection_count} in use, %{INT:connection_count_max} most used)~"},
    {"CISCOFW302013_302014_302015_302016", R"~(%{CISCO_ACTION:action}(?: %{CISCO_DIRECTION:direction})? %{WORD:protocol} connection %{INT:connection_id} for %{DATA:src_interface}:%{IP:src_ip}/%{INT:src_port}(?: \(%{IP:src_xlated_ip}/%{INT:src_xlated_port}\))?(?:\(%{DATA:src_fwuser}\))? to %{DATA:dst_interface}:%{IP:dst_ip}/%{INT:dst_port}(?: \(%{IP:dst_xlated_ip}/%{INT:dst_xlated_port}\))?(?:\(%{DATA:dst_fwuser}\))?(?: duration %{TIME:duration} bytes %{INT:bytes})?(?: %{CISCO_REASON:reason})?(?: \(%{DATA:user}\))?)~"},
    {"CISCOFW302020_302021", R"~(%{CISCO_ACTION:action}(?: %{CISCO_DIRECTION:direction})? %{WORD:protocol} connection for faddr %{IP:dst_ip}/%{INT:icmp_seq_num}(?:\(%{DATA:fwuser}\))? gaddr %{IP:src_xlated_ip}/%{INT:icmp_code_xlated} laddr %{IP:src_ip}/%{INT:icmp_code}(?: \(%{DATA:user}\))?)~"},
    {"CISCOFW304001", R"~(%{IP:src_ip}(?: \(%{DATA:src_fwuser}\))? Accessed URL %{IP:dst_ip}:%{GREEDYDATA:dst_url})~"},
    {"CISCOFW305011", R"~(%{CISCO_ACTION:action} %{CISCO_XLATE_TYPE:xlate_type} %{WORD:protocol} translation from %{DATA:src_interface}:%{IP:src_ip}(?:/%{INT:src_port})?(?:\(%{DATA:src_fwuser}\))? to %{DATA:src_xlated_interface}:%{IP:src_xlated_ip}/%{NOTSPACE:src_xlated_port})~"},
    {"CISCOFW313001_313004_313008", R"~(%{CISCO_ACTION:action} %{WORD:protocol} type=%{INT:icmp_type}, code=%{INT:icmp_code} from %{IP:src_ip} on interface %{NOTSPACE:interface}(?: to %{IP:dst_ip})?)~"},
    {"CISCOFW313005", R"~(%{CISCO_REASON:reason} for %{WORD:protocol} error message: %{WORD:err_protocol} src %{DATA:err_src_interface}:%{IP:err_src_ip}(?:\(%{DATA:err_src_fwuser}\))? dst %{DATA:err_dst_interface}:%{IP:err_dst_ip}(?:\(%{DATA:err_dst_fwuser}\))? \(type %{INT:err_icmp_type}, code %{INT:err_icmp_code}\) on %{DATA:interface} interface\. +Original IP payload: %{WORD:orig_protocol} src %{IP:orig_src_ip}/%{INT:orig_src_port}(?:\(%{DATA:orig_src_fwuser}\))? dst %{IP:orig_dst_ip}/%{INT:orig_dst_port}(?:\(%{DATA:orig_dst_fwuser}\))?)~"},
    {"CISCOFW321001", R"~(Resource '%{WORD:resource_name}' limit of %{POSINT:resource_limit} reached for system)~"},
    {"CISCOFW402117", R"~(%{WORD:protocol}: Received a non-IPSec packet \(protocol= %{WORD:orig_protocol}\) from %{IP:src_ip} to %{IP:dst_ip})~"},
    {"CISCOFW402119", R"~(%{WORD:protocol}: Received an %{WORD:orig_protocol} packet \(SPI= %{DATA:spi}, sequence number= %{DATA:seq_num}\) from %{IP:src_ip} \(user= %{DATA:user}\) to %{IP:dst_ip} that failed anti-replay checking)~"},
    {"CISCOFW419001", R"~(%{CISCO_ACTION:action} %{WORD:protocol} packet from %{DATA:src_interface}:%{IP:src_ip}/%{INT:src_port} to %{DATA:dst_interface}:%{IP:dst_ip}/%{INT:dst_port}, reason: %{GREEDYDATA:reason})~"},
    {"CISCOFW419002", R"~(%{CISCO_REASON:reason} from %{DATA:src_interface}:%{IP:src_ip}/%{INT:src_port} to %{DATA:dst_interface}:%{IP:dst_ip}/%{INT:dst_port} with different initial sequence number)~"},
    {"CISCOFW500004", R"~(%{CISCO_REASON:reason} for protocol=%{WORD:protocol}, from %{IP:src_ip}/%{INT:src_port} to %{IP:dst_ip}/%{INT:dst_port})~"},
    {"CISCOFW602303_602304", R"~(%{WORD:protocol}: An %{CISCO_DIRECTION:direction} %{GREEDYDATA:tunnel_type} SA \(SPI= %{DATA:spi}\) between %{IP:src_ip} and %{IP:dst_ip} \(user= %{DATA:user}\) has been %{CISCO_ACTION:action})~"},
    {"CISCOFW710001_710002_710003_710005_710006", R"~(%{WORD:protocol} (?:request|access) %{CISCO_ACTION:action} from (?:%{NOTSPACE:src_interface}:)?%{IP:src_ip}/%{INT:src_port} to %{DATA:dst_interface}:%{IP:dst_ip}/%{INT:dst_port})~"},
    {"CISCOFW713172", R"~(Group = %{GREEDYDATA:group}, IP = %{IP:src_ip}, Automatic NAT Detection Status:\s+Remote end\s*%{DATA:is_remote_natted}\s*behind a NAT device\s+This\s+end\s*%{DATA:is_local_natted}\s*behind a NAT device)~"},
    {"CISCOFW733100", R"~(\[\s*%{DATA:drop_type}\s*\] drop %{DATA:drop_rate_id} exceeded\. Current burst rate is %{INT:drop_rate_current_burst} per second, max configured rate is %{INT:drop_rate_max_burst}; Current average rate is %{INT:drop_rate_current_avg} per second, max configured rate is %{INT:drop_rate_max_avg}; Cumulative total count is %{INT:drop_total_count})~"},

    // ---- Bro / Zeek (tab-separated logs) --------------------------------
    {"BRO_HTTP", R"~(%{NUMBER:ts}\t%{NOTSPACE:uid}\t%{IP:orig_h}\t%{INT:orig_p}\t%{IP:resp_h}\t%{INT:resp_p}\t%{INT:trans_depth}\t(?<method>[^\t]*)\t(?<domain>[^\t]*)\t(?<uri>[^\t]*)\t(?<referrer>[^\t]*)\t(?<user_agent>[^\t]*)\t%{NUMBER:request_body_len}\t%{NUMBER:response_body_len}\t(?<status_code>[^\t]*)\t(?<status_msg>[^\t]*)\t(?<info_code>[^\t]*)\t(?<info_msg>[^\t]*)\t(?<filename>[^\t]*)\t(?<bro_tags>[^\t]*)\t(?<username>[^\t]*)\t(?<password>[^\t]*)\t(?<proxied>[^\t]*)\t(?<orig_fuids>[^\t]*)\t(?<orig_mime_types>[^\t]*)\t(?<resp_fuids>[^\t]*)\t(?<resp_mime_types>[^\t]*))~"},
    {"BRO_DNS", R"~(%{NUMBER:ts}\t%{NOTSPACE:uid}\t%{IP:orig_h}\t%{INT:orig_p}\t%{IP:resp_h}\t%{INT:resp_p}\t%{WORD:proto}\t%{INT:trans_id}\t(?<query>[^\t]*)\t(?<qclass>[^\t]*)\t(?<qclass_name>[^\t]*)\t(?<qtype>[^\t]*)\t(?<qtype_name>[^\t]*)\t(?<rcode>[^\t]*)\t(?<rcode_name>[^\t]*)\t(?<AA>[^\t]*)\t(?<TC>[^\t]*)\t(?<RD>[^\t]*)\t(?<RA>[^\t]*)\t(?<Z>[^\t]*)\t(?<answers>[^\t]*)\t(?<TTLs>[^\t]*)\t(?<rejected>[^\t]*))~"},
    {"BRO_CONN", R"~(%{NUMBER:ts}\t%{NOTSPACE:uid}\t%{IP:orig_h}\t%{INT:orig_p}\t%{IP:resp_h}\t%{INT:resp_p}\t%{WORD:proto}\t(?<service>[^\t]*)\t%{NUMBER:duration}\t%{NUMBER:orig_bytes}\t%{NUMBER:resp_bytes}\t(?<conn_state>[^\t]*)\t(?<local_orig>[^\t]*)\t(?<missed_bytes>[^\t]*)\t(?<history>[^\t]*)\t(?<orig_pkts>[^\t]*)\t(?<orig_ip_bytes>[^\t]*)\t(?<resp_pkts>[^\t]*)\t(?<resp_ip_bytes>[^\t]*)\t(?<tunnel_parents>[^\t]*))~"},
    {"BRO_FILES", R"~(%{NUMBER:ts}\t%{NOTSPACE:fuid}\t(?<tx_hosts>[^\t]*)\t(?<rx_hosts>[^\t]*)\t(?<conn_uids>[^\t]*)\t(?<source>[^\t]*)\t(?<depth>[^\t]*)\t(?<analyzers>[^\t]*)\t(?<mime_type>[^\t]*)\t(?<filename>[^\t]*)\t(?<duration>[^\t]*)\t(?<local_orig>[^\t]*)\t(?<is_orig>[^\t]*)\t(?<seen_bytes>[^\t]*)\t(?<total_bytes>[^\t]*)\t(?<missing_bytes>[^\t]*)\t(?<overflow_bytes>[^\t]*)\t(?<timedout>[^\t]*)\t(?<parent_fuid>[^\t]*)\t(?<md5>[^\t]*)\t(?<sha1>[^\t]*)\t(?<sha256>[^\t]*)\t(?<extracted>[^\t]*))~"},

    // ---- BIND -----------------------------------------------------------
    {"BIND9_TIMESTAMP", R"~(%{MONTHDAY}-%{MONTH}-%{YEAR} %{TIME})~"},
    {"BIND9", R"~(%{BIND9_TIMESTAMP:timestamp} queries: %{LOGLEVEL:loglevel}: client(?: @0x[0-9A-Fa-f]+)? %{IP:clientip}#%{POSINT:clientport}(?: \(%{DATA:query}\))?: query: %{NOTSPACE:query_name} %{WORD:query_class} %{NOTSPACE:querytype} %{NOTSPACE:query_flags} \(%{IP:dns}\))~"},

    // ---- Exim -----------------------------------------------------------
    {"EXIM_MSGID", R"~([0-9A-Za-z]{6}-[0-9A-Za-z]{6}-[0-9A-Za-z]{2})~"},
    {"EXIM_FLAGS", R"~((?:<=|=>|->|\*>|\*\*|==|<>|>>))~"},
    {"EXIM_DATE", R"~(%{YEAR:exim_year}-%{MONTHNUM:exim_month}-%{MONTHDAY:exim_day} %{TIME:exim_time})~"},
    {"EXIM_PID", R"~(\[%{POSINT}\])~"},
    {"EXIM_QT", R"~((?:[0-9]+y)?(?:[0-9]+w)?(?:[0-9]+d)?(?:[0-9]+h)?(?:[0-9]+m)?(?:[0-9]+s)?)~"},
    {"EXIM_EXCLUDE_TERMS", R"~((?:Message is frozen|(?:Start|End) queue run| Warning: | retry time not reached | no (?:IP address|host name) found for (?:IP address|host) | unexpected disconnection while reading SMTP command | no immediate delivery: |another process is handling this message))~"},
    {"EXIM_REMOTE_HOST", R"~((?:H=(?:%{NOTSPACE:remote_hostname} )?(?:\(%{NOTSPACE:remote_heloname}\) )?\[%{IP:remote_host}\](?::%{POSINT:remote_port})?))~"},
    {"EXIM_INTERFACE", R"~((?:I=\[%{IP:exim_interface}\](?::%{NUMBER:exim_interface_port})))~"},
    {"EXIM_PROTOCOL", R"~((?:P=%{NOTSPACE:protocol}))~"},
    {"EXIM_MSG_SIZE", R"~((?:S=%{NUMBER:exim_msg_size}))~"},
    {"EXIM_HEADER_ID", R"~((?:id=%{NOTSPACE:exim_header_id}))~"},
    {"EXIM_SUBJECT", R"~((?:T=%{QS:exim_subject}))~"},

    // ---- Bacula ---------------------------------------------------------
    // The line patterns below capture through named groups written directly,
    // not %{NAME:field}: BACULA_LOGLINE joins them as alternatives, and
    // a field captured with %{NAME:field} in several alternatives would be
    // renamed field[1], field[2], ... A group name may repeat; the
    // alternative that matched supplies the value.
    {"BACULA_TIMESTAMP", R"~(%{MONTHDAY}-%{MONTH} %{HOUR}:%{MINUTE})~"},
    {"BACULA_HOST", R"~([a-zA-Z0-9-]+)~"},
    {"BACULA_VOLUME", R"~(%{USER})~"},
    {"BACULA_DEVICE", R"~(%{USER})~"},
    {"BACULA_DEVICEPATH", R"~(%{UNIXPATH})~"},
    {"BACULA_CAPACITY", R"~([0-9]{1,3}(?:,[0-9]{3})*)~"},
    {"BACULA_VERSION", R"~(%{USER})~"},
    {"BACULA_JOB", R"~(%{USER})~"},
    {"BACULA_LOG_MAX_CAPACITY", R"~(User defined maximum volume capacity (?<capacity>%{BACULA_CAPACITY}) exceeded on device "(?<device>%{BACULA_DEVICE})" \((?<devicepath>%{BACULA_DEVICEPATH})\))~"},
    {"BACULA_LOG_END_VOLUME", R"~(End of medium on Volume "(?<volume>%{BACULA_VOLUME})" Bytes=(?<capacity>%{BACULA_CAPACITY}) Blocks=%{BACULA_CAPACITY} at %{MONTHDAY}-%{MONTH}-%{YEAR} %{HOUR}:%{MINUTE}\.)~"},
    {"BACULA_LOG_NEW_VOLUME", R"~(Created new Volume "(?<volume>%{BACULA_VOLUME})" in catalog\.)~"},
    {"BACULA_LOG_NEW_LABEL", R"~(Labeled new Volume "(?<volume>%{BACULA_VOLUME})" on device "(?<device>%{BACULA_DEVICE})" \(%{BACULA_DEVICEPATH}\)\.)~"},
    {"BACULA_LOG_WROTE_LABEL", R"~(Wrote label to prelabeled Volume "(?<volume>%{BACULA_VOLUME})" on device "%{BACULA_DEVICE}" \(%{BACULA_DEVICEPATH}\))~"},
    {"BACULA_LOG_NEW_MOUNT", R"~(New volume "(?<volume>%{BACULA_VOLUME})" mounted on device "(?<device>%{BACULA_DEVICE})" \(%{BACULA_DEVICEPATH}\) at %{MONTHDAY}-%{MONTH}-%{YEAR} %{HOUR}:%{MINUTE}\.)~"},
    {"BACULA_LOG_NOOPEN", R"~(\s*Cannot open %{DATA}: ERR=(?<berror>%{GREEDYDATA}))~"},
    {"BACULA_LOG_NOOPENDIR", R"~(\s*Could not open directory %{DATA}: ERR=(?<berror>%{GREEDYDATA}))~"},
    {"BACULA_LOG_NOSTAT", R"~(\s*Could not stat %{DATA}: ERR=(?<berror>%{GREEDYDATA}))~"},
    {"BACULA_LOG_NOJOBS", R"~(There are no more Jobs associated with Volume "(?<volume>%{BACULA_VOLUME})"\. Marking it purged\.)~"},
    {"BACULA_LOG_ALL_RECORDS_PRUNED", R"~(All records pruned from Volume "(?<volume>%{BACULA_VOLUME})"; marking it "Purged")~"},
    {"BACULA_LOG_BEGIN_PRUNE_JOBS", R"~(Begin pruning Jobs older than %{INT} months? %{INT} days? \.)~"},
    {"BACULA_LOG_BEGIN_PRUNE_FILES", R"~(Begin pruning Files\.)~"},
    {"BACULA_LOG_PRUNED_JOBS", R"~(Pruned %{INT} Jobs? for client (?<client>%{BACULA_HOST}) from catalog\.)~"},
    {"BACULA_LOG_PRUNED_FILES", R"~(Pruned Files from %{INT} Jobs? for client (?<client>%{BACULA_HOST}) from catalog\.)~"},
    {"BACULA_LOG_ENDPRUNE", R"~(End auto prune\.)~"},
    {"BACULA_LOG_STARTJOB", R"~(Start Backup JobId %{INT}, Job=(?<job>%{BACULA_JOB}))~"},
    {"BACULA_LOG_STARTRESTORE", R"~(Start Restore Job (?<job>%{BACULA_JOB}))~"},
    {"BACULA_LOG_USEDEVICE", R"~(Using Device "(?<device>%{BACULA_DEVICE})")~"},
    {"BACULA_LOG_DIFF_FS", R"~(\s*%{UNIXPATH} is a different filesystem\. Will not descend from %{UNIXPATH} into it\.)~"},
    {"BACULA_LOG_JOBEND", R"~(Job write elapsed time = (?<elapsed>%{DATA}), Transfer rate = %{NUMBER} (?:K|M|G)? ?Bytes/second)~"},
    {"BACULA_LOG_NOPRUNE_JOBS", R"~(No Jobs found to prune\.)~"},
    {"BACULA_LOG_NOPRUNE_FILES", R"~(No Files found to prune\.)~"},
    {"BACULA_LOG_VOLUME_PREVWRITTEN", R"~(Volume "(?<volume>%{BACULA_VOLUME})" previously written, moving to end of data\.)~"},
    {"BACULA_LOG_READYAPPEND", R"~(Ready to append to end of Volume "(?<volume>%{BACULA_VOLUME})" size=%{INT})~"},
    {"BACULA_LOG_CANCELLING", R"~(Cancelling duplicate JobId=%{INT}\.)~"},
    {"BACULA_LOG_MARKCANCEL", R"~(JobId %{INT}, Job (?<job>%{BACULA_JOB}) marked to be canceled\.)~"},
    {"BACULA_LOG_CLIENT_RBJ", R"~(shell command: run ClientRunBeforeJob "(?<runjob>%{GREEDYDATA})")~"},
    {"BACULA_LOG_VSS", R"~((?:Generate )?VSS (?:Writer)?)~"},
    {"BACULA_LOG_MAXSTART", R"~(Fatal error: Job canceled because max start delay time exceeded\.)~"},
    {"BACULA_LOG_DUPLICATE", R"~(Fatal error: JobId (?<duplicate>%{INT}) already running\. Duplicate job not allowed\.)~"},
    {"BACULA_LOG_NOJOBSTAT", R"~(Fatal error: No Job status returned from FD\.)~"},
    {"BACULA_LOG_FATAL_CONN", R"~(Fatal error: bsock\.c:[0-9]+ Unable to connect to (?:Client: (?<client>%{BACULA_HOST})|Storage daemon) on %{HOSTNAME}:%{POSINT}\. ERR=(?<berror>%{GREEDYDATA}))~"},
    {"BACULA_LOG_NO_CONNECT", R"~(Warning: bsock\.c:[0-9]+ Could not connect to (?:Client: (?<client>%{BACULA_HOST})|Storage daemon) on %{HOSTNAME}:%{POSINT}\. ERR=(?<berror>%{GREEDYDATA}))~"},
    {"BACULA_LOG_NO_AUTH", R"~(Fatal error: Unable to authenticate with File daemon at %{HOSTNAME}\. Possible causes:)~"},
    {"BACULA_LOG_NOSUIT", R"~(No prior or suitable Full backup found in catalog for the current FileSet\.)~"},
    {"BACULA_LOG_NOPRIOR", R"~(No prior Full backup Job record found\.)~"},
    {"BACULA_LOG_JOB", R"~((?:Error: )?Bacula %{BACULA_HOST} %{BACULA_VERSION} \(%{BACULA_VERSION}\):)~"},
    {"BACULA_LOGLINE", R"~(%{BACULA_TIMESTAMP:bts} %{BACULA_HOST:hostname} JobId %{INT:jobid}: (?:%{BACULA_LOG_MAX_CAPACITY}|%{BACULA_LOG_END_VOLUME}|%{BACULA_LOG_NEW_VOLUME}|%{BACULA_LOG_NEW_LABEL}|%{BACULA_LOG_WROTE_LABEL}|%{BACULA_LOG_NEW_MOUNT}|%{BACULA_LOG_NOOPEN}|%{BACULA_LOG_NOOPENDIR}|%{BACULA_LOG_NOSTAT}|%{BACULA_LOG_NOJOBS}|%{BACULA_LOG_ALL_RECORDS_PRUNED}|%{BACULA_LOG_BEGIN_PRUNE_JOBS}|%{BACULA_LOG_BEGIN_PRUNE_FILES}|%{BACULA_LOG_PRUNED_JOBS}|%{BACULA_LOG_PRUNED_FILES}|%{BACULA_LOG_ENDPRUNE}|%{BACULA_LOG_STARTJOB}|%{BACULA_LOG_STARTRESTORE}|%{BACULA_LOG_USEDEVICE}|%{BACULA_LOG_DIFF_FS}|%{BACULA_LOG_JOBEND}|%{BACULA_LOG_NOPRUNE_JOBS}|%{BACULA_LOG_NOPRUNE_FILES}|%{BACULA_LOG_VOLUME_PREVWRITTEN}|%{BACULA_LOG_READYAPPEND}|%{BACULA_LOG_CANCELLING}|%{BACULA_LOG_MARKCANCEL}|%{BACULA_LOG_CLIENT_RBJ}|%{BACULA_LOG_VSS}|%{BACULA_LOG_MAXSTART}|%{BACULA_LOG_DUPLICATE}|%{BACULA_LOG_NOJOBSTAT}|%{BACULA_LOG_FATAL_CONN}|%{BACULA_LOG_NO_CONNECT}|%{BACULA_LOG_NO_AUTH}|%{BACULA_LOG_NOSUIT}|%{BACULA_LOG_JOB}|%{BACULA_LOG_NOPRIOR}))~"},

    // ---- Nagios ---------------------------------------------------------
    // The line patterns below capture through named groups written directly,
    // not %{NAME:field}: NAGIOSLOGLINE joins them as alternatives, and
    // a field captured with %{NAME:field} in several alternatives would be
    // renamed field[1], field[2], ... A group name may repeat; the
    // alternative that matched supplies the value.
    {"NAGIOSTIME", R"~(\[%{NUMBER:nagios_epoch}\])~"},
    {"NAGIOS_TYPE_CURRENT_SERVICE_STATE", R"~(CURRENT SERVICE STATE)~"},
    {"NAGIOS_TYPE_CURRENT_HOST_STATE", R"~(CURRENT HOST STATE)~"},
    {"NAGIOS_TYPE_SERVICE_NOTIFICATION", R"~(SERVICE NOTIFICATION)~"},
    {"NAGIOS_TYPE_HOST_NOTIFICATION", R"~(HOST NOTIFICATION)~"},
    {"NAGIOS_TYPE_SERVICE_ALERT", R"~(SERVICE ALERT)~"},
    {"NAGIOS_TYPE_HOST_ALERT", R"~(HOST ALERT)~"},
    {"NAGIOS_TYPE_SERVICE_FLAPPING_ALERT", R"~(SERVICE FLAPPING ALERT)~"},
    {"NAGIOS_TYPE_HOST_FLAPPING_ALERT", R"~(HOST FLAPPING ALERT)~"},
    {"NAGIOS_TYPE_SERVICE_DOWNTIME_ALERT", R"~(SERVICE DOWNTIME ALERT)~"},
    {"NAGIOS_TYPE_HOST_DOWNTIME_ALERT", R"~(HOST DOWNTIME ALERT)~"},
    {"NAGIOS_TYPE_PASSIVE_SERVICE_CHECK", R"~(PASSIVE SERVICE CHECK)~"},
    {"NAGIOS_TYPE_PASSIVE_HOST_CHECK", R"~(PASSIVE HOST CHECK)~"},
    {"NAGIOS_TYPE_SERVICE_EVENT_HANDLER", R"~(SERVICE EVENT HANDLER)~"},
    {"NAGIOS_TYPE_HOST_EVENT_HANDLER", R"~(HOST EVENT HANDLER)~"},
    {"NAGIOS_TYPE_EXTERNAL_COMMAND", R"~(EXTERNAL COMMAND)~"},
    {"NAGIOS_TYPE_TIMEPERIOD_TRANSITION", R"~(TIMEPERIOD TRANSITION)~"},
    {"NAGIOS_EC_DISABLE_SVC_CHECK", R"~(DISABLE_SVC_CHECK)~"},
    {"NAGIOS_EC_ENABLE_SVC_CHECK", R"~(ENABLE_SVC_CHECK)~"},
    {"NAGIOS_EC_DISABLE_HOST_CHECK", R"~(DISABLE_HOST_CHECK)~"},
    {"NAGIOS_EC_ENABLE_HOST_CHECK", R"~(ENABLE_HOST_CHECK)~"},
    {"NAGIOS_EC_PROCESS_SERVICE_CHECK_RESULT", R"~(PROCESS_SERVICE_CHECK_RESULT)~"},
    {"NAGIOS_EC_PROCESS_HOST_CHECK_RESULT", R"~(PROCESS_HOST_CHECK_RESULT)~"},
    {"NAGIOS_EC_SCHEDULE_SERVICE_DOWNTIME", R"~(SCHEDULE_SVC_DOWNTIME)~"},
    {"NAGIOS_EC_SCHEDULE_HOST_DOWNTIME", R"~(SCHEDULE_HOST_DOWNTIME)~"},
    {"NAGIOS_EC_DISABLE_HOST_SVC_NOTIFICATIONS", R"~(DISABLE_HOST_SVC_NOTIFICATIONS)~"},
    {"NAGIOS_EC_ENABLE_HOST_SVC_NOTIFICATIONS", R"~(ENABLE_HOST_SVC_NOTIFICATIONS)~"},
    {"NAGIOS_EC_DISABLE_HOST_NOTIFICATIONS", R"~(DISABLE_HOST_NOTIFICATIONS)~"},
    {"NAGIOS_EC_ENABLE_HOST_NOTIFICATIONS", R"~(ENABLE_HOST_NOTIFICATIONS)~"},
    {"NAGIOS_EC_DISABLE_SVC_NOTIFICATIONS", R"~(DISABLE_SVC_NOTIFICATIONS)~"},
    {"NAGIOS_EC_ENABLE_SVC_NOTIFICATIONS", R"~(ENABLE_SVC_NOTIFICATIONS)~"},
    {"NAGIOS_WARNING", R"~(Warning:%{SPACE}(?<nagios_message>%{GREEDYDATA}))~"},
    {"NAGIOS_CURRENT_SERVICE_STATE", R"~((?<nagios_type>%{NAGIOS_TYPE_CURRENT_SERVICE_STATE}): (?<nagios_hostname>%{DATA});(?<nagios_service>%{DATA});(?<nagios_state>%{DATA});(?<nagios_statetype>%{DATA});(?<nagios_statecode>%{DATA});(?<nagios_message>%{GREEDYDATA}))~"},
    {"NAGIOS_CURRENT_HOST_STATE", R"~((?<nagios_type>%{NAGIOS_TYPE_CURRENT_HOST_STATE}): (?<nagios_hostname>%{DATA});(?<nagios_state>%{DATA});(?<nagios_statetype>%{DATA});(?<nagios_statecode>%{DATA});(?<nagios_message>%{GREEDYDATA}))~"},
    {"NAGIOS_SERVICE_NOTIFICATION", R"~((?<nagios_type>%{NAGIOS_TYPE_SERVICE_NOTIFICATION}): (?<nagios_notifyname>%{DATA});(?<nagios_hostname>%{DATA});(?<nagios_service>%{DATA});(?<nagios_state>%{DATA});(?<nagios_contact>%{DATA});(?<nagios_message>%{GREEDYDATA}))~"},
    {"NAGIOS_HOST_NOTIFICATION", R"~((?<nagios_type>%{NAGIOS_TYPE_HOST_NOTIFICATION}): (?<nagios_notifyname>%{DATA});(?<nagios_hostname>%{DATA});(?<nagios_state>%{DATA});(?<nagios_contact>%{DATA});(?<nagios_message>%{GREEDYDATA}))~"},
    {"NAGIOS_SERVICE_ALERT", R"~((?<nagios_type>%{NAGIOS_TYPE_SERVICE_ALERT}): (?<nagios_hostname>%{DATA});(?<nagios_service>%{DATA});(?<nagios_state>%{DATA});(?<nagios_statelevel>%{DATA});(?<nagios_attempt>%{NUMBER});(?<nagios_message>%{GREEDYDATA}))~"},
    {"NAGIOS_HOST_ALERT", R"~((?<nagios_type>%{NAGIOS_TYPE_HOST_ALERT}): (?<nagios_hostname>%{DATA});(?<nagios_state>%{DATA});(?<nagios_statelevel>%{DATA});(?<nagios_attempt>%{NUMBER});(?<nagios_message>%{GREEDYDATA}))~"},
    {"NAGIOS_SERVICE_FLAPPING_ALERT", R"~((?<nagios_type>%{NAGIOS_TYPE_SERVICE_FLAPPING_ALERT}): (?<nagios_hostname>%{DATA});(?<nagios_service>%{DATA});(?<nagios_state>%{DATA});(?<nagios_message>%{GREEDYDATA}))~"},
    {"NAGIOS_HOST_FLAPPING_ALERT", R"~((?<nagios_type>%{NAGIOS_TYPE_HOST_FLAPPING_ALERT}): (?<nagios_hostname>%{DATA});(?<nagios_state>%{DATA});(?<nagios_message>%{GREEDYDATA}))~"},
    {"NAGIOS_SERVICE_DOWNTIME_ALERT", R"~((?<nagios_type>%{NAGIOS_TYPE_SERVICE_DOWNTIME_ALERT}): (?<nagios_hostname>%{DATA});(?<nagios_service>%{DATA});(?<nagios_state>%{DATA});(?<nagios_comment>%{GREEDYDATA}))~"},
    {"NAGIOS_HOST_DOWNTIME_ALERT", R"~((?<nagios_type>%{NAGIOS_TYPE_HOST_DOWNTIME_ALERT}): (?<nagios_hostname>%{DATA});(?<nagios_state>%{DATA});(?<nagios_comment>%{GREEDYDATA}))~"},
    {"NAGIOS_PASSIVE_SERVICE_CHECK", R"~((?<nagios_type>%{NAGIOS_TYPE_PASSIVE_SERVICE_CHECK}): (?<nagios_hostname>%{DATA});(?<nagios_service>%{DATA});(?<nagios_state>%{DATA});(?<nagios_comment>%{GREEDYDATA}))~"},
    {"NAGIOS_PASSIVE_HOST_CHECK", R"~((?<nagios_type>%{NAGIOS_TYPE_PASSIVE_HOST_CHECK}): (?<nagios_hostname>%{DATA});(?<nagios_state>%{DATA});(?<nagios_comment>%{GREEDYDATA}))~"},
    {"NAGIOS_SERVICE_EVENT_HANDLER", R"~((?<nagios_type>%{NAGIOS_TYPE_SERVICE_EVENT_HANDLER}): (?<nagios_hostname>%{DATA});(?<nagios_service>%{DATA});(?<nagios_state>%{DATA});(?<nagios_statelevel>%{DATA});(?<nagios_event_handler_name>%{GREEDYDATA}))~"},
    {"NAGIOS_HOST_EVENT_HANDLER", R"~((?<nagios_type>%{NAGIOS_TYPE_HOST_EVENT_HANDLER}): (?<nagios_hostname>%{DATA});(?<nagios_state>%{DATA});(?<nagios_statelevel>%{DATA});(?<nagios_event_handler_name>%{GREEDYDATA}))~"},
    {"NAGIOS_TIMEPERIOD_TRANSITION", R"~((?<nagios_type>%{NAGIOS_TYPE_TIMEPERIOD_TRANSITION}): (?<nagios_service>%{DATA});(?<nagios_unknown1>%{DATA});(?<nagios_unknown2>%{GREEDYDATA}))~"},
    {"NAGIOS_EC_LINE_DISABLE_SVC_CHECK", R"~((?<nagios_type>%{NAGIOS_TYPE_EXTERNAL_COMMAND}): (?<nagios_command>%{NAGIOS_EC_DISABLE_SVC_CHECK});(?<nagios_hostname>%{DATA});(?<nagios_service>%{GREEDYDATA}))~"},
    {"NAGIOS_EC_LINE_DISABLE_HOST_CHECK", R"~((?<nagios_type>%{NAGIOS_TYPE_EXTERNAL_COMMAND}): (?<nagios_command>%{NAGIOS_EC_DISABLE_HOST_CHECK});(?<nagios_hostname>%{GREEDYDATA}))~"},
    {"NAGIOS_EC_LINE_ENABLE_SVC_CHECK", R"~((?<nagios_type>%{NAGIOS_TYPE_EXTERNAL_COMMAND}): (?<nagios_command>%{NAGIOS_EC_ENABLE_SVC_CHECK});(?<nagios_hostname>%{DATA});(?<nagios_service>%{GREEDYDATA}))~"},
    {"NAGIOS_EC_LINE_ENABLE_HOST_CHECK", R"~((?<nagios_type>%{NAGIOS_TYPE_EXTERNAL_COMMAND}): (?<nagios_command>%{NAGIOS_EC_ENABLE_HOST_CHECK});(?<nagios_hostname>%{GREEDYDATA}))~"},
    {"NAGIOS_EC_LINE_PROCESS_HOST_CHECK_RESULT", R"~((?<nagios_type>%{NAGIOS_TYPE_EXTERNAL_COMMAND}): (?<nagios_command>%{NAGIOS_EC_PROCESS_HOST_CHECK_RESULT});(?<nagios_hostname>%{DATA});(?<nagios_state>%{DATA});(?<nagios_check_result>%{GREEDYDATA}))~"},
    {"NAGIOS_EC_LINE_PROCESS_SERVICE_CHECK_RESULT", R"~((?<nagios_type>%{NAGIOS_TYPE_EXTERNAL_COMMAND}): (?<nagios_command>%{NAGIOS_EC_PROCESS_SERVICE_CHECK_RESULT});(?<nagios_hostname>%{DATA});(?<nagios_service>%{DATA});(?<nagios_state>%{DATA});(?<nagios_check_result>%{GREEDYDATA}))~"},
    {"NAGIOS_EC_LINE_DISABLE_HOST_SVC_NOTIFICATIONS", R"~((?<nagios_type>%{NAGIOS_TYPE_EXTERNAL_COMMAND}): (?<nagios_command>%{NAGIOS_EC_DISABLE_HOST_SVC_NOTIFICATIONS});(?<nagios_hostname>%{GREEDYDATA}))~"},
    {"NAGIOS_EC_LINE_DISABLE_HOST_NOTIFICATIONS", R"~((?<nagios_type>%{NAGIOS_TYPE_EXTERNAL_COMMAND}): (?<nagios_command>%{NAGIOS_EC_DISABLE_HOST_NOTIFICATIONS});(?<nagios_hostname>%{GREEDYDATA}))~"},
    {"NAGIOS_EC_LINE_DISABLE_SVC_NOTIFICATIONS", R"~((?<nagios_type>%{NAGIOS_TYPE_EXTERNAL_COMMAND}): (?<nagios_command>%{NAGIOS_EC_DISABLE_SVC_NOTIFICATIONS});(?<nagios_hostname>%{DATA});(?<nagios_service>%{GREEDYDATA}))~"},
    {"NAGIOS_EC_LINE_ENABLE_HOST_SVC_NOTIFICATIONS", R"~((?<nagios_type>%{NAGIOS_TYPE_EXTERNAL_COMMAND}): (?<nagios_command>%{NAGIOS_EC_ENABLE_HOST_SVC_NOTIFICATIONS});(?<nagios_hostname>%{GREEDYDATA}))~"},
    {"NAGIOS_EC_LINE_ENABLE_HOST_NOTIFICATIONS", R"~((?<nagios_type>%{NAGIOS_TYPE_EXTERNAL_COMMAND}): (?<nagios_command>%{NAGIOS_EC_ENABLE_HOST_NOTIFICATIONS});(?<nagios_hostname>%{GREEDYDATA}))~"},
    {"NAGIOS_EC_LINE_ENABLE_SVC_NOTIFICATIONS", R"~((?<nagios_type>%{NAGIOS_TYPE_EXTERNAL_COMMAND}): (?<nagios_command>%{NAGIOS_EC_ENABLE_SVC_NOTIFICATIONS});(?<nagios_hostname>%{DATA});(?<nagios_service>%{GREEDYDATA}))~"},
    {"NAGIOS_EC_LINE_SCHEDULE_HOST_DOWNTIME", R"~((?<nagios_type>%{NAGIOS_TYPE_EXTERNAL_COMMAND}): (?<nagios_command>%{NAGIOS_EC_SCHEDULE_HOST_DOWNTIME});(?<nagios_hostname>%{DATA});(?<nagios_start_time>%{NUMBER});(?<nagios_end_time>%{NUMBER});(?<nagios_fixed>%{NUMBER});(?<nagios_trigger_id>%{NUMBER});(?<nagios_duration>%{NUMBER});(?<author>%{DATA});(?<comment>%{GREEDYDATA}))~"},
    {"NAGIOSLOGLINE", R"~(%{NAGIOSTIME} (?:%{NAGIOS_WARNING}|%{NAGIOS_CURRENT_SERVICE_STATE}|%{NAGIOS_CURRENT_HOST_STATE}|%{NAGIOS_SERVICE_NOTIFICATION}|%{NAGIOS_HOST_NOTIFICATION}|%{NAGIOS_SERVICE_ALERT}|%{NAGIOS_HOST_ALERT}|%{NAGIOS_SERVICE_FLAPPING_ALERT}|%{NAGIOS_HOST_FLAPPING_ALERT}|%{NAGIOS_SERVICE_DOWNTIME_ALERT}|%{NAGIOS_HOST_DOWNTIME_ALERT}|%{NAGIOS_PASSIVE_SERVICE_CHECK}|%{NAGIOS_PASSIVE_HOST_CHECK}|%{NAGIOS_SERVICE_EVENT_HANDLER}|%{NAGIOS_HOST_EVENT_HANDLER}|%{NAGIOS_TIMEPERIOD_TRANSITION}|%{NAGIOS_EC_LINE_DISABLE_SVC_CHECK}|%{NAGIOS_EC_LINE_ENABLE_SVC_CHECK}|%{NAGIOS_EC_LINE_DISABLE_HOST_CHECK}|%{NAGIOS_EC_LINE_ENABLE_HOST_CHECK}|%{NAGIOS_EC_LINE_PROCESS_HOST_CHECK_RESULT}|%{NAGIOS_EC_LINE_PROCESS_SERVICE_CHECK_RESULT}|%{NAGIOS_EC_LINE_SCHEDULE_HOST_DOWNTIME}|%{NAGIOS_EC_LINE_DISABLE_HOST_SVC_NOTIFICATIONS}|%{NAGIOS_EC_LINE_ENABLE_HOST_SVC_NOTIFICATIONS}|%{NAGIOS_EC_LINE_DISABLE_HOST_NOTIFICATIONS}|%{NAGIOS_EC_LINE_ENABLE_HOST_NOTIFICATIONS}|%{NAGIOS_EC_LINE_DISABLE_SVC_NOTIFICATIONS}|%{NAGIOS_EC_LINE_ENABLE_SVC_NOTIFICATIONS}))~"},
};
// clang-format on

}  // namespace

// Returns the whole pattern set as name and definition pairs in ascending order of name, so a
// caller can binary search it by name, whatever order the rows above are written in. Nothing is
// expanded or compiled here: a definition such as "%{USERNAME}" for USER comes back as that
// literal text, and resolving the reference is left to whoever reads the table. The span owns
// nothing. It points into a function-local static, so it stays valid between calls and must not be
// used once static objects have been destroyed at program exit.
std::span<const std::pair<std::string_view, std::string_view>> default_pattern_table() {
  // The sort runs once, on the first call, and later calls reuse the result. Initialisation of a
  // local static is thread-safe, so concurrent first callers wait for one of them to finish and
  // then see the same complete table. If the allocation inside the lambda throws, the static stays
  // uninitialised and the next call tries again. The vector is const because callers hold spans
  // into its buffer: adding or removing rows after this point could reallocate or shift the
  // elements under them.
  static const std::vector<Row> sorted = [] {
    // kRows is constexpr and can't be reordered in place, so the sort works on a copy. The copy is
    // cheap: each element is just two string_views, and the characters stay in the string
    // literals, which live for the whole program. That is also why the views remain valid after
    // this local vector is gone. The size follows from the array bounds, so a row added to kRows
    // is picked up without changing any count here.
    std::vector<Row> rows(std::begin(kRows), std::end(kRows));
    // Orders by name alone, comparing character codes and not alphabetically in a dictionary
    // sense: digits come before capitals, capitals before the underscore, and a name comes before
    // any longer name that starts with it. So IPTABLES is followed by IPTABLES4_FRAG and later by
    // IPTABLES_TCP_FLAGS, since '4' is 0x34 and '_' is 0x5F. A binary search over the result has
    // to use this same comparison. The definition takes no part, and std::sort is not stable, so
    // two rows with the same name would land in an unspecified order; keep names unique.
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.first < b.first; });
    // The local vector is moved or constructed directly into the static, so the rows are not
    // copied a second time.
    return rows;
  }();
  // Converts the vector to a read-only span over its elements, which is a pointer and a length
  // with no copy of the rows. This works because Row is an alias for exactly the pair type named
  // in the return type. It also depends on the vector being static: with an automatic variable the
  // span would dangle as soon as the function returned.
  return sorted;
}

}  // namespace brindlex::grok::detail
