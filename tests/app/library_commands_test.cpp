// The library command bodies where the bridge cannot reach: a write to the
// user's file that fails half-way, and a program without a tab manager yet.

#include "commands/library_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "records/json.h"
#include "storage/library.h"
#include "storage/user_file_write.h"

namespace brindlex::commands {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string,
// so a missing target shows up as a failed comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Holds one pack in a store under a new directory and runs the export coroutine on a real runtime,
// so that a test sees both the answer and what is left on disk.
class ExportToFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "brindlex-library-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    auto packs = storage::GrokLibraryStore::open(root_ / "data", [] {
      records::GrokPatternPack p;
      p.id = records::Uuid::parse("30000000-0000-0000-0000-000000000001").value();
      // The name shows twice in what the test expects: in the file name web-servers.grok of the
      // exports copy and in the first line, "# Web Servers".
      p.name = "Web Servers";
      p.category = "Web";
      p.patterns = {{"HOST", "[a-z]+"}};
      return std::vector<records::GrokPatternPack>{p};
    });
    // The result is dereferenced just below, so a store that did not open must end the set-up
    // here.
    ASSERT_TRUE(packs.ok()) << packs.error();
    parser_.grok_library_store = *packs;
    rt_.start();
  }
  void TearDown() override {
    // The injection is set through a free function and outlives the fixture, so it is cleared even
    // when an ASSERT has cut the test short.
    storage::detail::inject_user_write_failure(std::nullopt);
    rt_.stop();
    // With an error code, a clean-up that fails does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Turns the coroutine into a plain call. The lambda captures id and target by reference and is
  // itself a local, which holds only because get() waits here for the end. It must be called from
  // a thread other than the runtime's, or it could block the work it waits for.
  Result<records::Json> export_to(const fs::path& target) {
    auto id = records::Uuid::parse("30000000-0000-0000-0000-000000000001").value();
    auto call = [&]() -> boost::asio::awaitable<std::optional<Result<records::Json>>> {
      co_return co_await export_grok_pack_to_file(parser_, rt_, id, target.string());
    };
    return *boost::asio::co_spawn(rt_.executor(), call(), boost::asio::use_future).get();
  }

  fs::path root_;
  runtime::Runtime rt_{2, 1};
  ParserState parser_;
};

TEST_F(ExportToFile, AFailedWriteKeepsTheOldFileWholeAndLeavesNoTemporaryFile) {
  const fs::path dir = root_ / "out";
  fs::create_directories(dir);
  const fs::path target = dir / "mine.grok";
  std::ofstream(target, std::ios::binary) << "the user's own text";

  using storage::detail::UserWriteStep;
  for (UserWriteStep step : {UserWriteStep::write, UserWriteStep::sync, UserWriteStep::rename}) {
    // Each round replaces the step of the round before. ENOSPC gives the "No space left on device"
    // in the expected error.
    storage::detail::inject_user_write_failure(storage::detail::InjectedWriteFailure{step, ENOSPC});
    auto r = export_to(target);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to write file: No space left on device");
    EXPECT_EQ(read_file(target), "the user's own text");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
  // The exports copy was written before the user's file was tried.
  EXPECT_EQ(read_file(parser_.grok_library_store->exports_folder() / "web-servers.grok"),
            "# Web Servers\n# Exported from Brindlex\n\nHOST [a-z]+");

  // With the injection gone the same call to the same target succeeds, so the errors above came
  // from the injected step alone.
  storage::detail::inject_user_write_failure(std::nullopt);
  auto r = export_to(target);
  ASSERT_TRUE(r.ok()) << r.error();
  // A successful export answers JSON null, so the file's text has to be checked separately.
  EXPECT_EQ(records::write_json(*r), "null");
  EXPECT_EQ(read_file(target), "# Web Servers\n# Exported from Brindlex\n\nHOST [a-z]+");
}

TEST(PipelineDependents, AreEmptyBeforeTheTabManagerExists) {
  // No tab manager is put into this state, so the answer is an empty list and not an error.
  ServerState state(std::nullopt);
  auto id = records::Uuid::parse("10000000-0000-0000-0000-000000000005").value();
  EXPECT_EQ(records::write_json(get_pipeline_dependents(state, id)), R"({"tabs":[]})");
}

}  // namespace
}  // namespace brindlex::commands
