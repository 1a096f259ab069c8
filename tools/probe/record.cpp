// brindlex-probe record text <Name>   JSON text on standard input
// brindlex-probe record value <Name>  JSON value on standard input
// Prints the record's compact written form, or "error: <message>".

#include <iostream>

#include "commands/parse_commands.h"
#include "llm/records.h"
#include "log_parser/parse_records.h"
#include "probe.h"
#include "records/json.h"
#include "records/registry.h"
#include "storage/library_types.h"

namespace {

// The record layer's own records and those of every module above it.
const brindlex::records::RecordRegistry& every_record() {
  using namespace brindlex;
  static const records::RecordRegistry registry = [] {
    records::RecordRegistry r = records::all_records();
    storage::register_library_type_records(r);
    log_parser::register_parse_records(r);
    commands::register_parse_command_records(r);
    llm::register_llm_records(r);
    return r;
  }();
  return registry;
}

int run_record(const std::vector<std::string>& args) {
  using namespace brindlex;
  if (args.size() != 2 || (args[0] != "text" && args[0] != "value")) {
    std::cerr << "usage: brindlex-probe record text|value <RecordName>\n";
    return 2;
  }
  const records::RecordEntry* entry = every_record().find(args[1]);
  if (!entry) {
    std::cerr << "unknown record " << args[1] << "; known records:";
    for (const auto& [name, e] : every_record().entries()) std::cerr << ' ' << name;
    std::cerr << '\n';
    return 2;
  }
  std::string input = probe::read_stdin();
  Result<std::string> out = Error{""};
  if (args[0] == "text") {
    out = entry->text_to_compact(input);
  } else {
    auto value = records::parse_json(input);
    if (!value.ok()) return probe::fail(value.error());
    out = entry->value_to_compact(*value);
  }
  if (!out.ok()) return probe::fail(out.error());
  std::cout << *out << '\n';
  return 0;
}

brindlex::probe::Registrar reg("record", "record text|value <RecordName>  < JSON", &run_record);

}  // namespace
