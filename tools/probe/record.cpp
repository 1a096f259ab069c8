// brindlex-probe record text <Name>   JSON text on standard input
// brindlex-probe record value <Name>  JSON value on standard input
// Prints the record's compact written form, or "error: <message>".

#include <iostream>

#include "probe.h"
#include "records/json.h"
#include "records/registry.h"

namespace {

int run_record(const std::vector<std::string>& args) {
  using namespace brindlex;
  if (args.size() != 2 || (args[0] != "text" && args[0] != "value")) {
    std::cerr << "usage: brindlex-probe record text|value <RecordName>\n";
    return 2;
  }
  const records::RecordEntry* entry = records::all_records().find(args[1]);
  if (!entry) {
    std::cerr << "unknown record " << args[1] << "; known records:";
    for (const auto& [name, e] : records::all_records().entries()) std::cerr << ' ' << name;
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
