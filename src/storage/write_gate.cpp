/*
 * Keeps a table of registered changes so that closing can turn away those not yet writing and wait
 * for those that are. The mutex covers both the table and closed_, so begin_writing either marks
 * its entry before close looks or finds the gate closed. A Change removes its entry when
 * destroyed, which wakes close.
 */
#include "storage/write_gate.h"

namespace brindlex::storage {

StoreWriteGate& StoreWriteGate::process() {
  static StoreWriteGate gate;
  return gate;
}

StoreWriteGate::Change::~Change() {
  if (gate_) gate_->leave(id_);
}

bool StoreWriteGate::Change::begin_writing() {
  return gate_ && gate_->start_writing(id_);
}

StoreWriteGate::Change StoreWriteGate::track(std::string what) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_++;
  changes_.emplace(id, Entry{std::move(what), false});
  return Change(this, id);
}

bool StoreWriteGate::start_writing(std::uint64_t id) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  changes_[id].writing = true;
  return true;
}

void StoreWriteGate::leave(std::uint64_t id) {
  {
    std::lock_guard lock(mu_);
    changes_.erase(id);
  }
  cv_.notify_all();
}

StoreWriteGate::Report StoreWriteGate::close() {
  std::unique_lock lock(mu_);
  closed_ = true;
  Report report;
  // The report is filled before the wait, since changes erase their entries as they end.
  for (const auto& [id, change] : changes_) {
    (change.writing ? report.waited_for : report.stopped).push_back(change.what);
  }
  // Entries not writing do not hold this up: with closed_ set they can no longer start.
  cv_.wait(lock, [this] {
    for (const auto& [id, change] : changes_) {
      if (change.writing) return false;
    }
    return true;
  });
  return report;
}

bool StoreWriteGate::is_closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace brindlex::storage
