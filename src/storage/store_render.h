#pragma once
// Pretty rendering of the store files into a caller's buffer, so that a store
// reuses one buffer for all its saves instead of growing (and page-faulting)
// a fresh multi-megabyte string every time. The bytes are exactly those of
// records::to_pretty.

#include <string>

#include "records/library.h"

namespace brindlex::storage::detail {

void render_pretty(std::string& out, const records::PatternFile& file);
void render_pretty(std::string& out, const records::ProcessorFile& file);
void render_pretty(std::string& out, const records::PipelineFile& file);
void render_pretty(std::string& out, const records::GrokLibraryFile& file);

}  // namespace brindlex::storage::detail
