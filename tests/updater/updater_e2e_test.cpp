// The updater through the real program, headless: a copy of this build's
// program in a temporary folder checks a loopback HTTPS server, refuses a
// badly signed package through the bridge, then downloads a good one (a
// small test program) with its progress events, installs it over itself and
// restarts into it with the original arguments.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "e2e/e2e.h"
#include "platform/updater.h"
#include "records/json.h"
#include "updater/https_server.h"
#include "updater/signing.h"

namespace {

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::AppOptions;
using brindlex::testing::HttpsServer;
using brindlex::testing::read_bytes;
using brindlex::testing::SigningKey;
using brindlex::testing::TestCa;
using brindlex::testing::to_base64;
using brindlex::testing::write_bytes;

std::string answer_of(const brindlex::testing::HttpResponse& res) {
  if (res.status == 200) return res.body;
  auto v = parse_json(res.body);
  if (!v.ok() || !v->is_object() || !v->contains("error"))
    return "status " + std::to_string(res.status);
  return "error: " + (*v)["error"].get<std::string>();
}

// Whether two files hold the same bytes, read in blocks (the program file of
// a build with debug information is hundreds of megabytes).
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y || fs::file_size(a) != fs::file_size(b)) return false;
  std::vector<char> bx(1 << 20), by(1 << 20);
  while (x && y) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin()))
      return false;
  }
  return true;
}

std::string manifest(const std::string& url, const std::string& signature_text,
                     const std::string& version = "1.0.4") {
  return R"({"version":")" + version + R"(","notes":"Faster tabs","platforms":{")" +
         brindlex::platform::this_platform() + R"(":{"url":")" + url + R"(","signature":")" +
         to_base64(signature_text) + R"("}}})";
}

TEST(UpdaterE2e, InstallsASignedProgramAndRestartsIntoIt) {
  std::string tmpl = (fs::temp_directory_path() / "brindlex-update-e2e-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  SigningKey key(dir, "release");
  TestCa ca;
  write_bytes(dir / "ca.pem", ca.ca_pem);
  const std::string package = read_bytes(BRINDLEX_UPDATE_TEST_PROGRAM);
  write_bytes(dir / "package", package);
  const std::string signature = key.sign(dir / "package");
  std::string tampered = package;
  tampered[100] = static_cast<char>(tampered[100] ^ 1);

  HttpsServer server(ca);
  server.route("/latest.json", {200, {}, manifest(server.url("/pkg"), signature)});
  server.route("/pkg", {200, {}, tampered});

  // The copy is the program file the update replaces.
  fs::create_directory(dir / "app");
  const fs::path program = dir / "app" / "brindlex";
  fs::copy_file(fs::path(BRINDLEX_BINARY_DIR) / "brindlex", program);
  const std::string settings = (dir / "my-settings.json").string();
  AppOptions options;
  options.binary = program;
  options.args = {"--settings-file", settings};
  options.env = {{"BRINDLEX_UPDATE_ENDPOINT", server.url("/latest.json")},
                 {"BRINDLEX_UPDATE_PUBKEY", key.pubkey_setting()},
                 {"BRINDLEX_UPDATE_CA_FILE", (dir / "ca.pem").string()},
                 {"BRINDLEX_UPDATE_PROGRAM_OUT", (dir / "ran.txt").string()}};
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  EXPECT_EQ(answer_of(app.ipc("is_updater_configured")), "true");

  // A changed byte: the download is refused, nothing can be installed, the
  // program file is what it was.
  auto found = parse_json(answer_of(app.ipc("plugin:updater|check")));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, Json({{"version", "1.0.4"}, {"body", "Faster tabs"}, {"date", nullptr}}));
  EXPECT_EQ(answer_of(app.ipc("plugin:updater|download")),
            "error: Update signature verification failed: the signature does not match the "
            "package");
  EXPECT_EQ(answer_of(app.ipc("plugin:updater|install")), "error: No downloaded update to install");
  EXPECT_TRUE(same_bytes(program, fs::path(BRINDLEX_BINARY_DIR) / "brindlex"));

  // The good package: events to the calling window, then the install.
  server.route("/pkg", {200, {}, package});
  auto events = app.events();
  ASSERT_EQ(events.status(), 200);
  ASSERT_EQ(answer_of(app.ipc("plugin:updater|check")), found->dump());
  ASSERT_EQ(answer_of(app.ipc("plugin:updater|download")), "null");
  std::vector<Json> seen;
  while (seen.empty() || seen.back()["event"] != "Finished") {
    auto ev = events.next(std::chrono::seconds(10));
    ASSERT_TRUE(ev) << "no Finished event";
    if (ev->name != "updater-download") continue;
    auto payload = parse_json(ev->data);
    ASSERT_TRUE(payload.ok()) << ev->data;
    seen.push_back(*payload);
  }
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(),
            Json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["event"], "Progress");
    sum += seen[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, package.size());

  ASSERT_EQ(answer_of(app.ipc("plugin:updater|install")), "null");
  EXPECT_TRUE(read_bytes(program) == package);
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // The restart runs the new program in the same process, with the arguments
  // the old one started with.
  EXPECT_EQ(answer_of(app.ipc("plugin:process|restart")), "null");
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(30)), std::optional<int>(0)) << app.stderr_text();
  EXPECT_EQ(read_bytes(dir / "ran.txt"), "pid " + std::to_string(app.pid()) + "\n" +
                                             program.string() + "\n--settings-file\n" + settings +
                                             "\n");
  fs::remove_all(dir);
}

// A manifest is not signed: one that offers "9.9.9" with an old release,
// validly signed by the release key, must not roll the program back.
TEST(UpdaterE2e, RefusesAnOldReleaseOfferedAsANewOne) {
  std::string tmpl = (fs::temp_directory_path() / "brindlex-rollback-e2e-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  SigningKey key(dir, "release");
  TestCa ca;
  write_bytes(dir / "ca.pem", ca.ca_pem);
  write_bytes(dir / "package", read_bytes(BRINDLEX_UPDATE_TEST_PROGRAM));
  const std::string old_release =
      key.sign(dir / "package", false, "timestamp:1 file:brindlex version:1.0.2");

  HttpsServer server(ca);
  server.route("/latest.json", {200, {}, manifest(server.url("/pkg"), old_release, "9.9.9")});
  server.route("/pkg", {200, {}, read_bytes(dir / "package")});

  fs::create_directory(dir / "app");
  const fs::path program = dir / "app" / "brindlex";
  fs::copy_file(fs::path(BRINDLEX_BINARY_DIR) / "brindlex", program);
  AppOptions options;
  options.binary = program;
  options.env = {{"BRINDLEX_UPDATE_ENDPOINT", server.url("/latest.json")},
                 {"BRINDLEX_UPDATE_PUBKEY", key.pubkey_setting()},
                 {"BRINDLEX_UPDATE_CA_FILE", (dir / "ca.pem").string()}};
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();

  auto found = parse_json(answer_of(app.ipc("plugin:updater|check")));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)["version"], "9.9.9");
  EXPECT_EQ(answer_of(app.ipc("plugin:updater|download")),
            "error: Update refused: the package's signed version 1.0.2 does not match the "
            "offered 9.9.9");
  EXPECT_EQ(answer_of(app.ipc("plugin:updater|install")), "error: No downloaded update to install");
  EXPECT_TRUE(same_bytes(program, fs::path(BRINDLEX_BINARY_DIR) / "brindlex"));
  app.stop();
  fs::remove_all(dir);
}

}  // namespace
