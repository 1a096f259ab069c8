// Descriptor tables of the application command results.

#include "commands/app_commands.h"
#include "records/descriptor.h"

namespace brindlex::records {

using commands::SystemInfo;
using platform::FontInfo;

template <>
const RecordDesc& describe<SystemInfo>() {
  // A function-local static: the table is built on the first call, whichever thread makes it, and
  // later calls return a reference to that same object, so the reference stays valid until static
  // destruction.
  static const RecordDesc d("SystemInfo",
                            {
                                required<&SystemInfo::arch, StringK>("arch"),
                                required<&SystemInfo::os, StringK>("os"),
                                required<&SystemInfo::build_number, StringK>("build_number"),
                                required<&SystemInfo::build_commit, StringK>("build_commit"),
                            });
  return d;
}
BRINDLEX_RECORD(SystemInfo)

template <>
const RecordDesc& describe<FontInfo>() {
  // The key strings are literals apart from the member pointers, so renaming a member of FontInfo
  // leaves its keys as they are.
  static const RecordDesc d("FontInfo", {
                                            required<&FontInfo::name, StringK>("name"),
                                            required<&FontInfo::family, StringK>("family"),
                                        });
  return d;
}
BRINDLEX_RECORD(FontInfo)

}  // namespace brindlex::records
