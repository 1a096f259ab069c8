/*
 * Runs a watchdog thread that ends the process when a shutdown outlasts its limit. begin() starts
 * the thread, step() records what is under way, and finish() wakes and joins it; if the limit
 * passes first, watch() logs the last step and the report, runs the expiry hook and exits. One
 * mutex guards the flags, the step text and the hooks. The begin hook has to be set before
 * begin(), which takes it only once.
 */
#include "app/shutdown.h"

#include <cstdlib>

#include "platform/log.h"

namespace brindlex::app {

ShutdownDeadline::ShutdownDeadline(std::chrono::milliseconds limit) : limit_(limit) {}

ShutdownDeadline::~ShutdownDeadline() {
  finish();
}

void ShutdownDeadline::set_report(std::function<std::string()> report) {
  std::lock_guard lock(mu_);
  report_ = std::move(report);
}

void ShutdownDeadline::set_expiry(std::function<void()> expiry) {
  std::lock_guard lock(mu_);
  expiry_ = std::move(expiry);
}

void ShutdownDeadline::on_begin(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  begin_hook_ = std::move(hook);
}

void ShutdownDeadline::begin() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    if (begun_ || finished_) return;
    begun_ = true;
    hook = std::move(begin_hook_);
    watchdog_ = std::thread([this] { watch(); });
  }
  // Called without the lock, so the hook may itself use step() or begun().
  if (hook) hook();
}

void ShutdownDeadline::step(std::string what) {
  std::lock_guard lock(mu_);
  step_ = std::move(what);
}

void ShutdownDeadline::finish() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
  // A thread cannot join itself, which matters if the expiry hook leads back here.
  if (watchdog_.joinable() && watchdog_.get_id() != std::this_thread::get_id()) watchdog_.join();
}

bool ShutdownDeadline::begun() const {
  std::lock_guard lock(mu_);
  return begun_;
}

void ShutdownDeadline::watch() {
  std::unique_lock lock(mu_);
  // The predicate also covers a finish() that came before the wait began.
  if (cv_.wait_for(lock, limit_, [this] { return finished_; })) return;
  const std::string step = step_;
  auto report = report_;
  auto expiry = expiry_;
  lock.unlock();

  // The report reads other objects' state under their own locks; a stuck
  // step may hold none of them, so it is asked outside ours.
  std::string running = report ? report() : std::string();
  const auto seconds = std::chrono::duration<double>(limit_).count();
  auto& log = platform::logger(platform::kAppTarget);
  if (running.empty())
    log.error("Shutdown did not finish within {} s: abandoned while {}", seconds, step);
  else
    log.error("Shutdown did not finish within {} s: abandoned while {}; still running: {}", seconds,
              step, running);
  log.flush();
  if (expiry) expiry();
  // Skips destructors and exit handlers, which could wait on the stuck step; hence the flush
  // before it.
  std::_Exit(0);
}

}  // namespace brindlex::app
