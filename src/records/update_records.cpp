// Descriptor tables of the update manifest.

#include "records/descriptor.h"
#include "records/registry.h"
#include "records/update.h"

namespace brindlex::records {

// Ties the members of the two manifest structs to their text keys, one descriptor table per
// struct, and adds both structs to a registry by name. Each table is a function-local static,
// built on the first call of its describe specialization and then returned by reference, so all
// callers share one instance.
template <>
const RecordDesc& describe<UpdatePlatform>() {
  static const RecordDesc d("UpdatePlatform",
                            {
                                required<&UpdatePlatform::url, StringK>("url"),
                                required<&UpdatePlatform::signature, StringK>("signature"),
                            });
  return d;
}
BRINDLEX_RECORD(UpdatePlatform)

template <>
const RecordDesc& describe<UpdateManifest>() {
  // The platforms member is a raw Json value read as AnyK, so nothing in this table ties its
  // entries to the UpdatePlatform table.
  static const RecordDesc d("UpdateManifest",
                            {
                                required<&UpdateManifest::version, StringK>("version"),
                                optional<&UpdateManifest::notes, StringK>("notes"),
                                optional<&UpdateManifest::pub_date, StringK>("pub_date"),
                                required<&UpdateManifest::platforms, AnyK>("platforms"),
                            });
  return d;
}
BRINDLEX_RECORD(UpdateManifest)

void register_update_records(RecordRegistry& registry) {
  registry.add<UpdatePlatform>("UpdatePlatform");
  registry.add<UpdateManifest>("UpdateManifest");
}

}  // namespace brindlex::records
