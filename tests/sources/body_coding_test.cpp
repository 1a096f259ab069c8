/*
 * Exercises decode_body, which takes a coding header, a body and a limit on the decoded size, and
 * returns an outcome, the coding it concerns and the decoded text. One test runs a table of
 * headers and bodies through it and expects the same three lines back, or a refusal that names the
 * coding. The other tests the limit alone, on both sides of its edge and with a tiny body that
 * expands enormously.
 */
#include "sources/body_coding.h"

#include <gtest/gtest.h>

#include "zip.h"

namespace brindlex::sources {
namespace {

using testing::compress;
using testing::Wrap;

TEST(BodyCoding, CodingsTable) {
  const std::string lines = "one\ntwo\nthree\n";
  // The row cut short drops the last 6 bytes of this. They lie inside gzip's 8-byte trailer
  // (checksum and length), so the compressed data is complete and only the trailer can reveal the
  // cut.
  const std::string gz = compress(lines);
  struct Case {
    const char* name;
    std::string header;
    std::string body;
    BodyCoding outcome;
    std::string coding;  // named in the outcome
  } cases[] = {
      {"no header", "", lines, BodyCoding::ok, ""},
      {"identity", "identity", lines, BodyCoding::ok, ""},
      {"gzip", "gzip", gz, BodyCoding::ok, ""},
      {"x-gzip, any case, with blanks", " X-GZip ", gz, BodyCoding::ok, ""},
      {"deflate, zlib-wrapped as the standard says", "deflate", compress(lines, Wrap::zlib),
       BodyCoding::ok, ""},
      {"deflate, raw as some clients send it", "deflate", compress(lines, Wrap::raw),
       BodyCoding::ok, ""},
      {"two codings, the last applied comes off first", "deflate, gzip",
       compress(compress(lines, Wrap::zlib)), BodyCoding::ok, ""},
      {"identity beside gzip", "identity, gzip", gz, BodyCoding::ok, ""},
      {"gzip members one after another", "gzip", compress("one\ntwo\n") + compress("three\n"),
       BodyCoding::ok, ""},
      {"brotli", "br", lines, BodyCoding::unsupported, "br"},
      {"zstd after gzip", "gzip, zstd", gz, BodyCoding::unsupported, "zstd"},
      {"compress", "compress", lines, BodyCoding::unsupported, "compress"},
      {"not gzip at all", "gzip", lines, BodyCoding::corrupt, "gzip"},
      {"gzip cut short", "gzip", gz.substr(0, gz.size() - 6), BodyCoding::corrupt, "gzip"},
      {"gzip padded with zeros after its last member", "gzip", gz + std::string(512, '\0'),
       BodyCoding::ok, ""},
      {"gzip twice, the header's lines joined", "gzip,gzip", compress(gz), BodyCoding::ok, ""},
      {"gzip with bytes after it", "gzip", gz + "tail", BodyCoding::corrupt, "gzip"},
      {"gzip with zeros and then bytes after it", "gzip", gz + std::string(8, '\0') + "x",
       BodyCoding::corrupt, "gzip"},
      {"deflate with bytes after it", "deflate", compress(lines, Wrap::zlib) + "x",
       BodyCoding::corrupt, "deflate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is 14 bytes, so a limit of 1024 keeps too_large out of every row.
    const DecodedBody d = decode_body(c.header, c.body, 1024);
    EXPECT_EQ(d.outcome, c.outcome);
    EXPECT_EQ(d.coding, c.coding);
    if (c.outcome == BodyCoding::ok) {
      // With decoded false, the caller goes on with the body it passed in, so text counts only
      // when decoded is true.
      EXPECT_EQ(d.decoded ? d.text : c.body, lines);
    } else {
      EXPECT_FALSE(d.decoded);
    }
  }
}

// The limit is on the decoded bytes: a body that decodes to exactly the limit
// is taken, one byte more is refused, and a small body that decodes to a
// gigabyte is refused at the limit.
TEST(BodyCoding, TheLimitHoldsForTheDecodedBody) {
  constexpr std::size_t kLimit = 2 * 1024 * 1024;
  const std::string at(kLimit, 'a');
  EXPECT_EQ(decode_body("gzip", compress(at), kLimit).text.size(), kLimit);
  const DecodedBody over = decode_body("gzip", compress(at + "a"), kLimit);
  EXPECT_EQ(over.outcome, BodyCoding::too_large);
  EXPECT_EQ(over.coding, "gzip");
  EXPECT_TRUE(over.text.empty());
  // A gigabyte of zeros as ~1 MB of gzip: compressed in slices.
  std::string bomb;
  {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const std::string zeros(1 << 20, '\0');
    std::string out(1 << 16, '\0');
    // 1024 slices of 1 MiB make 1 GiB, 512 times kLimit. Only the last slice passes Z_FINISH,
    // which ends the stream and writes the trailer.
    for (int i = 0; i < 1024; ++i) {
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      zs.avail_in = static_cast<uInt>(zeros.size());
      const int flush = i == 1023 ? Z_FINISH : Z_NO_FLUSH;
      // A full output buffer may mean more is pending, so deflate runs again until it leaves room;
      // by then the slice is used up and next_in can be reset.
      do {
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, flush);
        bomb.append(out.data(), out.size() - zs.avail_out);
      } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
  }
  // The compressed body must itself fit under the limit, or a check of its raw size could produce
  // the refusal below.
  ASSERT_LT(bomb.size(), kLimit);
  const DecodedBody d = decode_body("gzip", bomb, kLimit);
  EXPECT_EQ(d.outcome, BodyCoding::too_large);
}

}  // namespace
}  // namespace brindlex::sources
