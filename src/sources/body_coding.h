#pragma once
// The content codings of an HTTP request body: gzip (x-gzip) and deflate are
// decoded, identity is the body as it is, and every other coding is refused.
//
//   auto d = decode_body("gzip", body, kMaxHttpBody);
//   if (d.outcome == BodyCoding::too_large) ...   // decoded past the limit
//   std::string_view text = d.decoded ? d.text : body;
//
// The limit holds for the decoded bytes: decoding stops as soon as it would
// pass it, so a small body that decodes to gigabytes costs no more than the
// limit.

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlex::sources {

enum class BodyCoding { ok, unsupported, too_large, corrupt };

struct DecodedBody {
  BodyCoding outcome = BodyCoding::ok;
  bool decoded = false;  // ok: `text` holds the decoded body (else the body is as sent)
  std::string text;
  // unsupported: the coding refused; too_large and corrupt: the coding being
  // decoded then (as the header names it).
  std::string coding;
};

// `content_encoding` is the header's value (codings in the order they were
// applied, separated by commas; empty when the header is absent): a request
// that gives the header on several lines gives it as their values joined
// with commas, in order.
DecodedBody decode_body(std::string_view content_encoding, std::string_view body,
                        std::size_t limit);

}  // namespace brindlex::sources
