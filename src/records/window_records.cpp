// Descriptor tables of the window records.

#include "records/descriptor.h"
#include "records/registry.h"
#include "records/window.h"

namespace brindlex::records {

using I32 = IntK<std::int32_t>;
using U32 = UIntK<std::uint32_t>;

// Maps three window-related structs to their keys through one static descriptor table each, and
// adds them to a registry by name. Each table pairs a member pointer with a value kind that has to
// suit the member's C++ type, and is built once, on the first describe call.
template <>
const RecordDesc& describe<WindowState>() {
  // Positions use the signed kind because desktop coordinates can be negative, for example x =
  // -1920 on a monitor left of the origin; sizes use the unsigned one.
  static const RecordDesc d("WindowState",
                            {
                                required<&WindowState::x, I32>("x"),
                                required<&WindowState::y, I32>("y"),
                                required<&WindowState::width, U32>("width"),
                                required<&WindowState::height, U32>("height"),
                                required<&WindowState::maximized, BoolK>("maximized"),
                            });
  return d;
}
BRINDLEX_RECORD(WindowState)

namespace {
// Stateless setter handed to defaulted() below; it writes through the reference, so the field
// itself changes.
struct True {
  void operator()(bool& b) const { b = true; }
};
struct False {
  void operator()(bool& b) const { b = false; }
};
}  // namespace

template <>
const RecordDesc& describe<SavedWindow>() {
  // The setters repeat the member initializers of SavedWindow: maximized and fullscreen false,
  // visible and decorated true. Change both places together, or a default-constructed SavedWindow
  // and these defaults will disagree.
  static const RecordDesc d("SavedWindow",
                            {
                                required<&SavedWindow::x, I32>("x"),
                                required<&SavedWindow::y, I32>("y"),
                                required<&SavedWindow::width, U32>("width"),
                                required<&SavedWindow::height, U32>("height"),
                                defaulted<&SavedWindow::maximized, BoolK>("maximized", False{}),
                                defaulted<&SavedWindow::visible, BoolK>("visible", True{}),
                                defaulted<&SavedWindow::decorated, BoolK>("decorated", True{}),
                                defaulted<&SavedWindow::fullscreen, BoolK>("fullscreen", False{}),
                            });
  return d;
}
BRINDLEX_RECORD(SavedWindow)

template <>
const RecordDesc& describe<DialogFilter>() {
  // ListK takes the kind of one element, so StringK here matches the vector's std::string.
  static const RecordDesc d("DialogFilter",
                            {
                                required<&DialogFilter::name, StringK>("name"),
                                required<&DialogFilter::extensions, ListK<StringK>>("extensions"),
                            });
  return d;
}
BRINDLEX_RECORD(DialogFilter)

void register_window_records(RecordRegistry& registry) {
  // These names are separate literals from those in the tables above, so a rename has to touch
  // both.
  registry.add<WindowState>("WindowState");
  registry.add<SavedWindow>("SavedWindow");
  registry.add<DialogFilter>("DialogFilter");
}

}  // namespace brindlex::records
