// A tab whose piping file stops taking writes (a full disk) tells the page
// once, with the reason, and again when writes get through.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tab_fixture.h"
#include "tabs/window_push.h"

namespace brindlex::tabs::testing {
namespace {

// Runs a tab that pipes its lines to a file while a hook makes the writes fail, and counts the
// events the page gets. The test opens the tab, turns piping on, sends lines under ENOSPC, then
// clears the error and sends until a second event comes. Settling between sends lets the tab work
// through what was queued.
class PipeFailureTest : public TabFixture {};

TEST_F(PipeFailureTest, AFullDiskIsToldToThePageOnceWithItsReason) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("pipe_failure_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "tab.log";
  std::atomic<int> fail{0};
  auto e = env();
  // The hook reads the atomic at every call, so changing fail later switches the error on and off
  // without reopening the tab.
  e.writer_options->write_error = [&fail] { return fail.load(); };
  tab_.emplace(TabContext::create("t1", std::nullopt, e, 10'000, interval_));
  settle();
  ASSERT_TRUE(tab_->configure_log_writer(true, file.string()).ok());

  fail = ENOSPC;
  for (int i = 0; i < 6100; ++i) {
    send("line " + std::to_string(i) + " of a disk that is full");
    if (i % 500 == 0) settle();
  }
  settle();
  auto told = emitter_->events(kPipeFailedEvent);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].payload["tabId"], "t1");
  EXPECT_EQ(told[0].payload["error"], "Failed to flush log: No space left on device");

  fail = 0;
  // Stops at the second event; the bound of 200 lines ends the loop if none comes.
  for (int i = 0; i < 200 && emitter_->count(kPipeFailedEvent) == 1; ++i) {
    send("back " + std::to_string(i));
    settle();
  }
  told = emitter_->events(kPipeFailedEvent);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_TRUE(told[1].payload["error"].is_null());
  ASSERT_TRUE(tab_->configure_log_writer(false, std::nullopt).ok());
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("back 0"), std::string::npos);
  EXPECT_EQ(emitter_->count(kPipeFailedEvent), 2u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brindlex::tabs::testing
