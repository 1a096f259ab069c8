// The front end built into the real program, asked for like a browser does:
// routes fall back to the page shell, pages carry the policy with the hashes
// of this build, other files come as they are, compressed when asked for.

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "e2e/e2e.h"
#include "records/json.h"

namespace fs = std::filesystem;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::AppOptions;
using brindlex::testing::Headers;
using brindlex::testing::HttpResponse;

namespace {

// The expected bytes and hashes are read from this folder while the test runs, so the program
// under test must have been built from the same contents; a front end rebuilt without the program
// makes the comparisons fail.
const fs::path kBuild = fs::path(BRINDLEX_SOURCE_DIR) / "frontend" / "build";

// Binary mode keeps line ends as stored, which the hashes and byte comparisons need. A file that
// cannot be opened reads as an empty string, with no error of its own.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives a hash in the form a policy lists it, single quotes included. The 32 digest bytes become
// 44 base64 characters with padding, and the buffer has one more for the closing NUL.
std::string sha256_source(const std::string& text) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// Decodes in one call into a fixed 16 MiB buffer. A stream that decodes to more than that gives
// the same marker text as a damaged one, so the caller's comparison fails in both cases.
std::string unbrotli(const std::string& stream) {
  std::string out(16 * 1024 * 1024, '\0');
  // Goes in as the room available and comes back as the number of bytes decoded, to which the
  // buffer is then cut.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    return "<broken stream>";
  out.resize(size);
  return out;
}

// The policy a page of this front-end build must carry, computed from the
// build's files: every script file by path, then the page's inline scripts.
std::string expected_policy() {
  std::vector<std::pair<std::string, std::string>> scripts;
  for (const auto& e : fs::recursive_directory_iterator(kBuild))
    if (e.is_regular_file() && e.path().extension() == ".js")
      scripts.emplace_back("/" + e.path().lexically_relative(kBuild).generic_string(),
                           sha256_source(read_all(e.path())));
  // Directory iteration has no set order, while the policy is compared as one string; sorting the
  // pairs by path makes the order of the hashes repeatable.
  std::sort(scripts.begin(), scripts.end());
  std::string sources;
  for (const auto& [path, hash] : scripts) sources += " " + hash;
  const std::string page = read_all(kBuild / "index.html");
  // `[^]` also matches line breaks, which `.` does not, and the lazy `*?` stops at the nearest
  // closing tag. Only a bare `<script>` matches, so tags with attributes are not counted.
  static const std::regex inline_script("<script>([^]*?)</script>");
  int inline_count = 0;
  for (std::sregex_iterator it(page.begin(), page.end(), inline_script), end; it != end; ++it) {
    // Group 1 is the text between the tags, hashed with its whitespace, as a browser does.
    sources += " " + sha256_source((*it)[1]);
    ++inline_count;
  }
  // An ASSERT needs a function that returns void, so this one notes the failure and still returns
  // a policy.
  EXPECT_EQ(inline_count, 1) << "the page shell starts the app with one inline script";
  // Each hash was added with a space before it, so the list joins on here without a separator.
  return "default-src 'self'; script-src 'self' 'unsafe-inline'" + sources +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self' https: ipc:";
}

// Both tests share one running program, started before the first and deleted after the last; they
// only send GET requests, without the token.
class BuiltInFrontend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    AppOptions o;
    o.env["BRINDLEX_FRONTEND_DIR"] = "";  // the built-in files, not a folder
    app_ = new App(o);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static HttpResponse get(const std::string& target, Headers headers = {}) {
    auto res = app_->request("GET", target, {}, std::move(headers), /*with_token=*/false);
    return res ? *res : HttpResponse{};
  }
  static App* app_;
};
App* BuiltInFrontend::app_ = nullptr;

TEST_F(BuiltInFrontend, RoutesPagesAndFiles) {
  ASSERT_TRUE(app_->ready()) << app_->stderr_text();
  const std::string page = read_all(kBuild / "index.html");
  const std::string policy = expected_policy();
  struct Case {
    std::string target;
    std::string body;    // the file's bytes
    std::string policy;  // empty: none
  };
  // An unknown path is expected to answer 200 with the page shell, not 404, even under /examples;
  // the last two are served as files and carry no policy.
  const std::vector<Case> cases = {
      {"/index.html", page, policy},
      {"/", page, policy},
      {"/pipeline-config?id=x&tabId=y", page, policy},
      {"/pipeline-editor?tabId=t1#frag", page, policy},
      {"/processor-editor.html", page, policy},
      {"/no/such", page, policy},
      {"/examples/nginx_error.log", page, policy},
      {"/examples/index.json", read_all(kBuild / "examples/index.json"), ""},
      {"/examples/brindlex.log", read_all(kBuild / "examples/brindlex.log"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = get(c.target);
    EXPECT_EQ(res.status, 200);
    // Compared inside EXPECT_TRUE so that a failure prints the first 200 bytes, not two whole
    // bodies.
    EXPECT_TRUE(res.body == c.body) << res.body.substr(0, 200);
    EXPECT_EQ(res.headers.count("content-encoding"), 0u);
    // Expected on uncompressed answers too, so that a cache keeps the two forms of a file apart.
    EXPECT_EQ(res.headers["vary"], "Accept-Encoding");
    if (c.policy.empty()) {
      EXPECT_EQ(res.headers.count("content-security-policy"), 0u);
    } else {
      EXPECT_EQ(res.headers["content-security-policy"], c.policy);
      EXPECT_EQ(res.headers["cache-control"], "no-cache");
      EXPECT_EQ(res.headers["content-type"], "text/html; charset=utf-8");
    }
  }
  auto index = parse_json(get("/examples/index.json").body);
  ASSERT_TRUE(index.ok());
  // A fixed count: adding an example to index.json or removing one means changing it here.
  EXPECT_EQ(index->size(), 22u);
  EXPECT_EQ(get("/examples/index.json").headers["content-type"], "application/json");
  EXPECT_EQ(get("/examples/brindlex.log").headers["content-type"], "text/plain; charset=utf-8");
}

// Every file of the build, also asked for with br: the stored stream decodes to
// the same bytes, under the same headers.
TEST_F(BuiltInFrontend, EveryFileAsItIsAndCompressed) {
  ASSERT_TRUE(app_->ready()) << app_->stderr_text();
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(kBuild)) {
    if (!e.is_regular_file()) continue;
    const std::string target = "/" + e.path().lexically_relative(kBuild).generic_string();
    SCOPED_TRACE(target);
    const std::string disk = read_all(e.path());
    // Without br in the list the file must come uncompressed, although gzip and deflate are
    // offered.
    auto plain = get(target, {{"Accept-Encoding", "gzip, deflate"}});
    auto packed = get(target, {{"Accept-Encoding", "gzip, deflate, br"}});
    // A wrong status ends the whole test at this file, while the EXPECT checks below let the loop
    // go on to the next.
    ASSERT_EQ(plain.status, 200);
    ASSERT_EQ(packed.status, 200);
    EXPECT_TRUE(plain.body == disk);
    EXPECT_EQ(packed.headers["content-encoding"], "br");
    EXPECT_TRUE(unbrotli(packed.body) == disk);
    EXPECT_EQ(packed.headers["vary"], "Accept-Encoding");
    EXPECT_EQ(packed.headers["content-type"], plain.headers["content-type"]);
    EXPECT_EQ(packed.headers["content-security-policy"], plain.headers["content-security-policy"]);
    if (e.path().extension() == ".js")
      EXPECT_EQ(plain.headers["content-type"], "text/javascript; charset=utf-8");
    ++files;
  }
  // Keeps the test from passing on an empty or nearly empty build folder, where the loop would
  // check little or nothing.
  EXPECT_GT(files, 20);
}

}  // namespace
