// The credential store through the bridge. The round trips need a Secret
// Service: CTest runs them as keyring_e2e inside a private D-Bus session with
// an unlocked keyring (tests/e2e/with_keyring.sh); elsewhere they are skipped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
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

// Reduces a reply to one string the tests can compare. A 200 gives the body as sent, a refusal
// whose JSON object has an "error" key gives "error: " and its text, and other replies give
// "status 500" or the like.
std::string answer_of(const brindlex::testing::HttpResponse& res) {
  if (res.status == 200) return res.body;
  auto v = parse_json(res.body);
  if (!v.ok() || !v->is_object() || !v->contains("error"))
    return "status " + std::to_string(res.status);
  return "error: " + (*v)["error"].get<std::string>();
}

// A file that cannot be opened reads as an empty string, with no error raised.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// True when some file under `dir` holds `needle`.
bool any_file_holds(const fs::path& dir, const std::string& needle) {
  std::error_code ec;
  // The error_code forms keep the walk from throwing. An error while opening or advancing ends the
  // loop, and the answer is then false unless a match came earlier.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The type test comes first, so folders, sockets and pipes are not opened; reading a pipe
    // could block the test.
    if (it->is_regular_file(ec) && read_all(it->path()).find(needle) != std::string::npos)
      return true;
  }
  return false;
}

// Without a password the key is left out of the object, not sent as null. The check for a missing
// required key depends on that.
std::string args(const std::string& user, std::optional<std::string> password = std::nullopt) {
  Json a{{"service", "co.corvath.brindlex"}, {"user", user}};
  if (password) a["password"] = *password;
  return a.dump();
}

// A hex escape swallows any hex digits that follow it, so the character after each escape run must
// not be one: here t, - and y.
const std::string kSecret = "s3cr\xc3\xa9t-\xe2\x9c\x93-k\xc3\xa9y";  // non-ASCII on purpose

// Takes the entry "openai" through absent, stored, replaced and deleted, while "other" stands
// beside it as a control whose value must not change. Once the program has stopped, its output and
// home folder are searched for the secret.
TEST(Keyring, RoundTripAndTheSecretStaysOutOfTheLog) {
  if (!std::getenv("BRINDLEX_KEYRING_SESSION")) GTEST_SKIP() << "needs a keyring session";
  AppOptions options;
  // Trace is the most talkative level, which gives the searches at the end the most text to look
  // through.
  options.args = {"--log-level", "trace"};
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  // An absent entry reads as null, not as an error. This also needs a keyring that holds no
  // "openai" entry when the test starts.
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("openai"))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|set_password", args("openai", kSecret))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|set_password", args("other", "x"))), "null");
  // The body is a JSON string, so the expected value is dumped too, which adds the quotes.
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("openai"))),
            Json(kSecret).dump());
  // User names differ by case: "OpenAI" does not find the entry stored for "openai".
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("OpenAI"))), "null");
  // Replacing keeps one entry.
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|set_password", args("openai", kSecret + "2"))),
            "null");
  // The new value starts with the old one, so searching for kSecret later finds a leak of either.
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("openai"))),
            Json(kSecret + "2").dump());
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|delete_password", args("openai"))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("openai"))), "null");
  // Deleting an entry that is already gone succeeds as well.
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|delete_password", args("openai"))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("other"))), "\"x\"");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|set_password", args("openai"))),
            "error: invalid args `password` for command `plugin:keyring|set_password`: missing "
            "required key");
  // The searches follow stop() so that they cover what the whole run wrote.
  app.stop();
  EXPECT_EQ(app.stdout_text().find(kSecret), std::string::npos);
  EXPECT_EQ(app.stderr_text().find(kSecret), std::string::npos);
  EXPECT_FALSE(any_file_holds(app.home(), kSecret));  // the log file among them
}

// Takes the secret as raw JSON rather than as bytes, so that callers can also send shapes the
// command must refuse, such as a string or 256.
std::string secret_args(const std::string& user, const Json& bytes) {
  Json a{{"service", "co.corvath.brindlex"}, {"user", user}, {"secret", bytes}};
  return a.dump();
}

// Writes with one command family and reads with the other, in both directions, to show that
// passwords and secrets share one entry per service and user.
TEST(Keyring, SecretsAreTheSameEntriesAsPasswordsKeptAsBytes) {
  if (!std::getenv("BRINDLEX_KEYRING_SESSION")) GTEST_SKIP() << "needs a keyring session";
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  // Every byte value survives, NUL and bytes that are not UTF-8 among them.
  const Json bytes = Json::array({0, 1, 127, 128, 200, 255, 0, 65});
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_secret", args("blob"))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|set_secret", secret_args("blob", bytes))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_secret", args("blob"))), bytes.dump());
  // The bytes hold 128 right after 127, a continuation byte with no lead byte before it, so they
  // cannot be read as text. The entry itself stays intact.
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("blob"))),
            "error: Credential store: the entry for blob of co.corvath.brindlex is not UTF-8 "
            "text");

  // A password reads back as its UTF-8 bytes, and text stored as bytes reads
  // back as the password; a NUL inside a password is kept.
  const std::string text = std::string("a\0b", 3) + "\xc3\xa9";
  // The text is five bytes: a, NUL, b and a two-byte letter. The explicit length of 3 is what
  // carries the NUL into the string; without it the literal would end after a.
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|set_password", args("both", text))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_secret", args("both"))),
            Json::array({97, 0, 98, 0xc3, 0xa9}).dump());
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("both"))), Json(text).dump());
  // 0x6f and 0x6b are the letters o and k, so the password read next must be "ok". This also
  // replaces the value that set_password stored.
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|set_secret",
                              secret_args("both", Json::array({0x6f, 0x6b})))),
            "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("both"))), "\"ok\"");

  // Either delete removes the one entry.
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|delete_secret", args("both"))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_password", args("both"))), "null");
  // The entry for "blob" is not text, yet delete_password removes it: deleting does not depend on
  // the value being readable as a password.
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|delete_password", args("blob"))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|get_secret", args("blob"))), "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|delete_secret", args("blob"))), "null");
}

// Has no skip for a missing keyring, because these arguments are refused before the credential
// store matters.
TEST(Keyring, SecretArgumentsAreByteValues) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  struct Case {
    Json secret;
    std::string error;
  };
  // 256 and -1 lie just outside the range 0 to 255. In the first row a valid 1 comes before the
  // bad value, so the check has to go past the first element.
  const Case cases[] = {
      {Json::array({1, 256}),
       "invalid args `secret` for command `plugin:keyring|set_secret`: invalid value: integer "
       "`256`, expected u8"},
      {Json::array({-1}),
       "invalid args `secret` for command `plugin:keyring|set_secret`: invalid value: integer "
       "`-1`, expected u8"},
      {Json("text"),
       "invalid args `secret` for command `plugin:keyring|set_secret`: invalid type: string "
       "\"text\", expected a sequence"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer_of(app.ipc("plugin:keyring|set_secret", secret_args("x", c.secret))),
              "error: " + c.error)
        << c.secret.dump();
  EXPECT_EQ(answer_of(app.ipc("plugin:keyring|set_secret", args("x"))),
            "error: invalid args `secret` for command `plugin:keyring|set_secret`: missing "
            "required key");
}

// Without a session bus, and with one that has no Secret Service: storing
// fails and nothing is kept anywhere; reading finds nothing and deleting
// has nothing to do (a page that looks for a key it may hold gets no error).
TEST(Keyring, WithoutASecretServiceStoringFailsAndReadingFindsNothing) {
  // The path in this address does not exist, so connecting to the bus fails outright.
  std::vector<std::pair<std::string, std::string>> buses = {
      {"no session bus", "unix:path=/nonexistent/brindlex-no-bus"}};
  // A private bus of its own with no Secret Service on it.
  const fs::path bus_dir =
      fs::temp_directory_path() / ("brindlex-bus-" + std::to_string(::getpid()));
  // The process id in the folder name keeps test processes running side by side apart.
  fs::create_directories(bus_dir);
  const fs::path socket = bus_dir / "bus";
  const fs::path config = bus_dir / "bus.conf";
  // The stream is a temporary, destroyed at the end of the statement. That flushes and closes the
  // file before dbus-daemon reads it.
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
                        << "</listen><policy context=\"default\"><allow send_destination=\"*\" "
                           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                           "</policy></busconfig>";
  const fs::path pid_file = bus_dir / "pid";
  // With --fork the command returns while the bus keeps running, and the printed pid is the handle
  // for ending it later.
  const std::string start = "dbus-daemon --config-file=" + config.string() +
                            " --fork --print-pid > " + pid_file.string() + " 2>/dev/null";
  // If dbus-daemon is not installed or does not start, the command's status is not zero and the
  // loop runs with the first address alone.
  const bool have_bus = std::system(start.c_str()) == 0;
  if (have_bus) buses.push_back({"a bus without a Secret Service", "unix:path=" + socket.string()});
  for (const auto& [name, address] : buses) {
    AppOptions options;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = address;
    App app(options);
    ASSERT_TRUE(app.ready()) << app.stderr_text();
    for (const auto& [command, body] : std::vector<std::pair<std::string, std::string>>{
             {"plugin:keyring|set_password", args("openai", kSecret)},
             {"plugin:keyring|set_secret", secret_args("openai", Json::array({1, 2, 3}))}}) {
      auto answer = answer_of(app.ipc(command, body));
      // rfind with position 0 can match only at the start, so the result is 0 exactly when the
      // answer has this prefix. The text after it depends on the cause and is left open.
      EXPECT_EQ(answer.rfind("error: Credential store unavailable: ", 0), 0u)
          << name << ": " << command << " " << answer;
    }
    for (const auto& command : {"plugin:keyring|get_password", "plugin:keyring|get_secret",
                                "plugin:keyring|delete_password", "plugin:keyring|delete_secret"})
      EXPECT_EQ(answer_of(app.ipc(command, args("openai"))), "null") << name << ": " << command;
    app.stop();
    EXPECT_FALSE(any_file_holds(app.home(), kSecret)) << name;
  }
  if (have_bus) {
    std::ifstream in(pid_file);
    long pid = 0;
    // The daemon has detached itself, so it must be ended by pid. The pid > 0 test matters because
    // kill() with 0 or a negative number signals whole groups of processes.
    if (in >> pid && pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
  }
  std::error_code ec;
  // The error_code form keeps a failed clean-up from throwing and failing the test.
  fs::remove_all(bus_dir, ec);
}

}  // namespace
