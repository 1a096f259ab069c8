#include "sources/body_coding.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace brindlex::sources {

namespace {

enum class Kind { identity, gzip, deflate, other };

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

Kind kind_of(std::string_view coding) {
  if (iequals(coding, "identity")) return Kind::identity;
  if (iequals(coding, "gzip") || iequals(coding, "x-gzip")) return Kind::gzip;
  if (iequals(coding, "deflate")) return Kind::deflate;
  return Kind::other;
}

// A zlib stream starts with a method byte of 8 (deflate) and a check that
// makes the first two bytes a multiple of 31; "deflate" bodies that lack it
// are raw deflate, as some clients send them.
bool zlib_header(std::string_view in) {
  if (in.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(in[0]);
  const auto b1 = static_cast<unsigned char>(in[1]);
  return (b0 & 0x0F) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0;
}

// Zero bytes only (the padding some writers put after the last gzip
// member, to a block's size).
bool all_zero(const Bytef* p, uInt n) {
  return std::all_of(p, p + n, [](Bytef b) { return b == 0; });
}

// Inflates `in` into `out`, at most `limit` bytes. gzip members that follow
// one another are all decoded, and zero bytes after the last one are
// padding (as gzip -d takes them).
BodyCoding inflate_into(Kind kind, std::string_view in, std::size_t limit, std::string& out) {
  const int bits = kind == Kind::gzip ? 16 + MAX_WBITS : zlib_header(in) ? MAX_WBITS : -MAX_WBITS;
  z_stream zs{};
  if (inflateInit2(&zs, bits) != Z_OK) return BodyCoding::corrupt;
  struct End {
    z_stream& zs;
    ~End() { inflateEnd(&zs); }
  } end{zs};
  out.clear();
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    if (out.size() > limit) return BodyCoding::too_large;
    // One byte past the limit is room enough to tell that it is passed.
    const std::size_t room = std::min(kChunk, limit + 1 - out.size());
    const std::size_t old = out.size();
    out.resize(old + room);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + old);
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(old + (room - zs.avail_out));
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0 || (kind == Kind::gzip && all_zero(zs.next_in, zs.avail_in)))
        return out.size() > limit ? BodyCoding::too_large : BodyCoding::ok;
      if (kind != Kind::gzip || inflateReset(&zs) != Z_OK) return BodyCoding::corrupt;
      continue;
    }
    if (rc == Z_OK) continue;
    // Z_BUF_ERROR: no progress was possible. With room left to write, the
    // input ended before the stream did.
    if (rc == Z_BUF_ERROR && zs.avail_out == 0) continue;
    return BodyCoding::corrupt;
  }
}

}  // namespace

DecodedBody decode_body(std::string_view content_encoding, std::string_view body,
                        std::size_t limit) {
  DecodedBody r;
  std::vector<std::string_view> codings;
  for (std::size_t pos = 0; pos <= content_encoding.size();) {
    std::size_t comma = content_encoding.find(',', pos);
    if (comma == std::string_view::npos) comma = content_encoding.size();
    const std::string_view c = trim(content_encoding.substr(pos, comma - pos));
    pos = comma + 1;
    if (c.empty()) continue;
    switch (kind_of(c)) {
      case Kind::identity:
        break;
      case Kind::other:
        r.outcome = BodyCoding::unsupported;
        r.coding = std::string(c);
        return r;
      default:
        codings.push_back(c);
    }
  }
  // The last coding named was applied last: it comes off first.
  std::string next;
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    const std::string_view in = r.decoded ? std::string_view(r.text) : body;
    const BodyCoding rc = inflate_into(kind_of(*it), in, limit, next);
    if (rc != BodyCoding::ok) {
      r.outcome = rc;
      r.coding = std::string(*it);
      r.decoded = false;
      r.text.clear();
      return r;
    }
    r.text.swap(next);
    r.decoded = true;
  }
  return r;
}

}  // namespace brindlex::sources
