// The grok names every editor can use without defining them: what each
// matches, an example, and its definition as shown to the user (parsing uses
// the back end's own set, never this column). The category order decides how
// names are sorted wherever they are listed by category.

export interface GrokReference {
  name: string;
  description: string;
  example: string;
  pattern: string;
  category: string;
}

const table: GrokReference[] = [];

function group(category: string, rows: [name: string, description: string, example: string, pattern: string][]): void {
  for (const [name, description, example, pattern] of rows) table.push({ name, description, example, pattern, category });
}

group('General', [
  ['GREEDYDATA', 'Match any characters (greedy)', 'anything here 123!', '.*'],
  ['DATA', 'Match any characters, as few as possible', 'user=alice', '.*?'],
  ['WORD', 'A single word (letters, digits, underscore)', 'hello_world', '\\b\\w+\\b'],
  ['NOTSPACE', 'Any run of characters without blanks', '/var/log/app.log', '\\S+'],
  ['SPACE', 'Zero or more blanks', '   ', '\\s*'],
  ['QUOTEDSTRING', 'Text in double, single or back quotes', '"GET /index.html"', '(?>(?<!\\\\)(?:"(?:\\\\.|[^\\\\"])*"|\'(?:\\\\.|[^\\\\\'])*\'|`(?:\\\\.|[^\\\\`])*`))'],
  ['QS', 'Alias for QUOTEDSTRING', "'single quoted'", '%{QUOTEDSTRING}']
]);

group('Log Levels', [
  [
    'LOGLEVEL',
    'Log level (INFO, WARN, ERROR, etc.)',
    'ERROR',
    '(?:[Aa]lert|ALERT|[Tt]race|TRACE|[Dd]ebug|DEBUG|[Nn]otice|NOTICE|[Ii]nfo?(?:rmation)?|INFO?(?:RMATION)?|[Ww]arn?(?:ing)?|WARN?(?:ING)?|[Ee]rr?(?:or)?|ERR?(?:OR)?|[Cc]rit?(?:ical)?|CRIT?(?:ICAL)?|[Ff]atal|FATAL|[Ss]evere|SEVERE|[Ee]merg(?:ency)?|EMERG(?:ENCY)?)'
  ]
]);

group('Timestamps', [
  ['TIMESTAMP_ISO8601', 'ISO 8601 timestamp', '2024-01-15T10:30:00.123Z', '%{YEAR}-%{MONTHNUM}-%{MONTHDAY}[T ]%{HOUR}:?%{MINUTE}(?::?%{SECOND})?%{ISO8601_TIMEZONE}?'],
  ['DATESTAMP', 'A date and a time of day', '2024-01-15 10:30:00', '%{DATE}[- ]%{TIME}'],
  ['SYSLOGTIMESTAMP', 'Syslog time without a year', 'Jan 15 10:30:00', '%{MONTH} +%{MONTHDAY} %{TIME}'],
  ['HTTPDATE', 'Web server access-log time', '15/Jan/2024:10:30:00 +0000', '%{MONTHDAY}/%{MONTH}/%{YEAR}:%{TIME} %{INT}'],
  ['DATE', 'A date, year first or in US or EU order', '2024-01-15', '(?:\\d{4}[/-]%{MONTHNUM}[/-]%{MONTHDAY}|%{DATE_US}|%{DATE_EU})'],
  ['DATE_US', 'US date (month, day, year)', '01/15/2024', '%{MONTHNUM}[/-]%{MONTHDAY}[/-]%{YEAR}'],
  ['DATE_EU', 'European date (day, month, year)', '15.01.2024', '%{MONTHDAY}[./-]%{MONTHNUM}[./-]%{YEAR}'],
  ['TIME', 'Time of day with seconds', '10:30:00', '(?<![0-9])%{HOUR}:%{MINUTE}(?::%{SECOND})(?![0-9])'],
  ['DATESTAMP_RFC822', 'RFC 822 date with a zone name', 'Mon Jan 15 2024 10:30:00 UTC', '%{DAY} %{MONTH} %{MONTHDAY} %{YEAR} %{TIME} %{TZ}'],
  ['DATESTAMP_RFC2822', 'RFC 2822 date as in mail headers', 'Mon, 15 Jan 2024 10:30:00 +0000', '%{DAY}, %{MONTHDAY} %{MONTH} %{YEAR} %{TIME} %{ISO8601_TIMEZONE}'],
  ['DATESTAMP_EVENTLOG', 'Windows event log format', '20240115103000', '%{YEAR}%{MONTHNUM2}%{MONTHDAY}%{HOUR}%{MINUTE}%{SECOND}'],
  ['DATESTAMP_OTHER', 'Date as the date command prints it', 'Mon Jan 15 10:30:00 UTC 2024', '%{DAY} %{MONTH} %{MONTHDAY} %{TIME} %{TZ} %{YEAR}']
]);

group('Date Components', [
  ['YEAR', 'Year with two or four digits', '2024', '(?>\\d\\d){1,2}'],
  ['MONTH', 'Month name, full or short', 'Jan', '\\b(?:[Jj]an(?:uary)?|[Ff]eb(?:ruary)?|[Mm]ar(?:ch)?|[Aa]pr(?:il)?|[Mm]ay|[Jj]un(?:e)?|[Jj]ul(?:y)?|[Aa]ug(?:ust)?|[Ss]ep(?:t(?:ember)?)?|[Oo]ct(?:ober)?|[Nn]ov(?:ember)?|[Dd]ec(?:ember)?|JAN|FEB|MAR|APR|MAY|JUN|JUL|AUG|SEP|OCT|NOV|DEC)\\b'],
  ['MONTHNUM', 'Month number 1 to 12', '1', '(?:0?[1-9]|1[0-2])'],
  ['MONTHNUM2', 'Month number with two digits', '01', '(?:0[1-9]|1[0-2])'],
  ['MONTHDAY', 'Day of the month', '15', '(?:0[1-9]|[12][0-9]|3[01]|[1-9])'],
  ['DAY', 'Day of the week, full or short', 'Mon', '(?:Mon(?:day)?|Tue(?:sday)?|Wed(?:nesday)?|Thu(?:rsday)?|Fri(?:day)?|Sat(?:urday)?|Sun(?:day)?)'],
  ['HOUR', 'Hour 0 to 23', '10', '(?:2[0123]|[01]?[0-9])'],
  ['MINUTE', 'Minute 00 to 59', '30', '(?:[0-5][0-9])'],
  ['SECOND', 'Second, with an optional fraction', '00.123', '(?:(?:[0-5]?[0-9]|60)(?:[:.,][0-9]+)?)'],
  ['TZ', 'Time zone name or offset', 'UTC', '(?:[A-Z]{3,5}|[+-]\\d{2}(?::?\\d{2})?)'],
  ['ISO8601_TIMEZONE', 'ISO 8601 zone: Z or an offset', '+01:00', '(?:Z|[+-]%{HOUR}(?::?%{MINUTE}))']
]);

group('Numbers', [
  ['INT', 'Whole number with an optional sign', '-42', '(?:[+-]?(?:[0-9]+))'],
  ['NUMBER', 'Decimal number', '3.14', '(?:%{BASE10NUM})'],
  ['POSINT', 'Positive whole number', '8080', '\\b(?:[1-9][0-9]*)\\b'],
  ['NONNEGINT', 'Whole number, zero or more', '0', '\\b(?:[0-9]+)\\b'],
  ['BASE10NUM', 'Decimal number with an optional sign and fraction', '-12.5', '(?<![0-9.+-])(?>[+-]?(?:[0-9]+(?:\\.[0-9]+)?|\\.[0-9]+))'],
  ['BASE16NUM', 'Hexadecimal number', '0x1F', '(?<![0-9A-Fa-f])(?:[+-]?(?:0x)?(?:[0-9A-Fa-f]+))'],
  ['BASE16FLOAT', 'Hexadecimal number with a fraction', '0x1F.8', '\\b(?<![0-9A-Fa-f.])(?:[+-]?(?:0x)?(?:[0-9A-Fa-f]+(?:\\.[0-9A-Fa-f]*)?|\\.[0-9A-Fa-f]+))\\b']
]);

group('Networking', [
  ['IP', 'IPv4 or IPv6 address', '192.168.1.10', '(?:%{IPV6}|%{IPV4})'],
  ['IPV4', 'IPv4 address', '10.0.0.1', '(?<![0-9])(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(?![0-9])'],
  ['IPV6', 'IPv6 address', '2001:db8::1', '(?:(?:[0-9A-Fa-f]{1,4}:){7}(?:[0-9A-Fa-f]{1,4}|:)|(?:[0-9A-Fa-f]{1,4}:){6}%{IPV4}|...)'],
  ['HOSTNAME', 'Host name', 'api.example.com', '\\b(?:[0-9A-Za-z][0-9A-Za-z-]{0,62})(?:\\.(?:[0-9A-Za-z][0-9A-Za-z-]{0,62}))*(?:\\.?|\\b)'],
  ['IPORHOST', 'IP address or host name', 'db01.internal', '(?:%{IP}|%{HOSTNAME})'],
  ['HOSTPORT', 'Host and port', 'localhost:8080', '%{IPORHOST}:%{POSINT}'],
  ['MAC', 'MAC address in any common form', '00:1a:2b:3c:4d:5e', '(?:%{CISCOMAC}|%{WINDOWSMAC}|%{COMMONMAC})'],
  ['CISCOMAC', 'MAC address in Cisco form', '001a.2b3c.4d5e', '(?:(?:[A-Fa-f0-9]{4}\\.){2}[A-Fa-f0-9]{4})'],
  ['WINDOWSMAC', 'MAC address in Windows form', '00-1A-2B-3C-4D-5E', '(?:(?:[A-Fa-f0-9]{2}-){5}[A-Fa-f0-9]{2})'],
  ['COMMONMAC', 'MAC address with colons', '00:1a:2b:3c:4d:5e', '(?:(?:[A-Fa-f0-9]{2}:){5}[A-Fa-f0-9]{2})']
]);

group('URIs & Paths', [
  ['URI', 'Full URI with scheme, host and path', 'https://example.com/a?b=1', '%{URIPROTO}://(?:%{USER}(?::[^@]*)?@)?(?:%{URIHOST})?(?:%{URIPATHPARAM})?'],
  ['URIPROTO', 'URI scheme', 'https', '[A-Za-z][A-Za-z0-9+.-]+'],
  ['URIHOST', 'URI host with an optional port', 'example.com:443', '%{IPORHOST}(?::%{POSINT:port})?'],
  ['URIPATH', 'Path part of a URI', '/api/v1/users', "(?:/[A-Za-z0-9$.+!*'(){},~:;=@#%&_\\-]*)+"],
  [
    'URIQUERY',
    'Query of a URI, without the "?". Not in the default set: define it in the pattern or a pack',
    'page=2&sort=name',
    "[A-Za-z0-9$.+!*'|(){},~@#%&/=:;_?\\-\\[\\]<>]*"
  ],
  ['URIPARAM', 'Query of a URI, from the "?"', '?page=2&sort=name', "\\?[A-Za-z0-9$.+!*'|(){},~@#%&/=:;_?\\-\\[\\]<>]*"],
  ['URIPATHPARAM', 'URI path with an optional query', '/search?q=logs', '%{URIPATH}(?:%{URIPARAM})?'],
  ['PATH', 'Unix or Windows file path', '/var/log/syslog', '(?:%{UNIXPATH}|%{WINPATH})'],
  ['UNIXPATH', 'Unix file path', '/home/user/app.log', '(?:/(?:[\\w%!$@:.,+~-]|\\\\.)*)+'],
  ['WINPATH', 'Windows file path', 'C:\\Logs\\app.log', '(?>[A-Za-z]+:|\\\\)(?:\\\\[^\\\\?*]*)+'],
  ['TTY', 'Terminal device path', '/dev/pts/0', '(?:/dev/(?:pts|tty(?:[pq])?)(?:\\w+)?/?(?:[0-9]+))']
]);

group('Identifiers', [
  ['UUID', 'UUID in its 8-4-4-4-12 form', '550e8400-e29b-41d4-a716-446655440000', '[A-Fa-f0-9]{8}-(?:[A-Fa-f0-9]{4}-){3}[A-Fa-f0-9]{12}'],
  ['URN', 'Uniform resource name', 'urn:isbn:0451450523', "urn:[0-9A-Za-z][0-9A-Za-z-]{0,31}:(?:%[0-9A-Fa-f]{2}|[0-9A-Za-z()+,.:=@;$_!*'/?#-])+"],
  ['USERNAME', 'User name of letters, digits, dots, dashes', 'john.doe', '[a-zA-Z0-9._-]+'],
  ['USER', 'Alias for USERNAME', 'admin', '%{USERNAME}'],
  ['EMAILADDRESS', 'E-mail address', 'ops@example.com', '%{EMAILLOCALPART}@%{HOSTNAME}'],
  ['EMAILLOCALPART', 'The part of an e-mail address before the @', 'first.last', "[a-zA-Z0-9!#$&'*+/=?^_`|~-]+(?:\\.[a-zA-Z0-9!#$&'*+/=?^_`|~-]+)*"]
]);

group('Syslog', [
  ['SYSLOGBASE', 'Syslog line start: time, host and program', 'Jan 15 10:30:00 web01 sshd[123]:', '%{SYSLOGTIMESTAMP:timestamp} (?:%{SYSLOGFACILITY} )?%{SYSLOGHOST:logsource} %{SYSLOGPROG}:'],
  ['SYSLOGPROG', 'Program name with an optional process id', 'sshd[1234]', '%{PROG:program}(?:\\[%{POSINT:pid}\\])?'],
  ['SYSLOGHOST', 'Host of a syslog line', 'web01', '%{IPORHOST}'],
  ['SYSLOGFACILITY', 'Syslog facility and priority as <facility.priority>', '<4.6>', '<%{NONNEGINT:facility}.%{NONNEGINT:priority}>'],
  ['PROG', 'Program name', 'nginx', '[\\x21-\\x5a\\x5c\\x5e-\\x7e]+']
]);

export const GROK_REFERENCE: readonly GrokReference[] = table;

export const REFERENCE_NAMES: ReadonlySet<string> = new Set(table.map((r) => r.name));

const RANKS: Record<string, number> = {
  'Log Levels': 1,
  Timestamps: 2,
  General: 3,
  Networking: 4,
  Numbers: 5,
  Identifiers: 6,
  'URIs & Paths': 7,
  'Date Components': 8,
  Syslog: 9,
  Multiline: 10,
  Java: 11,
  Imported: 12,
  Custom: 13
};

export const OTHER_RANK = 99;

export function categoryRank(category: string | null | undefined): number {
  return (category && Object.hasOwn(RANKS, category) ? RANKS[category] : undefined) ?? OTHER_RANK;
}

const collator = new Intl.Collator(undefined);

// Names in the locale's order.
export function compareNames(a: string, b: string): number {
  return collator.compare(a, b);
}

// The reference to insert for a name: "%{NAME:", the field name and the
// closing brace are the user's to type.
export function referenceText(name: string): string {
  return `%{${name}:`;
}
