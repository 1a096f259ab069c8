// The updater's whole road against a loopback HTTPS server: the manifest, the
// download with its events, the install over a program file in a temporary
// folder, and every way it must refuse, leaving that file as it was.

#include "platform/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <functional>

#include "updater/https_server.h"
#include "updater/signing.h"

namespace {

namespace fs = std::filesystem;
using namespace brindlex::platform;
using brindlex::testing::HttpsServer;
using brindlex::testing::read_bytes;
using brindlex::testing::Route;
using brindlex::testing::SigningKey;
using brindlex::testing::TestCa;
using brindlex::testing::to_base64;
using brindlex::testing::write_bytes;

// Runs one awaitable to its end on an io_context of its own and hands back the result. Since the
// loop is gone when this returns, whatever check() leaves for download(), and download() for
// install(), has to live in the Updater.
template <class T>
T run(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  std::optional<T> out;
  // Capturing `op` and `out` by reference works because io.run() below blocks in this same frame
  // until the coroutine has ended. The optional spares T a default constructor.
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out = co_await std::move(op); },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

// The arguments are pasted into the JSON unescaped, so they must hold no quotes, backslashes or
// line breaks. The signature text has several lines, which is why it goes in as Base64. The
// platform is an argument so that a case can offer a package for another machine.
std::string manifest(const std::string& version, const std::string& platform,
                     const std::string& url, const std::string& signature_text) {
  return R"({"version":")" + version +
         R"(","notes":"Faster tabs","pub_date":"2026-12-01T10:00:00Z","platforms":{")" + platform +
         R"(":{"url":")" + url + R"(","signature":")" + to_base64(signature_text) + R"("}}})";
}

// The keys, the CA, the package (a small program of this build) and the
// signatures, made once.
class UpdaterRoad : public ::testing::Test {
 protected:
  // Order matters here: the folder must exist before the keys are made in it, and each file must
  // be written before it is signed, because sign() takes a path and not the bytes.
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "brindlex-updater-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of `tmpl`.
    keys_dir_ = new fs::path(::mkdtemp(tmpl.data()));
    trusted_ = new SigningKey(*keys_dir_, "trusted");
    other_ = new SigningKey(*keys_dir_, "other");
    ca_ = new TestCa();
    write_bytes(*keys_dir_ / "ca.pem", ca_->ca_pem);
    package_ = new std::string(read_bytes(BRINDLEX_UPDATE_TEST_PROGRAM));
    write_bytes(*keys_dir_ / "package", *package_);
    // Signed with the default text, which names version 1.0.4: offering this package as 1.0.5 is
    // refused below for just that difference.
    signature_ = new std::string(trusted_->sign(*keys_dir_ / "package"));
    by_other_ = new std::string(other_->sign(*keys_dir_ / "package"));
    old_release_ = new std::string(
        trusted_->sign(*keys_dir_ / "package", false, "timestamp:1 file:package version:1.0.2"));
    unversioned_ =
        new std::string(trusted_->sign(*keys_dir_ / "package", false, "timestamp:1 file:package"));
    // Properly signed by the trusted key, so that the refusal of this file can only come from its
    // content not being a program.
    write_bytes(*keys_dir_ / "script", "#!/bin/sh\necho newer\n");
    script_signature_ = new std::string(trusted_->sign(*keys_dir_ / "script"));
  }
  static void TearDownTestSuite() {
    // The folder goes first, while the pointer that holds its path is still valid.
    fs::remove_all(*keys_dir_);
    delete keys_dir_;
    delete trusted_;
    delete other_;
    delete ca_;
    delete package_;
    delete signature_;
    delete by_other_;
    delete old_release_;
    delete unversioned_;
    delete script_signature_;
  }

  // Gives each test its own program file, server and configuration, so a test may change any of
  // them. The baseline is an installed 1.0.3 with 1.0.4 as the natural update.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "brindlex-install-XXXXXX").string();
    dir_ = fs::path(::mkdtemp(tmpl.data()));
    target_ = dir_ / "brindlex";
    // Plain text will do, since nothing here runs the target; it only has to differ from the
    // package so that a replacement shows.
    write_bytes(target_, "the running program");
    ::chmod(target_.c_str(), 0755);
    fs::create_directory(dir_ / "dpkg");
    // Made before the configuration is filled in, because the endpoint is built from the server's
    // own address.
    server_ = std::make_unique<HttpsServer>(*ca_);
    config_.endpoint = server_->url("/latest.json");
    config_.pubkey = trusted_->pubkey_setting();
    config_.ca_file = (*keys_dir_ / "ca.pem").string();
    config_.current_version = "1.0.3";
    config_.program_file = target_;
    // Left empty, this folder says that no system package owns the target; one case below adds a
    // list file to say the opposite.
    config_.dpkg_info_dir = dir_ / "dpkg";
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  // The manifest of `version` and the package at /pkg.
  void serve(const std::string& version, const std::string& served,
             const std::string& signature_text) {
    // Nothing here checks that version, package and signature belong together, so the tests can
    // mismatch them on purpose. A second call replaces both routes, which lets a test change the
    // offer between two checks.
    server_->route(
        "/latest.json",
        {200, {}, manifest(version, this_platform(), server_->url("/pkg"), signature_text)});
    server_->route("/pkg", {200, {}, served});
  }

  // Lists the install folder's direct entries, to catch temporary or backup files left beside the
  // program. Directory order is unspecified, hence the sort; files inside dpkg do not show up.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Shared by the whole suite and only read by the tests. They are made in SetUpTestSuite and
  // freed in TearDownTestSuite, so a change in one test would leak into the next.
  static inline fs::path* keys_dir_;
  static inline SigningKey* trusted_;
  static inline SigningKey* other_;
  static inline TestCa* ca_;
  static inline std::string* package_;
  static inline std::string* signature_;
  static inline std::string* by_other_;
  static inline std::string* old_release_;  // the same key, signed as 1.0.2
  static inline std::string* unversioned_;  // the same key, no version signed
  static inline std::string* script_signature_;

  fs::path dir_, target_;
  std::unique_ptr<HttpsServer> server_;
  UpdaterConfig config_;
};

TEST_F(UpdaterRoad, FindsDownloadsAndInstallsANewerVersion) {
  // With and without a Content-Length; the package behind an https redirect.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    // The first pass ends with the package installed here, so the second needs the old content
    // back.
    write_bytes(target_, "the running program");
    // The manifest names /download, not /pkg, so the download succeeds only by following the
    // redirect.
    server_->route(
        "/latest.json",
        {200, {}, manifest("1.0.4", this_platform(), server_->url("/download"), *signature_)});
    server_->route("/download", {302, {{"Location", server_->url("/pkg")}}, "moved"});
    server_->route("/pkg", {200, {}, *package_, chunked});
    Updater updater(config_, brindlex::http::HttpClient::create());

    auto found = run(updater.check());
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "1.0.4");
    EXPECT_EQ((*found)->body, "Faster tabs");
    EXPECT_EQ((*found)->date, std::optional<std::string>("2026-12-01T10:00:00Z"));

    std::vector<DownloadEvent> events;
    // The lock spares the test any assumption about which thread calls back. After run() has
    // returned, the events are read without it.
    std::mutex mu;
    auto got = run(updater.download([&](const DownloadEvent& e) {
      std::lock_guard lk(mu);
      events.push_back(e);
    }));
    ASSERT_TRUE(got.ok()) << got.error();
    // The least possible is Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
    // A chunked answer does not announce its size, so Started then carries no length.
    EXPECT_EQ(events.front().content_length,
              chunked ? std::nullopt : std::optional<std::uint64_t>(package_->size()));
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
    std::size_t sum = 0;
    // Skips the first and last events: with five events, 1 to 3 are added up. The sum must be the
    // package alone, so the redirect's own body, "moved", must not have been counted as progress.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
      sum += events[i].chunk_length;
    }
    EXPECT_EQ(sum, package_->size());
    // Nothing is written beside the program before the install.
    EXPECT_EQ(read_bytes(target_), "the running program");

    auto installed = updater.install();
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(read_bytes(target_), *package_);
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    // The mask drops the file type and keeps all permission bits. The new file must have exactly
    // the 0755 that SetUp gave the old one.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(names(), (std::vector<std::string>{"brindlex", "dpkg"}));
    // The update is used up.
    EXPECT_EQ(updater.install().error(), "No downloaded update to install");
  }
}

TEST_F(UpdaterRoad, OffersOnlyAStrictlyNewerVersion) {
  struct Case {
    const char* version;
    bool offered;
  };
  // All are compared with 1.0.3. Build metadata such as "+rebuilt" does not count, and a
  // pre-release sorts below its release, so 1.0.3-rc.9 is older while 1.0.4-rc.1 is newer. Parts
  // compare as numbers: 1.0.10 beats 1.0.3 because 10 > 3, although as text it would sort lower. A
  // leading "v" is accepted.
  for (const Case& c : {Case{"1.0.3", false}, Case{"1.0.2", false}, Case{"0.9.99", false},
                        Case{"1.0.3+rebuilt", false}, Case{"1.0.3-rc.9", false},
                        Case{"1.0.4-rc.1", true}, Case{"1.0.10", true}, Case{"v2.0.0", true}}) {
    // The signature names 1.0.4 whatever version is offered. That does not disturb this test,
    // since the signed version is compared at the download and not at the check.
    serve(c.version, *package_, *signature_);
    Updater updater(config_, brindlex::http::HttpClient::create());
    auto found = run(updater.check());
    ASSERT_TRUE(found.ok()) << c.version << ": " << found.error();
    EXPECT_EQ(found->has_value(), c.offered) << c.version;
    if (!c.offered) {
      // Finding nothing newer is a successful check with an empty result; the error comes only
      // when a download is then asked for.
      EXPECT_EQ(run(updater.download({})).error(), "No update to download: check for updates first")
          << c.version;
    }
  }
  // A check that finds nothing newer drops what an earlier check offered.
  serve("1.0.4", *package_, *signature_);
  // One Updater has to serve both checks, because the offer to be dropped is kept inside it.
  Updater updater(config_, brindlex::http::HttpClient::create());
  ASSERT_TRUE(run(updater.check())->has_value());
  serve("1.0.3", *package_, *signature_);
  ASSERT_FALSE(run(updater.check())->has_value());
  EXPECT_FALSE(run(updater.download({})).ok());
  EXPECT_EQ(read_bytes(target_), "the running program");
}

TEST_F(UpdaterRoad, UnconfiguredBuildsDoNotCheck) {
  serve("1.0.4", *package_, *signature_);
  for (int which = 0; which < 2; ++which) {
    // A copy, so that `config_` stays complete for the last expectation. The first pass clears the
    // endpoint and the second the key; lacking either one counts as not configured.
    UpdaterConfig c = config_;
    (which == 0 ? c.endpoint : c.pubkey).clear();
    Updater updater(c, brindlex::http::HttpClient::create());
    EXPECT_FALSE(updater.configured());
    auto found = run(updater.check());
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "Updates are not configured in this build");
  }
  // A newer version was on offer, so the empty request log shows that both checks gave up before
  // touching the network.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(Updater(config_, brindlex::http::HttpClient::create()).configured());
}

TEST_F(UpdaterRoad, EveryRefusalLeavesTheProgramFileAsItWas) {
  enum class Step { Check, Download, Install };
  // One way to fail: `arrange` sets up the server and `config_` after the loop has reset them, and
  // `fails_at` is the step that must refuse, with the steps before it succeeding.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    Step fails_at;
    std::string error;  // the start of the error text
    bool nothing_fetched = false;
  };
  // Built once from the SetUp server's port, though the loop replaces that server, because the
  // expected error texts quote this same string.
  const std::string http_url = "http://127.0.0.1:" + std::to_string(server_->port());
  std::string changed = *package_;
  // Flipping one bit in the middle keeps the length and leaves the start of the file alone, so
  // only the signature can give the change away.
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);
  std::string bad_signature = *signature_;
  {
    // One bit of the signature line's signature bytes.
    auto first = bad_signature.find('\n') + 1;
    // The second line is decoded, changed and encoded again, so it remains valid Base64 of the
    // same length. The expected error is a mismatch and not an unknown key, so the changed byte
    // must stay outside the part that names the key.
    auto raw = brindlex::testing::from_base64(
        bad_signature.substr(first, bad_signature.find('\n', first) - first));
    raw[30] = static_cast<char>(raw[30] ^ 1);
    bad_signature.replace(first, bad_signature.find('\n', first) - first, to_base64(raw));
  }
  const std::string refused = "Update signature verification failed: ";

  // The lambdas run later, inside the loop, and reach `server_` and `config_` through the fixture,
  // so they act on the server and configuration of their own case.
  const std::vector<Case> cases = {
      {"a bad signature", [&]() { serve("1.0.4", *package_, bad_signature); }, Step::Download,
       refused + "the signature does not match the package"},
      {"another key", [&]() { serve("1.0.4", *package_, *by_other_); }, Step::Download,
       refused + "the signature was made with key "},
      {"one changed byte", [&]() { serve("1.0.4", changed, *signature_); }, Step::Download,
       refused + "the signature does not match the package"},
      {"a trusted key that is no key",
       [&]() {
         serve("1.0.4", *package_, *signature_);
         config_.pubkey = "bm90IGEga2V5";
       },
       Step::Check, "Invalid update public key: "},
      {"an http endpoint",
       [&]() {
         serve("1.0.4", *package_, *signature_);
         config_.endpoint = http_url + "/latest.json";
       },
       Step::Check, "Updates are fetched over https only, not " + http_url + "/latest.json", true},
      {"an http package",
       [&]() {
         // The endpoint itself is https here, so the manifest is fetched; the package address in
         // it is held to the same rule during the check, before any download.
         server_->route(
             "/latest.json",
             {200, {}, manifest("1.0.4", this_platform(), http_url + "/pkg", *signature_)});
       },
       Step::Check, "Updates are fetched over https only, not " + http_url + "/pkg"},
      {"a redirect to http",
       [&]() {
         serve("1.0.4", *package_, *signature_);
         // Has to follow serve(), whose /pkg route it replaces. The check passes because the
         // manifest still names an https address.
         server_->route("/pkg", {302, {{"Location", http_url + "/other"}}, ""});
       },
       Step::Download, "Download failed: error sending request: "},
      {"an old release served as a newer one", [&]() { serve("9.9.9", *package_, *old_release_); },
       Step::Download,
       "Update refused: the package's signed version 1.0.2 does not match the offered 9.9.9"},
      {"a package signed as another version", [&]() { serve("1.0.5", *package_, *signature_); },
       Step::Download,
       "Update refused: the package's signed version 1.0.4 does not match the offered 1.0.5"},
      {"a signature that names no version", [&]() { serve("1.0.4", *package_, *unversioned_); },
       Step::Download, "Update refused: the package's signature carries no version"},
      {"the same version", [&]() { serve("1.0.3", *package_, *signature_); }, Step::Download,
       "No update to download: check for updates first"},
      {"an older version", [&]() { serve("1.0.2", *package_, *signature_); }, Step::Download,
       "No update to download: check for updates first"},
      {"an unreadable version", [&]() { serve("1.0", *package_, *signature_); }, Step::Check,
       "Invalid update manifest: invalid version \"1.0\""},
      {"a package that is no program",
       [&]() { serve("1.0.4", read_bytes(*keys_dir_ / "script"), *script_signature_); },
       Step::Download, "The update package is not an ELF program"},
      {"no package for this machine",
       [&]() {
         server_->route(
             "/latest.json",
             {200, {}, manifest("1.0.4", "linux-pdp11", server_->url("/pkg"), *signature_)});
       },
       Step::Check, "The update 1.0.4 has no package for " + this_platform()},
      {"a manifest that is no JSON",
       [&]() {
         server_->route("/latest.json", {200, {}, "{\"version\": 1"});
       },
       Step::Check, "Invalid update manifest: "},
      {"a missing manifest", [&]() {}, Step::Check,
       "Update check failed: the server answered 404 Not Found"},
      {"a manifest over the cap",
       [&]() {
         serve("1.0.4", *package_, *signature_);
         config_.max_manifest_bytes = 100;
       },
       Step::Check, "Update check failed: the manifest is larger than 100 bytes"},
      {"a package over the cap",
       [&]() {
         serve("1.0.4", *package_, *signature_);
         config_.max_package_bytes = 1000;
       },
       Step::Download, "Download failed: the package is larger than 1000 bytes"},
      {"a server no trusted CA signed",
       [&]() {
         serve("1.0.4", *package_, *signature_);
         // Without this file the client does not know the test CA, so the connection fails before
         // any manifest arrives.
         config_.ca_file.clear();
       },
       Step::Check, "Update check failed: error sending request: "},
      {"a program the package manager installed",
       [&]() {
         serve("1.0.4", *package_, *signature_);
         // A list file that names the target marks it as owned by a system package. Check and
         // download still succeed; only the install refuses.
         write_bytes(dir_ / "dpkg" / "brindlex.list", target_.string() + "\n");
       },
       Step::Install,
       "Cannot replace " + target_.string() +
           ": it was installed by the system's package manager; update it there"},
  };

  // Taken before any case runs, so that a cap or key changed by one case is undone for the next.
  const UpdaterConfig base = config_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config_ = base;
    // A new server starts with no routes and an empty request log. The missing-manifest case
    // arranges nothing and relies on this for its 404, and `nothing_fetched` relies on the empty
    // log.
    server_ = std::make_unique<HttpsServer>(*ca_);
    config_.endpoint = server_->url("/latest.json");
    // Undoes the package manager case, so the order of the cases does not matter; removing a file
    // that is not there is no error.
    fs::remove(dir_ / "dpkg" / "brindlex.list");
    c.arrange();
    Updater updater(config_, brindlex::http::HttpClient::create());
    std::string error;
    // Goes through the steps until one refuses. If none does, `error` stays empty and the prefix
    // test below fails, as every case expects some text.
    auto found = run(updater.check());
    if (!found.ok()) {
      error = found.error();
      EXPECT_EQ(c.fails_at, Step::Check) << error;
    } else if (auto got = run(updater.download({})); !got.ok()) {
      error = got.error();
      EXPECT_EQ(c.fails_at, Step::Download) << error;
    } else if (auto installed = updater.install(); !installed.ok()) {
      error = installed.error();
      EXPECT_EQ(c.fails_at, Step::Install) << error;
    }
    // Only the start is compared, since some messages end in details that vary, such as a key's id
    // or a library's own error text.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(read_bytes(target_), "the running program");
    EXPECT_EQ(names(), (std::vector<std::string>{"brindlex", "dpkg"}));
    if (c.nothing_fetched) EXPECT_TRUE(server_->requests().empty());
  }
}

}  // namespace
