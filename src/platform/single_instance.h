#pragma once
// One running instance per user: the first process holds an exclusive lock on
// "<app data dir>/brindlex.lock" (which holds its pid) and listens on
// "<app data dir>/brindlex.sock"; a later launch finds the lock taken, tells
// the first through the socket and waits for its answer. No answer in time
// (the first is stopped, hung, or ending without letting go of the lock)
// makes the later launch say so instead of ending silently.

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "records/result.h"

namespace brindlex::platform {

enum class InstanceRole {
  primary,       // this process holds the lock
  secondary,     // another process does; it was told of this launch and answered
  unresponsive,  // another process does, but gave no answer in time (holder_pid())
};

class SingleInstance {
 public:
  explicit SingleInstance(std::filesystem::path dir,
                          std::chrono::milliseconds answer_timeout = std::chrono::seconds(2));
  ~SingleInstance();  // release()
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock or learns that another process has it. As primary,
  // `on_second_launch` runs on a thread of its own for every later launch.
  // The error text says why neither could be decided.
  Result<InstanceRole> acquire(std::function<void()> on_second_launch = {});
  // After `unresponsive`: the pid the lock file names (0 when unreadable).
  long holder_pid() const { return holder_pid_; }
  // Stops answering later launches but keeps the lock: an ending instance
  // lets a new launch wait for the lock instead of being told it runs.
  void stop_listening();
  // Stops listening and drops the lock. Idempotent.
  void release();

 private:
  std::filesystem::path dir_;
  std::chrono::milliseconds answer_timeout_;
  long holder_pid_ = 0;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread listener_;
};

}  // namespace brindlex::platform
