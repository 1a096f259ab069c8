// The credential store through the bridge. The round trips need a Secret
// Service: CTest runs them as keyring_e2e inside a private D-Bus session with
// an unlocked keyring (tests/e2e/with_keyring.sh); elsewhere they are skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "e2e/e2e.h"
#include "records/json.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::AppOptions;

namespace {

std::string answer_of(const brindlex::testing::HttpResponse& res) {
  if (res.status == 200) return res.body;
  auto v = parse_json(res.body);
  if (!v.ok() || !v->is_object() || !v->contains("error"))
    return "status " + std::to_string(res.status);
  return "error: " + (*v)["error"].get<std::string>();
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// True when some file under `dir` holds `needle`.
bool any_file_holds(const fs::path& dir, const std::string& needle) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file(ec) && read_all(it->path()).find(needle) != std::string::npos)
      return true;
  }
  return false;
}

std::string args(const std::string& user, std::optional<std::string> password = std::nullopt) {
  Json a{{"service", "co.corvath.brindlex"}, {"user", user}};
  if (password) a["password"] = *password;
  return a.dump();
}

const std::string kSecret = "s3cr\xc3\xa9t-\xe2\x9c\x93-k\xc3\xa9y";  // non-ASCII on purpose

TEST(Keyring, RoundTripAndTheSecretStaysOutOfTheLog) {
  if (!std::getenv("BRINDLEX_KEYRING_SESSION")) GTEST_SKIP() << "needs a keyring session";
  AppOptions options;
  options.args = {"--log-level", "trace"};
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("openai"))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|set_password", args("openai", kSecret))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|set_password", args("other", "x"))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("openai"))),
            Json(kSecret).dump());
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("OpenAI"))), "null");
  // Replacing keeps one entry.
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|set_password", args("openai", kSecret + "2"))),
            "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("openai"))),
            Json(kSecret + "2").dump());
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|delete_password", args("openai"))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("openai"))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|delete_password", args("openai"))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("other"))), "\"x\"");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|set_password", args("openai"))),
            "error: invalid args `password` for command `plugin:keyring|set_password`: command "
            "plugin:keyring|set_password missing required key password");
  app.stop();
  EXPECT_EQ(app.stdout_text().find(kSecret), std::string::npos);
  EXPECT_EQ(app.stderr_text().find(kSecret), std::string::npos);
  EXPECT_FALSE(any_file_holds(app.home(), kSecret));  // the log file among them
}

TEST(Keyring, WithoutASecretServiceEveryCallFailsAndNothingIsKept) {
  AppOptions options;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/brindlex-no-bus";
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  for (const auto& [command, body] : std::vector<std::pair<std::string, std::string>>{
           {"plugin:keyring|set_password", args("openai", kSecret)},
           {"plugin:keyring|get_password", args("openai")},
           {"plugin:keyring|delete_password", args("openai")}}) {
    auto answer = answer_of(app.ipc(command, body));
    EXPECT_EQ(answer.rfind("error: Credential store unavailable: ", 0), 0u)
        << command << " " << answer;
  }
  app.stop();
  EXPECT_FALSE(any_file_holds(app.home(), kSecret));
}

}  // namespace
