// The gate between library writes and the program's end: a change that has
// not begun writing never begins once the gate is closed; one that is
// writing is waited for.

#include "storage/write_gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brindlex::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(StoreWriteGate, ChangesNotYetWritingAreStoppedAndWritingOnesAwaited) {
  StoreWriteGate gate;
  std::atomic<bool> finished{false};
  bool saw_finished = false;
  StoreWriteGate::Report report;
  {
    auto planning = gate.track("the import of 3 items");
    auto writing = gate.track("the import of 10 items");
    { auto done = gate.track("a change that ended"); }
    ASSERT_TRUE(writing.begin_writing());

    std::thread closer([&] {
      report = gate.close();
      saw_finished = finished.load();
    });
    // The writer ends only once the gate is closed: close() must have waited
    // for it to see it finished.
    while (!gate.is_closed()) std::this_thread::yield();
    EXPECT_FALSE(planning.begin_writing());
    finished = true;
    { auto moved = std::move(writing); }
    closer.join();
  }
  EXPECT_TRUE(saw_finished);
  EXPECT_THAT(report.waited_for, ElementsAre("the import of 10 items"));
  EXPECT_THAT(report.stopped, ElementsAre("the import of 3 items"));

  // Closed for good: a later change never writes, and closing again waits
  // for nothing.
  auto late = gate.track("a late import");
  EXPECT_FALSE(late.begin_writing());
  auto again = gate.close();
  EXPECT_THAT(again.waited_for, IsEmpty());
  EXPECT_THAT(again.stopped, ElementsAre("a late import"));
}

}  // namespace
}  // namespace brindlex::storage
