#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/frontend_files.h"
#include "platform/last_port.h"

namespace brindlex::platform {
namespace {

namespace fs = std::filesystem;

// A policy that shows which hashes it was given.
std::string listed_policy(const std::vector<std::string>& scripts,
                          const std::vector<std::string>& page) {
  std::string out = "scripts:";
  for (const auto& h : scripts) out += " " + h;
  out += "; page:";
  for (const auto& h : page) out += " " + h;
  return out;
}

std::string header(const StaticAsset& a, const std::string& name) {
  for (const auto& [n, v] : a.headers)
    if (n == name) return v;
  return "<none>";
}

TEST(FrontendFiles, RequestPathsAreDecodedOnceAndNeverLeaveTheFolder) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"/", ""},
      {"/index.html", "index.html"},
      {"/_app/immutable/x.js", "_app/immutable/x.js"},
      {"/a%20b.txt", "a b.txt"},
      {"/%252e%252e/x", "%2e%2e/x"},  // decoded once: a plain name
      {"//double", "double"},
      {"/a..b/c", "a..b/c"},
      {"/..", std::nullopt},
      {"/../x", std::nullopt},
      {"/a/../../x", std::nullopt},
      {"/%2e%2e/x", std::nullopt},
      {"/%2E%2e%2fx", std::nullopt},
      {"/a/..", std::nullopt},
      {"/a\\\\b", std::nullopt},
      {"/a%5cb", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/a%0ab", std::nullopt},
      {"/a%7f", std::nullopt},
      {"/bad%zz", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safe_relative_path(c.in), c.out);
  }
}

TEST(FrontendFiles, LookupFollowsTheFallbackChain) {
  fs::path root = fs::temp_directory_path() / ("brindlex-ff-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "site/docs");
  auto put = [](const fs::path& p, const std::string& t) { std::ofstream(p) << t; };
  put(root / "site/index.html", "root page");
  put(root / "site/about.html", "about page");
  put(root / "site/docs/index.html", "docs page");
  put(root / "site/app.css", "body{}");
  put(root / "outside.txt", "secret");
  fs::create_symlink(root / "outside.txt", root / "site/out.txt");
  fs::create_symlink(root, root / "site/up");

  auto lookup = folder_assets(root / "site", listed_policy);
  struct Case {
    std::string path, body, type;
  };
  const std::vector<Case> cases = {
      {"/", "root page", "text/html; charset=utf-8"},
      {"/about", "about page", "text/html; charset=utf-8"},
      {"/docs", "docs page", "text/html; charset=utf-8"},
      {"/docs/", "docs page", "text/html; charset=utf-8"},
      {"/app.css", "body{}", "text/css; charset=utf-8"},
      {"/missing/route", "root page", "text/html; charset=utf-8"},
      {"/out.txt", "root page", "text/html; charset=utf-8"},
      {"/up/outside.txt", "root page", "text/html; charset=utf-8"},
      {"/../outside.txt", "root page", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto asset = lookup(c.path, "br");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->body, c.body);
    EXPECT_EQ(asset->content_type, c.type);
  }
  fs::remove(root / "site/index.html");
  EXPECT_FALSE(lookup("/nothing", ""));
  fs::remove_all(root);
}

// The development folder gets the policy from the folder as it is when a page
// is asked for: a rebuild while the program runs is served with its own hashes.
TEST(FrontendFiles, PagesCarryThePolicyOfTheFolderAsItIsNow) {
  fs::path root = fs::temp_directory_path() / ("brindlex-ffp-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "_app");
  auto put = [](const fs::path& p, const std::string& t) { std::ofstream(p) << t; };
  put(root / "index.html", "<p>x</p><script>start()</script>");
  put(root / "_app/b.js", "b");
  put(root / "a.js", "a");
  put(root / "style.css", "p{}");
  auto lookup = folder_assets(root, listed_policy);

  auto page = lookup("/", "");
  ASSERT_TRUE(page);
  EXPECT_EQ(header(*page, "Content-Security-Policy"),
            "scripts: " + script_hash("b") + " " + script_hash("a") +  // "/_app/b.js" < "/a.js"
                "; page: " + script_hash("start()"));
  EXPECT_EQ(header(*page, "Cache-Control"), "no-cache");
  EXPECT_TRUE(page->content_encoding.empty());
  auto css = lookup("/style.css", "br");
  ASSERT_TRUE(css);
  EXPECT_TRUE(css->headers.empty());

  put(root / "index.html", "<script>start2()</script>");
  fs::remove(root / "a.js");
  page = lookup("/pipeline-config", "");
  ASSERT_TRUE(page);
  EXPECT_EQ(header(*page, "Content-Security-Policy"),
            "scripts: " + script_hash("b") + "; page: " + script_hash("start2()"));
  fs::remove_all(root);
}

TEST(LastPort, KeptAndReadBack) {
  fs::path dir = fs::temp_directory_path() / ("brindlex-port-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  EXPECT_FALSE(read_last_port(dir));
  ASSERT_TRUE(save_last_port(dir, 43117).ok());
  EXPECT_EQ(read_last_port(dir), 43117);
  for (const char* bad : {"0", "65536", "-1", "12a", "", "999999"}) {
    std::ofstream(dir / kLastPortFileName) << bad;
    EXPECT_FALSE(read_last_port(dir)) << bad;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brindlex::platform
