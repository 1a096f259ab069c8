/*
 * Answers requests for the front end compiled into the program: a request path becomes a list of
 * table keys, the first key found in the sorted table picks the file, and the answer gets its
 * body, encoding and headers. embedded_assets() builds the lookup that runs these steps for each
 * request. A path is decoded and checked before a key is made from it, and the headers follow the
 * key found, not the path asked for. The lookup refers to the table but owns its copies of the
 * policy and the script hashes.
 */
#include "platform/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

#include "platform/asset_rules.h"
#include "platform/http_server.h"
#include "platform/log.h"

namespace brindlex::platform {

namespace {

spdlog::logger& log() {
  return logger(kBridgeTarget);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The weight of one Accept-Encoding element ("br;q=0.5" → 0.5); 1 without q.
double weight_of(std::string_view params) {
  while (!params.empty()) {
    auto semi = params.find(';');
    std::string_view p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      // strtod needs a terminated string, which a view does not promise, hence the copy. A value
      // that is no number, as in "q=x", counts as 0 and so refuses the coding.
      std::string v(trim(p.substr(2)));
      char* end = nullptr;
      double q = std::strtod(v.c_str(), &end);
      return end == v.c_str() ? 0.0 : q;
    }
  }
  return 1.0;
}

}  // namespace

std::optional<std::string> safe_relative_path(std::string_view request_path) {
  // Decoding comes before the checks, so "%2e%2e/x" is refused just like "../x".
  auto decoded = percent_decode(request_path);
  if (!decoded) return std::nullopt;
  std::string path = std::move(*decoded);
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  // Refuse any ".." segment, also at either end.
  std::size_t start = 0;
  // Whole segments are compared: "a/.." is refused, "a/..b" is not. After a trailing slash, start
  // equals the size and the last segment is empty, which compare() still accepts.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return std::nullopt;
    start = end + 1;
  }
  return path;
}

std::vector<std::string> lookup_keys(std::string_view request_path) {
  std::vector<std::string> keys;
  if (auto rel = safe_relative_path(request_path)) {
    std::string p = *rel;
    while (!p.empty() && p.back() == '/') p.pop_back();
    // "/docs/" gives "/docs", "/docs.html", "/docs/index.html" and "/index.html"; "/" leaves
    // nothing here and gives only the last.
    if (!p.empty()) {
      keys.push_back("/" + p);
      keys.push_back("/" + p + ".html");
      keys.push_back("/" + p + "/index.html");
    }
  }
  keys.push_back("/index.html");
  return keys;
}

bool accepts_brotli(std::string_view value) {
  std::optional<double> br, any;
  while (!value.empty()) {
    auto comma = value.find(',');
    std::string_view element = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    auto semi = element.find(';');
    std::string coding = lower(trim(element.substr(0, semi)));
    double q = semi == std::string_view::npos ? 1.0 : weight_of(element.substr(semi + 1));
    if (coding == "br") br = q;
    if (coding == "*") any = q;
  }
  // An entry for br beats "*" wherever it stands: "br;q=0, *" is refused although "*" has weight
  // 1.
  if (br) return *br > 0;
  return any && *any > 0;
}

const EmbeddedAsset* find_asset(const EmbeddedAssets& table, std::string_view key) {
  const EmbeddedAsset* begin = table.assets;
  const EmbeddedAsset* end = table.assets + table.count;
  // The binary search relies on the table being sorted by the bytes of its paths. It stops at the
  // first path not below the key, which may be a neighbour, so equality is checked afterwards.
  auto it = std::lower_bound(begin, end, key, [](const EmbeddedAsset& a, std::string_view k) {
    return std::string_view(a.path) < k;
  });
  return it != end && std::string_view(it->path) == key ? it : nullptr;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.original_size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written. A longer stream fails
  // for lack of room; a shorter one shows in the size check.
  std::size_t decoded = out.size();
  auto* target = reinterpret_cast<std::uint8_t*>(out.data());
  auto* source = reinterpret_cast<const std::uint8_t*>(asset.data);
  if (BrotliDecoderDecompress(asset.size, source, &decoded, target) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.original_size)
    return std::nullopt;
  return out;
}

std::vector<std::pair<std::string, std::string>> page_headers(
    const PagePolicy& policy, const std::vector<std::string>& script_hashes,
    const std::vector<std::string>& page_hashes) {
  return {{"Cache-Control", "no-cache"},
          {"Content-Security-Policy", policy(script_hashes, page_hashes)}};
}

bool is_immutable_path(std::string_view key) {
  return key.substr(0, kImmutablePrefix.size()) == kImmutablePrefix &&
         key.size() > kImmutablePrefix.size() && !is_page_path(key);
}

AssetLookup embedded_assets(const EmbeddedAssets& table, PagePolicy policy) {
  std::vector<std::string> scripts(table.script_hashes,
                                   table.script_hashes + table.script_hash_count);
  return [&table, policy = std::move(policy), scripts = std::move(scripts)](
             std::string_view path,
             std::string_view accept_encoding) -> std::optional<StaticAsset> {
    const EmbeddedAsset* found = nullptr;
    auto keys = lookup_keys(path);
    for (std::size_t i = 0; i < keys.size() && !found; ++i) {
      if (i > 0) log().debug("asset {}: not found, trying {}", path, keys[i]);
      found = find_asset(table, keys[i]);
    }
    if (!found) return std::nullopt;
    StaticAsset asset;
    asset.content_type = found->content_type;
    if (accepts_brotli(accept_encoding)) {
      asset.body.assign(found->data, found->size);
      asset.content_encoding = "br";
    } else if (auto plain = decompress(*found)) {
      asset.body = std::move(*plain);
    } else {
      log().error("asset {} does not decode", found->path);
      return std::nullopt;
    }
    // A missing "/_app/immutable/x.js" may fall back to "/index.html". Testing the found path
    // gives that answer the page headers; testing the requested one would let the browser keep the
    // page for a year.
    if (is_page_path(found->path)) {
      std::vector<std::string> own(found->page_hashes, found->page_hashes + found->page_hash_count);
      asset.headers = page_headers(policy, scripts, own);
    } else if (is_immutable_path(found->path)) {
      asset.headers.emplace_back("Cache-Control", kImmutableCacheControl);
    }
    // The same URL has a compressed and a plain body, so a cache must keep them apart by this
    // request header.
    asset.headers.emplace_back("Vary", "Accept-Encoding");
    return asset;
  };
}

}  // namespace brindlex::platform
