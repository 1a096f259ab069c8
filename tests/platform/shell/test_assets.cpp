// The front end built into the program: the table the build tool writes (over
// the small site in tests/asset_site), the lookup chain, the page headers and
// the two body encodings; the page rules the tool and the shell share.

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "asset_site/asset_site.h"
#include "platform/asset_rules.h"
#include "platform/assets.h"

namespace brindlex::platform {
namespace {

namespace fs = std::filesystem;
using testing::asset_site;

// The tests read the site's source files from this directory as the expected side, so the embedded
// table is checked against disk and not against itself.
const fs::path kSite = BRINDLEX_ASSET_SITE_DIR;

// Binary mode keeps line endings as stored, because sizes and hashes are compared byte for byte. A
// file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Decodes with the Brotli library directly, so the streams are checked without relying on
// decompress().
std::string unbrotli(const std::string& stream) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  std::size_t in_left = stream.size();
  const auto* in = reinterpret_cast<const std::uint8_t*>(stream.data());
  // This starting value only gets the loop entered; the first decoder call replaces it.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buf[4096];
    std::size_t out_left = sizeof buf;
    std::uint8_t* next = buf;
    r = BrotliDecoderDecompressStream(s, &in_left, &in, &out_left, &next, nullptr);
    // The decoder lowers out_left by what it wrote. With 1000 bytes left of 4096, the first 3096
    // are appended.
    out.append(reinterpret_cast<char*>(buf), sizeof buf - out_left);
  }
  BrotliDecoderDestroyInstance(s);
  // A truncated stream ends the loop with a request for more input, which is not success, so it
  // yields the marker text instead of partial output.
  return r == BROTLI_DECODER_RESULT_SUCCESS ? out : "<broken stream>";
}

// The policy form of a SHA-256, computed here without the shared helper.
std::string sha256_source(const std::string& text) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The length macro counts the terminating NUL: 32 hash bytes give 44 characters with padding, so
  // the buffer holds 45.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// The text between "<script>" and "</script>" of the site's start page.
std::string start_script(const std::string& page) {
  // The 8 is the length of "<script>". The page needs a bare tag without attributes, and only its
  // first script is returned.
  auto open = page.find("<script>") + 8;
  return page.substr(open, page.find("</script>") - open);
}

// A policy builder passed to embedded_assets() that spells out both hash lists it was given, so a
// test can see which hashes reached the policy. With no page hashes the text ends in "; page:"
// without a trailing space.
std::string listed_policy(const std::vector<std::string>& scripts,
                          const std::vector<std::string>& page) {
  std::string out = "scripts:";
  for (const auto& h : scripts) out += " " + h;
  out += "; page:";
  for (const auto& h : page) out += " " + h;
  return out;
}

// Matches the name exactly, case included, and returns the first hit. The marker sets a missing
// header apart from one with an empty value.
std::string header(const StaticAsset& a, const std::string& name) {
  for (const auto& [n, v] : a.headers)
    if (n == name) return v;
  return "<none>";
}

TEST(EmbeddedAssets, TheTableHoldsEveryFileOnceSortedWithItsHashes) {
  const auto& t = asset_site();
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < t.count; ++i) keys.push_back(t.assets[i].path);
  // Comparing whole vectors checks order, count and duplicates at once. The order is by byte
  // value, so "/_app" comes before "/about.html" because '_' sorts below 'a'.
  EXPECT_EQ(keys, (std::vector<std::string>{"/_app/immutable/assets/start.C4fq2b.css",
                                            "/about.html", "/app.js", "/data/copy-of-app.js",
                                            "/data/list.json", "/docs/index.html", "/index.html",
                                            "/notes.txt", "/other-page.html"}));
  for (std::size_t i = 0; i < t.count; ++i) {
    const auto& a = t.assets[i];
    SCOPED_TRACE(a.path);
    // "/other-page.html" is expected to hold the bytes of index.html. For the others the leading
    // slash is cut, since joining an absolute path with operator/ would discard kSite.
    std::string disk = std::string(a.path) == "/other-page.html"
                           ? read_file(kSite / "index.html")
                           : read_file(kSite / std::string(a.path).substr(1));
    EXPECT_EQ(a.original_size, disk.size());
    // The result is optional, so a failed decode compares unequal to the file even if the file is
    // empty.
    EXPECT_EQ(decompress(a), disk);
    EXPECT_EQ(unbrotli(std::string(a.data, a.size)), disk);
    EXPECT_EQ(a.content_type, content_type_for(a.path));
  }
  // Equal files share one stored stream; the missing page is the start page.
  EXPECT_EQ(find_asset(t, "/app.js")->data, find_asset(t, "/data/copy-of-app.js")->data);
  // These are pointer comparisons: equal contents at two addresses would fail.
  EXPECT_EQ(find_asset(t, "/other-page.html")->data, find_asset(t, "/index.html")->data);

  // Every script file by path, and each page's inline scripts.
  std::vector<std::string> scripts(t.script_hashes, t.script_hashes + t.script_hash_count);
  // The hashes follow path order, so "/app.js" comes before "/data/copy-of-app.js". The copy keeps
  // its own entry although its hash is the same.
  EXPECT_EQ(scripts,
            (std::vector<std::string>{sha256_source(read_file(kSite / "app.js")),
                                      sha256_source(read_file(kSite / "data/copy-of-app.js"))}));
  const auto* index = find_asset(t, "/index.html");
  // ASSERT stops the test here, because the next line reads element 0.
  ASSERT_EQ(index->page_hash_count, 1u);
  EXPECT_EQ(index->page_hashes[0], sha256_source(start_script(read_file(kSite / "index.html"))));
  const auto* alias = find_asset(t, "/other-page.html");
  ASSERT_EQ(alias->page_hash_count, 1u);
  // The std::string wrapper makes this a comparison of text, not of pointers.
  EXPECT_EQ(std::string(alias->page_hashes[0]), index->page_hashes[0]);
  // about.html: a commented-out script and one with src count for nothing.
  const auto* about = find_asset(t, "/about.html");
  ASSERT_EQ(about->page_hash_count, 1u);
  EXPECT_EQ(about->page_hashes[0], sha256_source("import { start } from \"/app.js\"; start();"));
  EXPECT_EQ(find_asset(t, "/docs/index.html")->page_hash_count, 0u);
  EXPECT_EQ(find_asset(t, "/nothing"), nullptr);
  // find_asset() takes exact keys only. Adding ".html" or falling back to the start page belongs
  // to the lookup chain.
  EXPECT_EQ(find_asset(t, "/index"), nullptr);
}

TEST(EmbeddedAssets, LookupHeadersAndEncodings) {
  auto lookup = embedded_assets(asset_site(), listed_policy);
  const std::string scripts = "scripts: " + sha256_source(read_file(kSite / "app.js")) + " " +
                              sha256_source(read_file(kSite / "data/copy-of-app.js"));
  const std::string index_policy =
      scripts + "; page: " + sha256_source(start_script(read_file(kSite / "index.html")));
  struct Case {
    std::string path;
    std::string file;  // under the site
    std::string type;
    std::string policy;  // "<none>": not a page
  };
  // Unknown paths get the start page, and so do a path with ".." and one with a malformed escape;
  // "/data/../notes.txt" is not resolved to "/notes.txt". A valid escape is decoded first, so
  // "/app%2Ejs" finds "/app.js". "/docs" reaches "docs/index.html" with or without the slash.
  const std::vector<Case> cases = {
      {"/", "index.html", "text/html; charset=utf-8", index_policy},
      {"/index.html", "index.html", "text/html; charset=utf-8", index_policy},
      {"/other-page", "index.html", "text/html; charset=utf-8", index_policy},
      {"/about", "about.html", "text/html; charset=utf-8",
       scripts + "; page: " + sha256_source("import { start } from \"/app.js\"; start();")},
      {"/docs", "docs/index.html", "text/html; charset=utf-8", scripts + "; page:"},
      {"/docs/", "docs/index.html", "text/html; charset=utf-8", scripts + "; page:"},
      {"/no/such", "index.html", "text/html; charset=utf-8", index_policy},
      {"/no/such.html", "index.html", "text/html; charset=utf-8", index_policy},
      {"/app.js", "app.js", "text/javascript; charset=utf-8", "<none>"},
      {"/app%2Ejs", "app.js", "text/javascript; charset=utf-8", "<none>"},
      {"/data/list.json", "data/list.json", "application/json", "<none>"},
      {"/notes.txt", "notes.txt", "text/plain; charset=utf-8", "<none>"},
      {"/data/../notes.txt", "index.html", "text/html; charset=utf-8", index_policy},
      {"/bad%zz", "index.html", "text/html; charset=utf-8", index_policy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string disk = read_file(kSite / c.file);
    // Without "br" in the accepted encodings the body must arrive decompressed, with an empty
    // content_encoding.
    auto plain = lookup(c.path, "gzip, deflate");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body, disk);
    EXPECT_EQ(plain->content_encoding, "");
    EXPECT_EQ(plain->content_type, c.type);
    EXPECT_EQ(header(*plain, "Content-Security-Policy"), c.policy);
    EXPECT_EQ(header(*plain, "Cache-Control"), c.policy == "<none>" ? "<none>" : "no-cache");
    // Expected on both forms, since the body depends on the request's accepted encodings and a
    // cache must keep the two apart.
    EXPECT_EQ(header(*plain, "Vary"), "Accept-Encoding");

    auto packed = lookup(c.path, "gzip, deflate, br");
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->content_encoding, "br");
    EXPECT_EQ(unbrotli(packed->body), disk);
    // A tiny file can grow when compressed, so 16 bytes of slack are allowed: a 10-byte file may
    // take up to 25.
    EXPECT_LT(packed->body.size(), disk.size() + 16);
    EXPECT_EQ(packed->headers, plain->headers);
  }
}

TEST(EmbeddedAssets, AStreamThatDoesNotDecodeIsNotServed) {
  const auto& t = asset_site();
  // Copying the records lets one size change without touching the shared table. The copies still
  // point at the same stored streams.
  std::vector<EmbeddedAsset> assets(t.assets, t.assets + t.count);
  for (auto& a : assets)
    if (std::string_view(a.path) == "/notes.txt") a.size /= 2;
  // The table only points into the vector, so assets has to stay alive and unresized while broken
  // is in use.
  EmbeddedAssets broken{assets.data(), assets.size(), t.script_hashes, t.script_hash_count};
  EXPECT_FALSE(decompress(*find_asset(broken, "/notes.txt")));
  auto lookup = embedded_assets(broken, listed_policy);
  // A client that does not accept Brotli needs the decoded body; as decoding fails, it gets no
  // result at all, not a partial file.
  EXPECT_FALSE(lookup("/notes.txt", ""));
  // As stored, it is what the table holds: the client finds out.
  EXPECT_TRUE(lookup("/notes.txt", "br"));
}

TEST(EmbeddedAssets, TheTamperedCopyDiffersByOneSpaceFromItsHash) {
  auto site = testing::tampered_with_original_hashes();
  auto page = decompress(*find_asset(site.table, "/index.html"));
  ASSERT_TRUE(page);
  const std::string original = start_script(read_file(kSite / "index.html"));
  // The added space sits right after the opening tag, inside the text that is hashed.
  EXPECT_EQ(start_script(*page), " " + original);
  // The table still lists the hash of the untouched script, so it no longer matches the script in
  // the page.
  EXPECT_EQ(find_asset(site.table, "/index.html")->page_hashes[0], sha256_source(original));
}

TEST(AssetRules, LookupKeysAndBrotliAcceptance) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(lookup_keys("/"), Keys{"/index.html"});
  // The order is the priority: the exact path, then the ".html" page, then the directory's index,
  // and last the start page.
  EXPECT_EQ(lookup_keys("/pipeline-config"), (Keys{"/pipeline-config", "/pipeline-config.html",
                                                   "/pipeline-config/index.html", "/index.html"}));
  EXPECT_EQ(lookup_keys("/a//"), (Keys{"/a", "/a.html", "/a/index.html", "/index.html"}));
  // A path with ".." yields the start page alone; no key is built from its text.
  EXPECT_EQ(lookup_keys("/../etc/passwd"), Keys{"/index.html"});

  struct Case {
    std::string accept;
    bool br;
  };
  // The coding name is matched whole and without regard to case, and a weight of zero in any
  // spelling refuses it. An explicit "br" entry outranks the wildcard, so "br;q=0, *" is a
  // refusal.
  const std::vector<Case> cases = {
      {"br", true},
      {"gzip, deflate, br", true},
      {"BR;q=0.5", true},
      {" br ; q=1", true},
      {"br;q=0", false},
      {"br; q=0.000", false},
      {"gzip", false},
      {"", false},
      {"brotli", false},
      {"*", true},
      {"*;q=0", false},
      {"br;q=0, *", false},
      {"gzip, *;q=0.1", true},
      {"identity", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_brotli(c.accept), c.br) << c.accept;
}

TEST(AssetRules, InlineScriptsAreTheTextsTheBrowserHashes) {
  struct Case {
    std::string html;
    std::vector<std::string> scripts;
  };
  // Tag names match in any case, and a '>' inside a quoted attribute does not end the tag. Only a
  // real src attribute rules a script out; data-src does not. Script tags inside comments, titles
  // and styles are plain text. Line endings are normalised before hashing, so "\r\n" and a lone
  // "\r" both become "\n". An empty script still counts as one entry.
  const std::vector<Case> cases = {
      {"<p><script>a()</script><script src=x.js></script><SCRIPT>b()</SCRIPT >", {"a()", "b()"}},
      {"<script type=\"module\" data-x='a>b'>c()</script>", {"c()"}},
      {"<script data-src=x>d()</script>", {"d()"}},
      {"<script\nsrc=\"x.js\"\n>ignored</script>", {}},
      {"<!-- <script>no()</script> --><script>e()</script>", {"e()"}},
      {"<title><script>no()</script></title><style>/*<script>*/</style>", {}},
      {"<scripts>no()</scripts>", {}},
      {"<script>\r\n\tf()\r</script>", {"\n\tf()\n"}},
      {"<script>if (a < b) g('</scr' + 'ipt>')</script>", {"if (a < b) g('</scr' + 'ipt>')"}},
      {"<script></script>", {""}},
      {"<script>unclosed()", {"unclosed()"}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
  // A fixed literal pins the complete form, with prefix, quotes and padding, independently of
  // sha256_source().
  EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

// The build tool refuses to go on without a front-end build, saying so.
TEST(EmbedAssetsTool, FailsWithoutABuild) {
  // The test runs the real tool from the build tree, so it must be built first.
  const fs::path tool = fs::path(BRINDLEX_BINARY_DIR) / "tools" / "embed-assets";
  // The process id keeps test processes running at the same time out of each other's directories.
  const fs::path dir = fs::temp_directory_path() / ("brindlex-embed-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "empty-build");
  // One file makes this a build that has content but no start page, a different failure from a
  // missing directory. The temporary stream closes at the end of the statement, so the file is
  // written before the tool runs.
  std::ofstream(dir / "empty-build" / "app.js") << "x";
  auto run = [&](const std::string& input) {
    // Error output is merged into standard output because popen() captures only the latter.
    std::string cmd = tool.string() + " --input " + input + " --output " +
                      (dir / "out.cpp").string() + " --function f --page /index.html 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    // pclose() returns a wait status, not the bare exit code, so callers only compare it with
    // zero. The shell also reports nonzero when it cannot start the tool, which is why the message
    // text is checked too.
    int status = ::pclose(p);
    return std::make_pair(status, text);
  };
  auto [missing_status, missing] = run((dir / "nothing").string());
  EXPECT_NE(missing_status, 0);
  EXPECT_NE(missing.find("no front-end build at " + (dir / "nothing").string()), std::string::npos)
      << missing;
  EXPECT_NE(missing.find("npm run build"), std::string::npos) << missing;
  auto [no_page_status, no_page] = run((dir / "empty-build").string());
  EXPECT_NE(no_page_status, 0);
  EXPECT_NE(no_page.find("has no index.html"), std::string::npos) << no_page;
  // Both runs name the same output file, so this one check covers them both.
  EXPECT_FALSE(fs::exists(dir / "out.cpp"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brindlex::platform
