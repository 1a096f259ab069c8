// Descriptor tables of the tabs layer's own records.

#include "records/descriptor.h"
#include "sources/source_records.h"
#include "tabs/auto_detect.h"
#include "tabs/tab_manager.h"

namespace brindlex::records {

using tabs::AutoDetectReadyEvent;
using tabs::AutoDetectStatus;
using tabs::AutoDetectStatusEvent;

// One struct holds the fields of all kinds, and each row names only those that belong to its kind.
// Row order matters: the two functions at the end cast between `kind` and the row index, so the
// enumerators must be numbered as the rows stand. Index 1 is "collecting", with sampleCount and
// startedAt. A kind added in the middle needs its row in the same place, or later kinds get the
// wrong tag with no compile error.
template <>
const TaggedDesc& describe_tagged<AutoDetectStatus>() {
  using S = AutoDetectStatus;
  // A local static is built on the first call, once even if threads race, and lives until the
  // program ends, so callers may keep the reference.
  static const TaggedDesc d(
      "AutoDetectStatus", "type",
      {
          {"idle", RecordDesc("", {}).as_variant("AutoDetectStatus", "Idle")},
          {"collecting", RecordDesc("",
                                    {
                                        required<&S::sample_count, USizeK>("sampleCount"),
                                        required<&S::started_at, StringK>("startedAt"),
                                    })
                             .as_variant("AutoDetectStatus", "Collecting")},
          {"analyzing", RecordDesc("", {}).as_variant("AutoDetectStatus", "Analyzing")},
          {"completed", RecordDesc("",
                                   {
                                       required<&S::processor_name, StringK>("processorName"),
                                       required<&S::created_at, StringK>("createdAt"),
                                   })
                            .as_variant("AutoDetectStatus", "Completed")},
          {"failed", RecordDesc("",
                                {
                                    required<&S::error, StringK>("error"),
                                    required<&S::can_retry, BoolK>("canRetry"),
                                })
                         .as_variant("AutoDetectStatus", "Failed")},
          {"disabled", RecordDesc("", {}).as_variant("AutoDetectStatus", "Disabled")},
      },
      [](const void* r) { return static_cast<std::size_t>(static_cast<const S*>(r)->kind); },
      [](void* r, std::size_t i) { static_cast<S*>(r)->kind = static_cast<S::Kind>(i); });
  return d;
}

template <>
const RecordDesc& describe<AutoDetectStatusEvent>() {
  // The status goes through the tagged table above, so the fields found under "status" depend on
  // its kind.
  static const RecordDesc d(
      "AutoDetectStatusEvent",
      {
          required<&AutoDetectStatusEvent::tab_id, StringK>("tabId"),
          required<&AutoDetectStatusEvent::status, TaggedK<AutoDetectStatus>>("status"),
      });
  return d;
}

template <>
const RecordDesc& describe<AutoDetectReadyEvent>() {
  // Members are bound by pointer, so renaming one in the struct stops the build here. The quoted
  // key is a separate text, and changing it changes the record for whoever reads it.
  static const RecordDesc d(
      "AutoDetectReadyEvent",
      {
          required<&AutoDetectReadyEvent::tab_id, StringK>("tabId"),
          required<&AutoDetectReadyEvent::sample_count, USizeK>("sampleCount"),
      });
  return d;
}

template <>
const RecordDesc& describe<tabs::AutoDetectResult>() {
  using R = tabs::AutoDetectResult;
  // Only "success" is required; the other keys are left out when they have no value. A result with
  // just an error therefore has two keys, "success" and "error". The match rate is an unsigned
  // whole number and can't carry a fraction.
  static const RecordDesc d(
      "AutoDetectResult",
      {
          required<&R::success, BoolK>("success"),
          optional<&R::processor_id, UuidK>("processorId").omit_none(),
          optional<&R::processor_name, StringK>("processorName").omit_none(),
          optional<&R::pipeline_id, UuidK>("pipelineId").omit_none(),
          optional<&R::match_source, StringK>("matchSource").omit_none(),
          optional<&R::error, StringK>("error").omit_none(),
          optional<&R::match_rate, UIntK<std::uint64_t>>("matchRate").omit_none(),
      });
  return d;
}

template <>
const RecordDesc& describe<tabs::AutoDetectCompletedEvent>() {
  using E = tabs::AutoDetectCompletedEvent;
  // The result is nested under its own key and is required, for a failed detection as much as for
  // a successful one.
  static const RecordDesc d("AutoDetectCompletedEvent",
                            {
                                required<&E::tab_id, StringK>("tabId"),
                                required<&E::result, RecK<tabs::AutoDetectResult>>("result"),
                            });
  return d;
}

template <>
const RecordDesc& describe<tabs::TabInfo>() {
  using T = tabs::TabInfo;
  // In records filled by TabManager::tab_infos, the sources already show a holding tab by name
  // instead of by id.
  static const RecordDesc d("TabInfo",
                            {
                                required<&T::id, StringK>("id"),
                                required<&T::name, StringK>("name"),
                                required<&T::stats, RecK<log_store::TabStats>>("stats"),
                                required<&T::sources, ListK<RecK<sources::SourceInfo>>>("sources"),
                            });
  return d;
}

// Each type described above has its line here. Keep these below the specializations: C++ wants an
// explicit specialization declared before any use that would instantiate the general template.
BRINDLEX_RECORD(tabs::TabInfo)
BRINDLEX_RECORD(AutoDetectStatus)
BRINDLEX_RECORD(AutoDetectStatusEvent)
BRINDLEX_RECORD(AutoDetectReadyEvent)
BRINDLEX_RECORD(tabs::AutoDetectResult)
BRINDLEX_RECORD(tabs::AutoDetectCompletedEvent)

}  // namespace brindlex::records
