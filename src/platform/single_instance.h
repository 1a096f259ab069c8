#pragma once
// One running instance per user: the first process holds an exclusive lock on
// "<app data dir>/brindlex.lock" and listens on "<app data dir>/brindlex.sock";
// a later launch finds the lock taken, tells the first through the socket and
// is told to end.

#include <filesystem>
#include <functional>
#include <thread>

#include "records/result.h"

namespace brindlex::platform {

enum class InstanceRole {
  primary,    // this process holds the lock
  secondary,  // another process does; it was told of this launch
};

class SingleInstance {
 public:
  explicit SingleInstance(std::filesystem::path dir);
  ~SingleInstance();  // release()
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock or learns that another process has it. As primary,
  // `on_second_launch` runs on a thread of its own for every later launch.
  // The error text says why neither could be decided.
  Result<InstanceRole> acquire(std::function<void()> on_second_launch = {});
  // Stops listening and drops the lock. Idempotent.
  void release();

 private:
  std::filesystem::path dir_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread listener_;
};

}  // namespace brindlex::platform
