// Descriptor table of the single-pattern export document.

#include "records/descriptor.h"
#include "storage/pattern_store.h"

namespace brindlex::records {

// Defined with the library's record tables.
template <>
const RecordDesc& describe<NamedPattern>();
template <>
const RecordDesc& describe<MultilineRule>();
template <>
const RecordDesc& describe<PipelineConfig>();

// The order of the entries is the key order of the exported file. name and pattern lack omit_none,
// so each export has them. additionalPatterns is an optional list here, not a defaulted one as in
// SavePatternRequest, so that an unset value can drop the key; PatternExport::from_pattern leaves
// it unset for an empty list.
template <>
const RecordDesc& describe<storage::PatternExport>() {
  using E = storage::PatternExport;
  static const RecordDesc d(
      "PatternExport",
      {
          required<&E::name, StringK>("name"),
          optional<&E::description, StringK>("description").omit_none(),
          required<&E::pattern, StringK>("pattern"),
          optional<&E::additional_patterns, ListK<RecK<NamedPattern>>>("additionalPatterns")
              .omit_none(),
          optional<&E::multiline_rule, RecK<MultilineRule>>("multilineRule").omit_none(),
          optional<&E::pipeline_template, RecK<PipelineConfig>>("pipelineTemplate").omit_none(),
          optional<&E::preview_limit_bytes, UIntK<std::uint64_t>>("previewLimitBytes").omit_none(),
      });
  return d;
}

BRINDLEX_RECORD(storage::PatternExport)

}  // namespace brindlex::records
