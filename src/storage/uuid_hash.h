#pragma once
// Hashing of UUID values for the stores' unordered containers.

#include "records/uuid.h"

namespace brindlex::storage {

using UuidHash = records::UuidHash;

}  // namespace brindlex::storage
