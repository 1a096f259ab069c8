#pragma once
// The record forms of the parse detail, the previews and their requests
// (descriptor tables in parse_records.cpp): requests are read with
// records::read_value, results written with records::to_compact.

namespace brindlex::records {
class RecordRegistry;
}  // namespace brindlex::records

namespace brindlex::log_parser {

// Adds the parse, preview and pattern-test records to a tool's registry.
void register_parse_records(records::RecordRegistry& registry);

}  // namespace brindlex::log_parser
