/*
 * Turns each of the four kinds of store file into text in a caller's buffer, with one overload per
 * kind passing to a single template that picks the record's writer by type.
 */
#include "storage/store_render.h"

#include "records/descriptor.h"

namespace brindlex::records {
// Defined with the library's record tables.
template <>
const RecordDesc& describe<PatternFile>();
// An explicit specialization has to be declared before any use that would instantiate the
// template, so these stand ahead of render.
template <>
const RecordDesc& describe<ProcessorFile>();
template <>
const RecordDesc& describe<PipelineFile>();
template <>
const RecordDesc& describe<GrokLibraryFile>();
}  // namespace brindlex::records

namespace brindlex::storage::detail {

namespace {
template <class F>
void render(std::string& out, const F& file) {
  // Without this a reused buffer could carry the text of the previous save.
  out.clear();
  records::TextSink sink(out, true);
  records::AccessFor<F>::type::write(sink, file);
}
}  // namespace

void render_pretty(std::string& out, const records::PatternFile& file) {
  render(out, file);
}
void render_pretty(std::string& out, const records::ProcessorFile& file) {
  render(out, file);
}
void render_pretty(std::string& out, const records::PipelineFile& file) {
  render(out, file);
}
void render_pretty(std::string& out, const records::GrokLibraryFile& file) {
  render(out, file);
}

}  // namespace brindlex::storage::detail
