// The texts of failed argument reads, and the value reader behind Args.

#include "commands/args.h"

#include "query/query.h"
#include "records/descriptor.h"
#include "records/library.h"
#include "sources/source_records.h"

namespace brindlex::commands {

// Passes its sentence on as the reason, so key and command appear twice: `open` and `path` give
// "invalid args `path` for command `open`: command open missing required key path".
std::string missing_key_text(std::string_view command, std::string_view key) {
  return invalid_arg_text(
      command, key,
      "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view why) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += why;
  return out;
}

// Args::find throws this before it looks for the key, so a body such as an array fails optional
// reads as well as required ones.
std::string raw_body_text(std::string_view command, std::string_view key) {
  return invalid_arg_text(command, key,
                          "command " + std::string(command) + " expected a value for key " +
                              std::string(key) + " but the IPC call used a bytes payload");
}

// Explicit instantiations of the template in args.h. Its body is in that header, so a kind not
// listed here can still be instantiated where it is used.
template Result<std::string> read_kind<records::StringK>(const records::Json&);
template Result<bool> read_kind<records::BoolK>(const records::Json&);
template Result<std::uint16_t> read_kind<records::UIntK<std::uint16_t>>(const records::Json&);
template Result<std::uint64_t> read_kind<records::UIntK<std::uint64_t>>(const records::Json&);
template Result<std::vector<std::string>> read_kind<records::ListK<records::StringK>>(
    const records::Json&);
template Result<records::Json> read_kind<records::AnyK>(const records::Json&);
template Result<std::vector<query::FieldFilterParam>>
read_kind<records::ListK<records::RecK<query::FieldFilterParam>>>(const records::Json&);
template Result<sources::LogSourceType> read_kind<records::TaggedK<sources::LogSourceType>>(
    const records::Json&);
template Result<records::LogPipeline> read_kind<records::RecK<records::LogPipeline>>(
    const records::Json&);

Result<double> read_number(const records::Json& value) {
  // Judged by JSON type: 3 is read as 3.0, while the string "3" fails. Integers beyond 2^53 may be
  // rounded by the conversion to double.
  if (!value.is_number()) {
    double unused = 0;
    records::ValueSource src(value);
    try {
      src.fail_unexpected("f64");
    } catch (records::ReadFailure& f) {
      // The reader's exception ends here as an error Result; Args::number adds the key and command
      // to it.
      return Error{std::move(f.message)};
    }
    return unused;
  }
  return value.get<double>();
}

}  // namespace brindlex::commands
