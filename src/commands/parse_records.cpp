// Descriptor tables of the processor configuration test and the wrapper
// presets.

#include "commands/parse_commands.h"
#include "records/descriptor.h"
#include "records/registry.h"

namespace brindlex::records {

using commands::LineParseResult;
using commands::WrapperPreset;

// Each row ties a JSON key to a member and to the kind that writes it, so a member's type and its
// kind change together. `parsed` and `error` are optional rows because a line usually has one
// without the other: a JSON line that fails has an error and no parsed value.
template <>
const RecordDesc& describe<LineParseResult>() {
  using R = LineParseResult;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const RecordDesc d("LineParseResult", {
                                                   required<&R::line, StringK>("line"),
                                                   required<&R::matched, BoolK>("matched"),
                                                   optional<&R::parsed, AnyK>("parsed"),
                                                   optional<&R::error, StringK>("error"),
                                               });
  return d;
}

template <>
const RecordDesc& describe<WrapperPreset>() {
  using R = WrapperPreset;
  // Three keys differ from their members' names: processorId, contentField and envelopeFields.
  // Renaming a member leaves the JSON as it is; changing the string does not.
  static const RecordDesc d("WrapperPreset",
                            {
                                required<&R::id, StringK>("id"),
                                required<&R::name, StringK>("name"),
                                required<&R::description, StringK>("description"),
                                required<&R::processor_id, UuidK>("processorId"),
                                required<&R::content_field, StringK>("contentField"),
                                required<&R::envelope_fields, ListK<StringK>>("envelopeFields"),
                            });
  return d;
}

BRINDLEX_RECORD(LineParseResult)
BRINDLEX_RECORD(WrapperPreset)

}  // namespace brindlex::records

namespace brindlex::commands {

// The names are spelled as in the two tables above.
void register_parse_command_records(records::RecordRegistry& registry) {
  registry.add<LineParseResult>("LineParseResult");
  registry.add<WrapperPreset>("WrapperPreset");
}

}  // namespace brindlex::commands
