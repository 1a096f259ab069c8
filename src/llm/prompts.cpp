/*
 * Builds the prompts that ask a language model for a log-parsing pattern, or for a corrected one,
 * and reads the model's answer into a FormatSchema. Both builders pick a fixed template and hand
 * it to fill_placeholders, which puts in the samples, hint, pattern and error. The way back is
 * parse_format_schema: it cuts the JSON out of the answer, tries to read it, and on failure tries
 * once more on the text repair_json returns. When both attempts fail, the error shows the
 * offending line with a caret under the column. The functions keep nothing between calls; besides
 * their results they only write log lines.
 */
#include "llm/prompts.h"

#include <algorithm>

#include "llm/log.h"
#include "text/unicode.h"

namespace brindlex::llm {

namespace {

// The slots are {hint_text} and {samples_text}; every other brace, as in {4} or the JSON example,
// is plain text that fill_placeholders copies through. The string is raw, so backslashes reach the
// model as typed: the \n in the Docker example stays two characters, and the doubled ones in
// "^\\[\\d{4}" are JSON escapes that decode to ^\[\d{4}.
constexpr std::string_view kGrokDetection =
    R"PROMPT(Analyze these log samples and generate a Grok pattern to parse them.{hint_text}

RAW LOG INPUT:
{samples_text}

MULTILINE LOG DETECTION:
The input above may contain entries that span several lines, such as stack traces whose continuation lines are indented ("at ..." lines) or JSON objects printed over several lines.
IMPORTANT: Look for patterns that indicate WHERE NEW LOG ENTRIES BEGIN:
- a timestamp at the very start of a line
- a log-level prefix such as INFO, WARN or ERROR
- bracketed metadata such as [main] or [2024-01-15 10:30:00]
When you find entries like these, set multiline.enabled to true and choose the boundary that tells where a new entry starts.

Return ONLY valid JSON (no markdown, no comments, no explanation) with this exact structure:
{
  "name": "format_name",
  "description": "brief description of the log format",
  "multiline": {
    "enabled": true or false,
    "boundary": "timestamp" | "indent" | "stacktrace" | {"custom": {"pattern": "regex"}}
  },
  "fields": [
    {
      "name": "field_name",
      "aliases": [],
      "extract_pattern": "the grok pattern part for this field",
      "data_type": "timestamp" | "string" | "number" | "boolean" | "json",
      "required": true or false
    }
  ],
  "parser_type": {
    "type": "grok",
    "pattern": "THE COMPLETE GROK PATTERN FOR THE CONTENT"
  },
  "wrapper": {
    "wrapper_type": "k8s-cri" | "docker-json" | "syslog" | "rfc5424" | "timestamp-prefix" | "custom" | "none",
    "content_field": "content",
    "custom_pattern": "only for custom type - regex pattern with (?P<content>...) capture",
    "envelope_fields": ["_timestamp", "_stream", "_flag"]
  }
}

WRAPPER/ENVELOPE DETECTION:
FIRST check if the logs have a WRAPPER format around the actual content:
1. Kubernetes CRI ("k8s-cri"): an ISO timestamp, the stream stdout or stderr, the flag F or P, then the content.
   Example: 2024-01-15T10:30:00.123456789Z stdout F the actual log line
   content_field: "content"; envelope_fields: ["_timestamp", "_stream", "_flag"]
2. Docker JSON ("docker-json"): a JSON object whose "log" key holds the content, next to "stream" and "time".
   Example: {"log":"the actual log line\n","stream":"stdout","time":"2024-01-15T10:30:00.123Z"}
   content_field: "log"; envelope_fields: ["stream", "time"]
3. Syslog ("syslog"): a priority in angle brackets, a BSD timestamp, the host, program[pid], then the message.
   Example: <34>Jan 15 10:30:00 myhost myapp[1234]: the actual log line
   content_field: "content"; envelope_fields: ["_priority", "_timestamp", "_host", "_program", "_pid"]
4. RFC 5424 Syslog ("rfc5424"): a priority, the version 1, an ISO timestamp, host, app, pid, message id, then the message.
   Example: <165>1 2024-01-15T10:30:00.003Z myhost myapp 1234 ID47 - the actual log line
   content_field: "content"
5. Timestamp prefix ("timestamp-prefix"): an ISO timestamp followed by the content.
   Example: 2024-01-15T10:30:00Z the actual log line
   content_field: "content"; envelope_fields: ["_timestamp"]
6. No wrapper ("none"): the whole line is the content. Set wrapper to null or omit it.
If you detect a wrapper, the parser_type pattern should parse the CONTENT INSIDE the wrapper, not the entire line.

GROK PATTERN GUIDELINES:
1. Standard grok patterns and the field names they usually get:
   - %{TIMESTAMP_ISO8601:timestamp} for ISO 8601 times; %{HTTPDATE:timestamp} for web-server times; %{SYSLOGTIMESTAMP:timestamp} for syslog times
   - %{LOGLEVEL:level} or %{WORD:level} for the severity
   - %{IP:client_ip} or %{IPORHOST:host} for addresses and host names
   - %{NUMBER:duration:int} for numbers, with the type suffix int or float
   - %{QUOTEDSTRING:quoted} for quoted text
   - %{GREEDYDATA:message} for the rest of the line (use it at the end)
   - %{DATA:field} for a short lazy match, %{WORD:field} for one word, %{NOTSPACE:field} for a run without blanks
   - %{UUID:request_id}, %{URIPATH:path}
   - %{COMBINEDAPACHELOG} and %{COMMONAPACHELOG} for web-server access logs
2. Pattern syntax:
   - a reference is written %{PATTERN_NAME:field_name}
   - an optional type suffix converts the value: %{NUMBER:bytes:int}, %{NUMBER:ratio:float}
   - optional parts are written as groups: (?:%{WORD:user} )?
   - literal text between references is matched as written
3. Common patterns per log type:
   - syslog: %{SYSLOGTIMESTAMP:timestamp} %{IPORHOST:host} %{DATA:program}(?:\[%{POSINT:pid}\])?: %{GREEDYDATA:message}
   - web server: %{COMBINEDAPACHELOG}
   - simple timestamped lines: %{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level} %{GREEDYDATA:message}
   - JSON logs: use the json parser type instead, with no pattern
4. CRITICAL TIMESTAMP RULES:
   - always capture the parts of a timestamp as named fields
   - never use YEAR, MONTHNUM, MONTHDAY, HOUR, MINUTE or SECOND without a field name
   - when the date and the time stand in separate brackets, capture them separately; a combined bracket is captured as one field
5. IMPORTANT:
   - JSON logs get the type "json" and no pattern
   - The pattern must match the ENTIRE log line (the FIRST line for multiline entries)
   - escape the regular-expression special characters in literal text
   - field names are lower case with underscores
   - always capture the main message
   - Test that your pattern would match ALL provided samples

MULTILINE BOUNDARY CONFIGURATION:
- "timestamp": a new entry starts with a line that begins with a timestamp
- "indent": a new entry starts with a line that is not indented; indented lines continue the entry
- "stacktrace": the entries carry stack traces (Java, Python) whose frames continue the entry
- {"custom": {"pattern": "^\\[\\d{4}"}}: a regular expression that matches the first line of each entry
The pattern in parser_type matches the first line of each entry; %{GREEDYDATA:message} takes the rest.
)PROMPT";

// Same two slots as kGrokDetection and the same answer shape, except that the parser type is
// "regex" and the pattern names its fields with (?P<name>...). parse_format_schema has one reader
// for the answers, so a change to the JSON shape belongs in both templates. The PROMPT delimiter
// is needed here: the quoted-string example contains a parenthesis followed by a double quote,
// which would end a raw string without a delimiter.
constexpr std::string_view kRegexDetection =
    R"PROMPT(Analyze these log samples and generate a Regex pattern with named capture groups to parse them.{hint_text}

RAW LOG INPUT:
{samples_text}

MULTILINE LOG DETECTION:
The input above may contain entries that span several lines, such as stack traces whose continuation lines are indented ("at ..." lines) or JSON objects printed over several lines.
IMPORTANT: Look for patterns that indicate WHERE NEW LOG ENTRIES BEGIN:
- a timestamp at the very start of a line
- a log-level prefix such as INFO, WARN or ERROR
- bracketed metadata such as [main] or [2024-01-15 10:30:00]
When you find entries like these, set multiline.enabled to true and choose the boundary that tells where a new entry starts.

Return ONLY valid JSON (no markdown, no comments, no explanation) with this exact structure:
{
  "name": "format_name",
  "description": "brief description of the log format",
  "multiline": {
    "enabled": true or false,
    "boundary": "timestamp" | "indent" | "stacktrace" | {"custom": {"pattern": "regex"}}
  },
  "fields": [
    {
      "name": "field_name",
      "aliases": [],
      "extract_pattern": "the regex part for this field",
      "data_type": "timestamp" | "string" | "number" | "boolean" | "json",
      "required": true or false
    }
  ],
  "parser_type": {
    "type": "regex",
    "pattern": "THE COMPLETE REGEX PATTERN FOR THE CONTENT"
  },
  "wrapper": {
    "wrapper_type": "k8s-cri" | "docker-json" | "syslog" | "rfc5424" | "timestamp-prefix" | "custom" | "none",
    "content_field": "content",
    "custom_pattern": "only for custom type - regex pattern with (?P<content>...) capture",
    "envelope_fields": ["_timestamp", "_stream", "_flag"]
  }
}

WRAPPER/ENVELOPE DETECTION:
FIRST check if the logs have a WRAPPER format around the actual content:
1. Kubernetes CRI ("k8s-cri"): an ISO timestamp, the stream stdout or stderr, the flag F or P, then the content.
   Example: 2024-01-15T10:30:00.123456789Z stdout F the actual log line
   content_field: "content"; envelope_fields: ["_timestamp", "_stream", "_flag"]
2. Docker JSON ("docker-json"): a JSON object whose "log" key holds the content, next to "stream" and "time".
   Example: {"log":"the actual log line\n","stream":"stdout","time":"2024-01-15T10:30:00.123Z"}
   content_field: "log"; envelope_fields: ["stream", "time"]
3. Syslog ("syslog"): a priority in angle brackets, a BSD timestamp, the host, program[pid], then the message.
   Example: <34>Jan 15 10:30:00 myhost myapp[1234]: the actual log line
   content_field: "content"; envelope_fields: ["_priority", "_timestamp", "_host", "_program", "_pid"]
4. Timestamp prefix ("timestamp-prefix"): an ISO timestamp followed by the content.
   Example: 2024-01-15T10:30:00Z the actual log line
   content_field: "content"; envelope_fields: ["_timestamp"]
5. No wrapper ("none"): The entire log line is the content - omit the wrapper field.
If you detect a wrapper, the parser_type pattern should parse the CONTENT INSIDE the wrapper, not the entire line.

REGEX PATTERN GUIDELINES:
1. Named capture groups are written (?P<field_name>pattern), for example:
   - timestamps: (?P<timestamp>\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)
   - levels: (?P<level>DEBUG|INFO|WARN|WARNING|ERROR|FATAL)
   - IP addresses: (?P<client_ip>\d{1,3}(?:\.\d{1,3}){3})
   - numbers: (?P<status>\d+), (?P<duration>\d+(?:\.\d+)?)
   - messages: (?P<message>.+) for the rest of the line, (?P<message>.+?) for a lazy match
2. Common expressions:
   - ISO timestamps: \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}
   - levels in any letter case: (?i:debug|info|warn|error)
   - UUIDs: [0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}
   - quoted strings: "(?P<quoted>[^"]*)"
   - bracketed content: \[(?P<thread>[^\]]+)\]
3. CRITICAL TIMESTAMP RULES:
   - always capture a timestamp in one named group, such as (?P<timestamp>...)
   - never leave the year, month, day, hour, minute or second in unnamed groups
   - when the date and the time stand in separate brackets, capture them in separate named groups; a combined bracket is one group
4. IMPORTANT:
   - JSON logs get the type "json" and no pattern
   - The pattern must match the ENTIRE log line (the FIRST line for multiline entries)
   - escape the regular-expression special characters in literal text
   - field names are lower case with underscores
   - always capture the main message
   - Use non-capturing groups (?:...) for grouping without capture
   - Test that your pattern would match ALL provided samples
5. MULTILINE BOUNDARY CONFIGURATION:
   - "timestamp": a new entry starts with a line that begins with a timestamp
   - "indent": a new entry starts with a line that is not indented; indented lines continue the entry
   - "stacktrace": the entries carry stack traces (Java, Python) whose frames continue the entry
   - {"custom": {"pattern": "^\\[\\d{4}"}}: a regular expression that matches the first line of each entry
   The pattern in parser_type matches the first line of each entry; (?P<message>.+) takes the rest.
)PROMPT";

// {parser_type} stands twice, once in the opening sentence and once as the "type" of the expected
// answer, so the model is asked to stay with the kind of pattern it was given. The shape asks for
// multiline off and an empty field list: the useful part of a refined answer is its pattern, and
// it does not repeat the fields of an earlier schema.
constexpr std::string_view kRefine =
    R"PROMPT(The following {parser_type} pattern matches SOME log lines but FAILS on others. Please fix it.

CURRENT PATTERN:
{failed_pattern}

ERROR MESSAGE:
{error}

LINES THAT MATCH SUCCESSFULLY (the new pattern MUST still match these):
{successful}

LINES THAT FAIL TO MATCH (the new pattern MUST be fixed to match these too):
{failed}

IMPORTANT:
1. The refined pattern must match ALL of the lines above, the successful ones and the failing ones.
2. Compare the two groups of lines to find what differs between them.
3. Look for optional fields, different formats or values, extra whitespace or other separators.
4. Use optional groups (?:...)? for parts that may be missing.
5. The pattern must match the entire log line.
6. Return only a JSON object with the corrected pattern.

Return ONLY valid JSON (no markdown, no comments, no explanation) with this exact structure:
{
  "name": "format_name",
  "description": "brief description",
  "multiline": {"enabled": false, "boundary": null},
  "fields": [],
  "parser_type": {"type": "{parser_type}", "pattern": "THE CORRECTED PATTERN"}
}
)PROMPT";

// The newline goes before each line but the first, so the result has no trailing newline and an
// empty list gives an empty text.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Whether the text at `i` closes an object or array after optional blanks.
bool closer_follows(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                          s[i] == '\f' || s[i] == '\v'))
    ++i;
  // The size test comes first because the scan may run off the end, or start there when the comma
  // was the last character; both count as no closer.
  return i < s.size() && (s[i] == '}' || s[i] == ']');
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts
// once, by its lead byte: "é" is C3 A9 and gives 1.
std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The first `n` characters of a UTF-8 text.
std::string_view first_chars(std::string_view utf8, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      // The cut falls just before the lead byte of character n + 1, so a multi-byte character is
      // never split. With n = 2, "aéb" stops at the b, byte index 3, and gives "aé". A text of n
      // characters or fewer comes back whole.
      if (seen == n) return utf8.substr(0, i);
      ++seen;
    }
  }
  return utf8;
}

std::string error_context(std::string_view candidate, std::size_t line_no, std::size_t column) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = candidate.find('\n', start);
    std::string_view line = candidate.substr(start, nl == std::string_view::npos ? nl : nl - start);
    // A carriage return left from a CRLF ending would otherwise end up in the middle of the
    // message and count as a character.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The last piece is stored before the loop ends, so there is at least one line even for an
    // empty candidate, and a text ending in a newline has an empty last line that an error
    // position may point to.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // A position outside the text adds nothing to the message; the check also guards the line_no - 1
  // index below.
  if (line_no < 1 || line_no > lines.size()) return "";
  const std::string_view line = lines[line_no - 1];
  std::string shown(line);
  std::size_t shown_chars = char_count(line);
  if (shown_chars > 100) {
    shown = std::string(first_chars(line, 100)) + "...";
    // 100 characters kept plus the three dots. This is the limit for the caret as well.
    shown_chars = 103;
  }
  // The reader's column counts bytes; the caret moves by characters.
  std::size_t offset = 0;
  // The column is clamped to the line's length, since substr is fed a byte count that may lie past
  // the end. Column 0 leaves the caret at the first character.
  if (column > 0) offset = char_count(line.substr(0, std::min(column - 1, line.size())));
  // An error beyond the part shown puts the caret right after the dots: at column 250 of a long
  // ASCII line the offset drops from 249 to 103.
  offset = std::min(offset, shown_chars);
  const std::string label = "  Line " + std::to_string(line_no) + ": ";
  return "\n" + label + shown + "\n" + std::string(label.size() + offset, ' ') + "^";
}

}  // namespace

// The word is used in the refine prompt both as prose and as the "type" value of the answer, so it
// must be one the schema's parser type uses.
const char* pattern_kind_text(PatternKind kind) {
  return kind == PatternKind::Regex ? "regex" : "grok";
}

// Replaces each {name} whose name is in the list, in a single pass from left to right. Inserted
// values go straight to the output and are not scanned again, so a log sample that happens to
// contain {hint_text} stays as it is. A brace that opens no listed name is copied like any other
// character. Names are given without braces.
std::string fill_placeholders(
    std::string_view text,
    const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      bool replaced = false;
      for (const auto& [name, value] : values) {
        // The closing brace is part of the match, which keeps names that begin alike apart: at
        // {failed_pattern} the name "failed" fits the first six letters, but the next character is
        // an underscore, so it is passed over. List order therefore does not matter. The length
        // test must precede the read of that character.
        if (text.substr(i + 1, name.size()) == name && i + 1 + name.size() < text.size() &&
            text[i + 1 + name.size()] == '}') {
          out += value;
          i += name.size() + 2;
          replaced = true;
          break;
        }
      }
      // Goes back to the loop test instead of falling through: i may now be at the end of the
      // text, or at the brace of another placeholder, which must be looked up and not copied.
      if (replaced) continue;
    }
    out += text[i++];
  }
  return out;
}

std::string build_detection_prompt(std::string_view samples_text,
                                   const std::optional<std::string>& hint, PatternKind kind) {
  // The slot follows the first sentence directly, so the hint brings its own newline and a missing
  // hint leaves no blank line behind.
  const std::string hint_text = hint ? "\nFormat hint: " + *hint : std::string();
  const std::string_view tmpl = kind == PatternKind::Regex ? kRegexDetection : kGrokDetection;
  // The values are views, among them one of the local hint_text; that holds because
  // fill_placeholders copies them into the string it returns.
  return fill_placeholders(tmpl, {{"hint_text", hint_text}, {"samples_text", samples_text}});
}

std::string build_refine_prompt(const RefineRequest& request) {
  // With no matching lines the section says so, where an empty one would leave the model a heading
  // with nothing under it.
  const std::string successful =
      request.successful.empty() ? std::string("(none)") : join_lines(request.successful);
  const std::string failed = join_lines(request.failed);
  return fill_placeholders(kRefine, {{"parser_type", pattern_kind_text(request.kind)},
                                     {"failed_pattern", request.pattern},
                                     {"error", request.error},
                                     {"successful", successful},
                                     {"failed", failed}});
}

// Makes two repairs, both outside string literals: it drops a comma that stands before a closer
// and appends closers for brackets still open at the end. Thus {"fields": ["a", ] loses the comma
// and gains one curly brace, giving {"fields": ["a" ]}. The result is not checked here; the caller
// reads it again.
std::string repair_json(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  bool in_string = false;
  bool escaped = false;
  long squares = 0;
  long curlies = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Text within quotes is copied untouched, so commas and brackets in a pattern are neither
      // dropped nor counted. The escaped flag lasts for one character: in \" the quote does not
      // end the string, while in \\" it does.
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case ',':
        // This continue belongs to the for loop, not the switch, so it skips the append below and
        // the comma is left out. The blanks after it are still copied.
        if (closer_follows(text, i + 1)) continue;  // a trailing comma
        break;
      case '[':
        ++squares;
        break;
      case ']':
        --squares;
        break;
      case '{':
        ++curlies;
        break;
      case '}':
        --curlies;
        break;
      default:
        break;
    }
    out += c;
  }
  // The counters are signed, so surplus closers take them below zero and nothing is appended. For
  // {"a": [1 both stand at 1 and the text ends as {"a": [1]}.
  if (squares > 0) out.append(static_cast<std::size_t>(squares), ']');
  if (curlies > 0) out.append(static_cast<std::size_t>(curlies), '}');
  return out;
}

// Takes the model's raw answer, with or without a Markdown fence and prose around it. Without a
// fence the whole answer is the candidate.
LlmResult<FormatSchema> parse_format_schema(std::string_view answer) {
  // 1. The fenced block, when there is one.
  constexpr std::string_view fence = "```";
  std::string_view cut = answer;
  // A fence marked json wins even when an unmarked one comes earlier. The offsets 7 and 3 are the
  // lengths of the two opening marks. If the closing fence is missing, find gives npos and substr
  // keeps everything to the end, so an answer cut short still gets its chance.
  if (auto open = answer.find("```json"); open != std::string_view::npos) {
    std::string_view rest = answer.substr(open + 7);
    cut = rest.substr(0, rest.find(fence));
  } else if (auto first = answer.find(fence); first != std::string_view::npos) {
    std::string_view rest = answer.substr(first + 3);
    cut = rest.substr(0, rest.find(fence));
  }
  // 2. Trimmed.
  const std::string candidate(text::trim(cut));

  FormatSchema schema;
  // The reader returns an error position on failure and an empty value on success, hence the
  // negated tests. This first error is kept for the message at the end.
  auto first_error = read_format_schema(candidate, schema);
  if (!first_error) return schema;

  // The repair runs only after the plain read has failed, so an answer that already reads is never
  // altered.
  const std::string repaired = repair_json(candidate);
  if (!read_format_schema(repaired, schema)) {
    logs::client().info("[LLM] Parsed schema after JSON fix");
    return schema;
  }
  // Only the length is logged, not the answer itself, and it is that of the trimmed candidate in
  // characters, without fences or prose.
  logs::client().warn("[LLM] Failed to parse response after 2 attempts. Response length: {} chars",
                      char_count(candidate));
  // Position and text must belong together: the first error was measured in candidate, while
  // dropped commas may have shifted the columns in repaired.
  return LlmError::parse("LLM returned malformed JSON (try again or use a different model)" +
                         error_context(candidate, first_error->line, first_error->column));
}

}  // namespace brindlex::llm
