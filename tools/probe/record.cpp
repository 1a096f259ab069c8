// brindlex-probe record text <Name>   JSON text on standard input
// brindlex-probe record value <Name>  JSON value on standard input
// Prints the record's compact written form, or "error: <message>".

#include <iostream>

#include "probe.h"
#include "records/json.h"
#include "records/registry.h"
#include "storage/library_types.h"

namespace {

// The record layer's own records and those of the modules above it.
const brindlex::records::RecordRegistry& probe_records() {
  static const brindlex::records::RecordRegistry registry = [] {
    brindlex::records::RecordRegistry r = brindlex::records::all_records();
    brindlex::storage::register_storage_records(r);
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
  const records::RecordEntry* entry = probe_records().find(args[1]);
  if (!entry) {
    std::cerr << "unknown record " << args[1] << "; known records:";
    for (const auto& [name, e] : probe_records().entries()) std::cerr << ' ' << name;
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
