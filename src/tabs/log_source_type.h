#pragma once
// A tab lists its subscriptions with the sources' own record.

#include "sources/source_records.h"

namespace brindlex::tabs {

using LogSourceType = sources::LogSourceType;

}  // namespace brindlex::tabs
