#pragma once
// A bound on the program's end. Once a stop is asked for, the rest of the
// shutdown (window-state save, bridge, runtime, tabs) has a fixed time; a step
// that hangs (a blocking-pool task stuck in a system call, a worker that does
// not return) is abandoned: the watchdog logs what was still going on and ends
// the process (or runs the restart that was asked for).
//
//   ShutdownDeadline deadline(std::chrono::seconds(5));
//   deadline.set_report([&] { return dispatcher.running_summary(); });
//   ...                      // a stop signal: deadline.begin()
//   deadline.step("stopping the runtime");
//   rt.stop();
//   deadline.finish();       // in time: the watchdog goes quietly

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace brindlex::app {

class ShutdownDeadline {
 public:
  explicit ShutdownDeadline(std::chrono::milliseconds limit);
  ~ShutdownDeadline();  // finish()
  ShutdownDeadline(const ShutdownDeadline&) = delete;
  ShutdownDeadline& operator=(const ShutdownDeadline&) = delete;

  // What is still running, for the abandon message ("" when nothing is known).
  void set_report(std::function<std::string()> report);
  // Runs when the limit passes; default: std::_Exit(0). It runs on the
  // watchdog's thread while the shutdown may still hold any lock.
  void set_expiry(std::function<void()> expiry);
  // Runs once at the first begin(), on the caller's thread.
  void on_begin(std::function<void()> hook);

  // Starts the clock; later calls do nothing. Any thread.
  void begin();
  // Names the step under way (logged when the limit passes). Any thread.
  void step(std::string what);
  // The shutdown completed: the watchdog stops without acting. Idempotent.
  void finish();

  bool begun() const;
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  void watch();

  const std::chrono::milliseconds limit_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool begun_ = false;
  bool finished_ = false;
  std::string step_ = "ending the window host";
  std::function<std::string()> report_;
  std::function<void()> expiry_;
  std::function<void()> begin_hook_;
  std::thread watchdog_;
};

}  // namespace brindlex::app
