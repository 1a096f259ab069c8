/*
 * Builds each body in one pass: the wrapper picks the window bits, the bound sizes the buffer, and
 * a single finishing deflate fills it.
 */
#pragma once
// Compressed bodies for the tests, made with zlib as clients make them.

#include <zlib.h>

#include <string>
#include <string_view>

namespace brindlex::sources::testing {

enum class Wrap { gzip, zlib, raw };

inline std::string compress(std::string_view in, Wrap wrap = Wrap::gzip) {
  z_stream zs{};
  // zlib reads the wrapper from this number: 16 added asks for gzip, a negative value for bare
  // deflate.
  const int bits = wrap == Wrap::gzip   ? 16 + MAX_WBITS
                   : wrap == Wrap::zlib ? MAX_WBITS
                                        : -MAX_WBITS;
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, bits, 9, Z_DEFAULT_STRATEGY);
  // Asked after the init, so that the bound includes the chosen wrapper.
  std::string out(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace brindlex::sources::testing
