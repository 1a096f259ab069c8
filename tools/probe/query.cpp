// brindlex-probe commands of the query engine.
//
//   query-tree '<query>'
//     Parses the query and prints its syntax tree as one line of compact JSON
//     (the form documented at query::tree_to_json), or "error: <message>" with
//     exit status 1 when it does not parse.
//
//   filter '<query>' <file.jsonl> [field=value,value ...] [--message-field=NAME]
//     Reads one stored entry per line (JSON text: {"Plain": …}, {"Json": …},
//     {"Structured": …}, …), filters the entries with the query exactly as
//     given (not trimmed or normalised) and the field filters, and prints the
//     0-based line numbers of the entries kept, one per line. Each field=…
//     argument is one field filter; "field=" gives a filter with no values.
//     The message field defaults to "message".

#include "query/query.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "text/unicode.h"
#include "probe.h"
#include "records/json.h"

namespace brindlex::probe {
namespace {

int run_query_tree(const std::vector<std::string>& args) {
  if (args.size() != 1) return fail("usage: query-tree '<query>'");
  if (!text::is_valid_utf8(args[0])) return fail("query is not valid UTF-8");
  Result<query::QueryNode> tree = query::parse_query(args[0]);
  if (!tree.ok()) return fail(tree.error());
  std::cout << query::tree_to_json(*tree) << '\n';
  return 0;
}

int run_filter(const std::vector<std::string>& args) {
  if (args.size() < 2)
    return fail(
        "usage: filter '<query>' <file.jsonl> [field=value,value ...] [--message-field=NAME]");
  const std::string& query_text = args[0];
  if (!text::is_valid_utf8(query_text)) return fail("query is not valid UTF-8");

  std::string message_field = "message";
  std::vector<query::FieldFilterParam> params;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.starts_with("--message-field=")) {
      message_field = a.substr(std::string_view("--message-field=").size());
      continue;
    }
    const std::size_t eq = a.find('=');
    if (eq == std::string::npos) return fail("field filter must be field=value[,value...]: " + a);
    query::FieldFilterParam p;
    p.field = a.substr(0, eq);
    std::string_view rest = std::string_view(a).substr(eq + 1);
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      p.values.emplace_back(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    params.push_back(std::move(p));
  }

  std::ifstream in(args[1], std::ios::binary);
  if (!in) return fail("cannot read " + args[1]);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string content = buffer.str();

  std::vector<query::Json> entries;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    Result<query::Json> value =
        records::parse_json(std::string_view(content).substr(start, end - start));
    if (!value.ok())
      return fail("line " + std::to_string(entries.size() + 1) + ": " + value.error());
    entries.push_back(std::move(value).value());
    start = end + 1;
  }

  // As the callers do, every object entry carries its id (here: its line
  // number); the kept entries are recognised by it.
  const std::size_t total = entries.size();
  for (std::size_t i = 0; i < total; ++i)
    if (entries[i].is_object()) entries[i]["id"] = i;

  const query::FieldFilterMap map = query::build_field_filters(params);
  query::filter_logs(entries, query_text, message_field, params.empty() ? nullptr : &map);

  if (entries.size() == total) {
    for (std::size_t i = 0; i < total; ++i) std::cout << i << '\n';
  } else {
    // Only objects can pass a real query or a field filter.
    for (const query::Json& e : entries) std::cout << e.at("id").get<std::size_t>() << '\n';
  }
  return 0;
}

Registrar query_tree_command("query-tree", "query-tree '<query>'", &run_query_tree);
Registrar filter_command("filter",
                         "filter '<query>' <file.jsonl> [field=value,value ...] "
                         "[--message-field=NAME]",
                         &run_filter);

}  // namespace
}  // namespace brindlex::probe
