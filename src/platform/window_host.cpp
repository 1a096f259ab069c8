/*
 * Provides window geometry helpers and a host that simulates windows without a display. create()
 * registers a window with the registry and records it in windows_; the getters and setters then
 * read or change that record, and close() removes it from both. mu_ guards the windows, the focus
 * and the dialog answers, while run() and quit() use a lock of their own. Dialogs show nothing:
 * file_dialog() and ask() draw their answers in turn from one list in an environment variable.
 */
#include "platform/window_host.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace brindlex::platform {

bool Monitor::contains(Point p) const {
  // Widened to 64 bits so that position plus size cannot overflow. The far edges are outside: at
  // origin 0 and width 1920, x = 1919 is contained and 1920 is not.
  const std::int64_t x = p.x, y = p.y;
  return x >= position.x && y >= position.y &&
         x < static_cast<std::int64_t>(position.x) + size.width &&
         y < static_cast<std::int64_t>(position.y) + size.height;
}

std::string no_window_text(const std::string& label) {
  return "window not found: " + label;
}

std::uint32_t ratio_size(double ratio, std::uint32_t side) {
  const double v = ratio * static_cast<double>(side);
  // These tests come before the cast because converting NaN or an out-of-range double to an
  // integer is undefined. Fractions are cut off: 0.5 of 1081 is 540.5 and gives 540.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Centres each axis separately. A length of 800 on a side of 1920 with origin 100 gives 100 + 1120
// / 2 = 660; a window longer than the side starts at the origin, so its top left corner stays on
// the monitor.
Point centred_position(const Monitor& monitor, Size size) {
  auto axis = [](std::int32_t origin, std::uint32_t side, std::uint32_t length) -> std::int32_t {
    if (length > side) return origin;
    const std::int64_t v =
        static_cast<std::int64_t>(origin) +
        (static_cast<std::int64_t>(side) - static_cast<std::int64_t>(length)) / 2;
    return static_cast<std::int32_t>(v);  // within [origin, origin + side)
  };
  return Point{axis(monitor.position.x, monitor.size.width, size.width),
               axis(monitor.position.y, monitor.size.height, size.height)};
}

// ---------------------------------------------------------------------------
// Headless

Result<Monitor> HeadlessHost::monitor_from_environment() {
  // Used as it stands when the variable is unset or empty.
  Monitor m{{0, 0}, {1920, 1080}, 1};
  const char* text = std::getenv("BRINDLEX_HEADLESS_MONITOR");
  if (!text || !*text) return m;
  std::int64_t v[4];
  std::string_view rest(text);
  for (int i = 0; i < 4; ++i) {
    // from_chars stops at the first character that is not part of the number. That must be a comma
    // after the first three values and the end of the text after the fourth, so "0,0,1280" and
    // "0,0,1280,720x" are both refused.
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v[i]);
    const bool last = i == 3;
    if (ec != std::errc() || (!last && (p == rest.data() + rest.size() || *p != ',')) ||
        (last && p != rest.data() + rest.size()))
      return Error{"BRINDLEX_HEADLESS_MONITOR must be X,Y,WIDTH,HEIGHT"};
    rest = std::string_view(p, rest.data() + rest.size() - p);
    if (!last) rest.remove_prefix(1);
  }
  auto fits_i32 = [](std::int64_t x) {
    return x >= std::numeric_limits<std::int32_t>::min() &&
           x <= std::numeric_limits<std::int32_t>::max();
  };
  // The position may be negative, but width and height must be at least 1. Checking the ranges
  // here keeps the narrowing casts below from changing a value.
  if (!fits_i32(v[0]) || !fits_i32(v[1]) || v[2] <= 0 || v[3] <= 0 ||
      v[2] > std::numeric_limits<std::int32_t>::max() ||
      v[3] > std::numeric_limits<std::int32_t>::max())
    return Error{"BRINDLEX_HEADLESS_MONITOR must be X,Y,WIDTH,HEIGHT"};
  m.position = {static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1])};
  m.size = {static_cast<std::uint32_t>(v[2]), static_cast<std::uint32_t>(v[3])};
  return m;
}

HeadlessHost::HeadlessHost(WindowRegistry& registry, Monitor monitor)
    : registry_(registry), monitor_(monitor) {}

// Runs the task on the calling thread before returning; nothing is queued for run(). A task that
// calls back into the host locks mu_ again on the same thread, so the mutex has to allow that.
void HeadlessHost::post(std::function<void()> task) {
  // The windows live under one lock; a task runs whole under it, so a find
  // followed by a create is one step.
  std::lock_guard lock(mu_);
  task();
}

void HeadlessHost::run() {
  std::unique_lock lock(quit_mu_);
  // quit_ stays set, so a quit() that comes before run() makes it return at once. The predicate
  // also covers spurious wake-ups.
  quit_cv_.wait(lock, [&] { return quit_; });
}

void HeadlessHost::quit() {
  std::lock_guard lock(quit_mu_);
  quit_ = true;
  quit_cv_.notify_all();
}

Result<std::string> HeadlessHost::create(const WindowSpec& spec) {
  std::lock_guard lock(mu_);
  if (windows_.count(spec.label))
    return Error{"a window labelled " + spec.label + " already exists"};
  // isfinite is needed besides the sign test, since NaN and infinity both get past "<= 0".
  if (!std::isfinite(spec.width) || !std::isfinite(spec.height) || spec.width <= 0 ||
      spec.height <= 0)
    return Error{"the window size must be positive"};
  // Only the main window's route is passed on unchanged; for other labels a route "notes/4"
  // becomes "/notes/4". The registry goes first, so its refusal leaves windows_ and the focus
  // untouched.
  Result<std::string> url = spec.label == "main"
                                ? registry_.announce_main(spec.route)
                                : registry_.open_window(spec.label, "/" + spec.route, spec.title);
  if (!url.ok()) return url;
  Window w;
  // With a side of 1, ratio_size serves as a bounded conversion to whole pixels: 1024.6 becomes
  // 1024.
  w.size = {ratio_size(spec.width, 1), ratio_size(spec.height, 1)};
  w.position = centred_position(monitor_, w.size);
  windows_[spec.label] = w;
  focused_ = spec.label;
  return url;
}

bool HeadlessHost::exists(const std::string& label) const {
  std::lock_guard lock(mu_);
  return windows_.count(label) > 0;
}

std::vector<std::string> HeadlessHost::labels() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

Status HeadlessHost::close(const std::string& label) {
  std::lock_guard lock(mu_);
  if (!windows_.count(label)) return Error{no_window_text(label)};
  // Called while the window still exists, so the handler can still query it; closed comes after
  // the window has left both windows_ and the registry. The handler gives no answer back, so it
  // cannot stop the close.
  if (events_.close_requested) events_.close_requested(label);
  windows_.erase(label);
  registry_.close_window(label);
  // Focus does not pass to another window; focused() returns an empty string until the next
  // focus() or create().
  if (focused_ == label) focused_.clear();
  if (events_.closed) events_.closed(label);
  return ok_status();
}

// Declares lock, it and w in the calling member's own scope, so the lock lasts until that member
// returns and w stays valid meanwhile. It can return an Error, so it fits only members whose
// result type accepts one.
#define BRINDLEX_FIND(label)                                     \
  std::lock_guard lock(mu_);                                     \
  auto it = windows_.find(label);                                \
  if (it == windows_.end()) return Error{no_window_text(label)}; \
  auto& w = it->second;                                          \
  (void)w

Status HeadlessHost::focus(const std::string& label) {
  BRINDLEX_FIND(label);
  focused_ = label;
  return ok_status();
}

std::string HeadlessHost::focused() const {
  std::lock_guard lock(mu_);
  return focused_;
}

Result<Point> HeadlessHost::outer_position(const std::string& label) const {
  BRINDLEX_FIND(label);
  return w.position;
}
Result<Size> HeadlessHost::outer_size(const std::string& label) const {
  BRINDLEX_FIND(label);
  return w.size;
}
// The simulated windows have no frame, so inner and outer size are the same value.
Result<Size> HeadlessHost::inner_size(const std::string& label) const {
  BRINDLEX_FIND(label);
  return w.size;
}
Result<bool> HeadlessHost::is_maximized(const std::string& label) const {
  BRINDLEX_FIND(label);
  return w.maximized;
}
Result<bool> HeadlessHost::is_fullscreen(const std::string& label) const {
  BRINDLEX_FIND(label);
  return w.fullscreen;
}
Result<bool> HeadlessHost::is_visible(const std::string& label) const {
  BRINDLEX_FIND(label);
  return w.visible;
}
Result<bool> HeadlessHost::is_decorated(const std::string& label) const {
  BRINDLEX_FIND(label);
  return w.decorated;
}
Result<double> HeadlessHost::scale_factor(const std::string& label) const {
  BRINDLEX_FIND(label);
  return monitor_.scale;
}

Result<std::optional<Monitor>> HeadlessHost::current_monitor(const std::string& label) const {
  BRINDLEX_FIND(label);
  // The virtual monitor when the window overlaps it, else none.
  const std::int64_t x = w.position.x, y = w.position.y;
  const std::int64_t mx = monitor_.position.x, my = monitor_.position.y;
  // Touching edges do not overlap: a window at x = -800 with width 800 ends at 0, and 0 > 0 is
  // false for a monitor at 0.
  const bool overlaps = x + w.size.width > mx && x < mx + monitor_.size.width &&
                        y + w.size.height > my && y < my + monitor_.size.height;
  // contains() still finds a window of size zero at the monitor's origin, which the overlap test
  // misses.
  if (!overlaps && !monitor_.contains(w.position)) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_);
}

std::vector<Monitor> HeadlessHost::monitors() const {
  return {monitor_};
}

Status HeadlessHost::set_position(const std::string& label, Point outer) {
  BRINDLEX_FIND(label);
  w.position = outer;
  return ok_status();
}
Status HeadlessHost::set_outer_size(const std::string& label, Size outer) {
  BRINDLEX_FIND(label);
  // Raises a too small size instead of refusing it, each axis by itself: with a minimum of
  // 400x300, a request for 200x500 gives 400x500.
  w.size = {std::max(outer.width, w.min_size.width), std::max(outer.height, w.min_size.height)};
  return ok_status();
}
Status HeadlessHost::set_inner_size(const std::string& label, Size inner) {
  return set_outer_size(label, inner);
}
Status HeadlessHost::set_maximized(const std::string& label, bool on) {
  BRINDLEX_FIND(label);
  // Only the flag changes; size and position keep their values, as they do for fullscreen.
  w.maximized = on;
  return ok_status();
}
Status HeadlessHost::set_fullscreen(const std::string& label, bool on) {
  BRINDLEX_FIND(label);
  w.fullscreen = on;
  return ok_status();
}
Status HeadlessHost::set_decorated(const std::string& label, bool on) {
  BRINDLEX_FIND(label);
  w.decorated = on;
  return ok_status();
}
Status HeadlessHost::show(const std::string& label) {
  BRINDLEX_FIND(label);
  w.visible = true;
  return ok_status();
}
Status HeadlessHost::set_min_size(const std::string& label, double width, double height) {
  BRINDLEX_FIND(label);
  w.min_size = {ratio_size(width, 1), ratio_size(height, 1)};
  // A larger minimum grows the window at once: 600x400 with a new minimum of 800x300 becomes
  // 800x400. A smaller one does not shrink it.
  w.size = {std::max(w.size.width, w.min_size.width), std::max(w.size.height, w.min_size.height)};
  return ok_status();
}

#undef BRINDLEX_FIND

Result<records::Json> HeadlessHost::next_answer() {
  std::lock_guard lock(mu_);
  // The variable is read once, at the first dialog. A failure is kept in answers_error_, so later
  // dialogs report the same error.
  if (!answers_loaded_) {
    answers_loaded_ = true;
    const char* text = std::getenv("BRINDLEX_DIALOG_ANSWERS");
    if (!text) {
      answers_error_ = "No dialog can be shown: BRINDLEX_DIALOG_ANSWERS is not set";
    } else if (auto parsed = records::parse_json(text); !parsed.ok()) {
      answers_error_ = "BRINDLEX_DIALOG_ANSWERS is not valid JSON: " + parsed.error();
    } else if (!parsed->is_array()) {
      answers_error_ = "BRINDLEX_DIALOG_ANSWERS must be a JSON list of answers";
    } else {
      for (auto& a : *parsed) answers_.push_back(a);
    }
  }
  if (answers_error_) return Error{*answers_error_};
  if (next_answer_ >= answers_.size())
    return Error{"No dialog answer left in BRINDLEX_DIALOG_ANSWERS"};
  // The position moves on for file dialogs and questions alike, so the list must follow the order
  // in which the dialogs open. An answer of the wrong type is used up too.
  return answers_[next_answer_++];
}

void HeadlessHost::file_dialog(const std::string& label, const FileDialogRequest& request,
                               std::function<void(Result<records::Json>)> done) {
  // Checked before next_answer(), so a dialog for an unknown window uses up no answer. Each path
  // calls done once, before this function returns.
  if (!exists(label)) return done(Error{no_window_text(label)});
  auto answer = next_answer();
  if (!answer.ok()) return done(answer);
  const records::Json& a = *answer;
  auto wrong = [&] {
    done(Error{std::string("The dialog answer in BRINDLEX_DIALOG_ANSWERS is not ") +
               (request.multiple ? "a path, a list of paths or null" : "a path or null")});
  };
  if (a.is_null()) return done(records::Json(nullptr));
  if (a.is_string()) {
    // A request for several paths gets a list even for a single one: "/tmp/a" becomes ["/tmp/a"].
    if (request.multiple) return done(records::Json::array({a}));
    return done(a);
  }
  // A save request refuses a list even when multiple is set. An empty list passes the loop and is
  // handed on as it is.
  if (a.is_array() && request.multiple && !request.save) {
    for (const auto& p : a)
      if (!p.is_string()) return wrong();
    return done(a);
  }
  wrong();
}

void HeadlessHost::ask(const std::string& label, const AskRequest&,
                       std::function<void(Result<bool>)> done) {
  if (!exists(label)) return done(Error{no_window_text(label)});
  auto answer = next_answer();
  if (!answer.ok()) return done(Error{answer.error()});
  // Strictly true or false; a number, string or null is an error rather than being converted.
  if (!answer->is_boolean())
    return done(Error{"The dialog answer in BRINDLEX_DIALOG_ANSWERS is not a boolean"});
  done(answer->get<bool>());
}

}  // namespace brindlex::platform
