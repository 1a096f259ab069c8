// The export commands where the bridge cannot reach: a write of the export
// file that fails at each step.

#include "commands/export_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/runtime.h"
#include "storage/library.h"
#include "storage/user_file_write.h"

namespace brindlex::commands {
namespace {

namespace fs = std::filesystem;
// SetUp parses this text into the seeded pack's id and export_to passes the same text to the
// command, so it must stay a well-formed UUID: value() is taken without a check.
constexpr const char* kPackId = "30000000-0000-0000-0000-000000000001";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a new directory, a library of one pack and a running runtime. The export goes
// through the real command, and the tests make it fail through the injection hook.
class ExportFileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the template must be a writable string that ends
    // in them.
    std::string tmpl = (fs::temp_directory_path() / "brindlex-export-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    auto packs = storage::GrokLibraryStore::open(root_ / "data", [] {
      records::GrokPatternPack p;
      p.id = records::Uuid::parse(kPackId).value();
      p.name = "Web";
      p.category = "Web";
      p.patterns = {{"HOST", "[a-z]+"}};
      return std::vector<records::GrokPatternPack>{p};
    });
    ASSERT_TRUE(packs.ok()) << packs.error();
    parser_.grok_library_store = *packs;
    rt_.start();
  }
  void TearDown() override {
    // A failed ASSERT leaves the test at once with its injection still set, so it is cleared here
    // or it would fail later exports.
    storage::detail::inject_user_write_failure(std::nullopt);
    rt_.stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  Result<records::Json> export_to(const fs::path& target) {
    auto call = [&]() -> boost::asio::awaitable<std::optional<Result<records::Json>>> {
      co_return co_await export_pattern_pack_to_file(parser_, kPackId, target.string());
    };
    // get() blocks until the coroutine ends, which keeps the closure and target, both held by
    // reference, alive for as long as it runs.
    return *boost::asio::co_spawn(rt_.executor(), call(), boost::asio::use_future).get();
  }

  fs::path root_;
  runtime::Runtime rt_{2, 1};
  ParserState parser_;
};

TEST_F(ExportFileWrite, AFailureAtAnyStepKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const fs::path dir = root_ / "out";
  fs::create_directories(dir);
  const fs::path target = dir / "web.json";
  // The temporary stream closes at the end of this statement, so the old text is in the file
  // before the first export.
  std::ofstream(target, std::ios::binary) << "the user's own text";

  using storage::detail::UserWriteStep;
  for (UserWriteStep step :
       {UserWriteStep::create, UserWriteStep::write, UserWriteStep::sync, UserWriteStep::rename}) {
    storage::detail::inject_user_write_failure(storage::detail::InjectedWriteFailure{step, EIO});
    auto r = export_to(target);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to write file: Input/output error");
    EXPECT_EQ(read_file(target), "the user's own text");
    // One entry is the target itself; a temporary file left beside it would make two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
  storage::detail::inject_user_write_failure(std::nullopt);
  auto r = export_to(target);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string text = read_file(target);
  // The first 17 characters end at the comma after the version, so this also fixes the line break
  // and the two-space indent.
  EXPECT_EQ(text.substr(0, 17), "{\n  \"version\": 1,");
  EXPECT_NE(text.find("\"exportType\": \"pattern_pack\""), std::string::npos);
}

}  // namespace
}  // namespace brindlex::commands
