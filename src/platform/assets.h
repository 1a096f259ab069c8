#pragma once
// The front end as the bridge serves it. The build compresses every file of
// frontend/build with Brotli and compiles the files into the program as a
// sorted table (tools/embed-assets writes it); nothing of the front end is
// read from disk at run time, unless $BRINDLEX_FRONTEND_DIR names a folder for
// development (folder_assets() in frontend_files.h).
//
// A request path (query and fragment already dropped, percent-decoded once)
// is looked up as <path>, <path>.html, <path>/index.html and finally
// /index.html, the first hit winning; every fallback step is logged at debug.
// A page (a file ending in ".html") answers with `Cache-Control: no-cache` and
// the page policy, whose script-src holds the hash of every script file and
// of the page's own inline scripts. A file under /_app/immutable/ (named by a
// hash of its bytes) answers with a long-lived immutable Cache-Control; every
// other file keeps the server's no-store. The body goes out as stored with
// `Content-Encoding: br` when the request accepts br, else decompressed.
//
//   bridge.set_assets(platform::embedded_assets(platform::embedded_frontend(), policy));

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.h"

namespace brindlex::platform {

// One file of the table.
struct EmbeddedAsset {
  const char* path;          // the key, "/index.html"
  const char* content_type;  // by the extension
  const char* data;          // the Brotli stream
  std::size_t size;
  std::size_t original_size;
  // A page: the hashes of its inline scripts ("'sha256-…'"); else none.
  const char* const* page_hashes;
  std::size_t page_hash_count;
};

// A whole front end: its files sorted by path (equal files share one stored
// stream), and the hash of every script file, sorted by the file's path.
struct EmbeddedAssets {
  const EmbeddedAsset* assets;
  std::size_t count;
  const char* const* script_hashes;
  std::size_t script_hash_count;
};

// The program's front end, generated from frontend/build at build time and
// linked into the program (brindlex_frontend_assets).
const EmbeddedAssets& embedded_frontend();

// The file under exactly `key`, or nullptr.
const EmbeddedAsset* find_asset(const EmbeddedAssets& table, std::string_view key);

// The file's original bytes; nullopt when the stored stream does not decode
// to its recorded size (a broken build).
std::optional<std::string> decompress(const EmbeddedAsset& asset);

// The decoded path inside the front end ("/a/b.js" → "a/b.js"; "/" → ""), or
// nullopt when the path is refused: it is percent-decoded once, and one that
// holds a ".." segment, a backslash, NUL or another control character is never
// looked up.
std::optional<std::string> safe_relative_path(std::string_view request_path);

// The keys tried for a request path, in order: the path, then the fallbacks.
// The path is percent-decoded once; a path that is refused (a ".." segment,
// a control character, a backslash) tries only the root page.
std::vector<std::string> lookup_keys(std::string_view request_path);

// Whether an Accept-Encoding value admits br (listed with a weight above 0,
// or "*" so, when br is not listed itself).
bool accepts_brotli(std::string_view accept_encoding);

// Builds the policy of a page from the script-file hashes and the page's own
// (app::content_security_policy in the program).
using PagePolicy = std::function<std::string(const std::vector<std::string>& script_hashes,
                                             const std::vector<std::string>& page_hashes)>;

// The headers of a page answer: Cache-Control and Content-Security-Policy.
std::vector<std::pair<std::string, std::string>> page_headers(
    const PagePolicy& policy, const std::vector<std::string>& script_hashes,
    const std::vector<std::string>& page_hashes);

// The build names each file under this folder by a hash of its bytes: a name
// never stands for other bytes, so the browser may keep the file (and its
// compiled script) and never ask for it again.
inline constexpr std::string_view kImmutablePrefix = "/_app/immutable/";
inline constexpr const char* kImmutableCacheControl = "public, max-age=31536000, immutable";

// Whether the file under `key` (the key found, not the path asked for) is
// served as immutable: a file under kImmutablePrefix that is not a page.
bool is_immutable_path(std::string_view key);

// Serves `table`, which must live as long as the lookup.
AssetLookup embedded_assets(const EmbeddedAssets& table, PagePolicy policy);

}  // namespace brindlex::platform
