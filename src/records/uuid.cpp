#include "records/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "text/unicode.h"

namespace brindlex::records {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";

// Start of each group in the 36-character hyphenated form, and its length.
constexpr std::size_t kGroupStart[5] = {0, 9, 14, 19, 24};
constexpr std::size_t kGroupLength[5] = {8, 4, 4, 4, 12};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hex digits from `text`, skipping hyphens. The caller has checked
// every character and the layout.
Uuid from_hex(std::string_view text) {
  Uuid id;
  std::size_t n = 0;
  int high = -1;
  for (char c : text) {
    if (c == '-') continue;
    int v = hex_value(c);
    if (high < 0) {
      high = v;
    } else {
      id.bytes[n++] = static_cast<std::uint8_t>((high << 4) | v);
      high = -1;
    }
  }
  return id;
}

Error fail(std::string message) {
  return Error{std::move(message)};
}

bool fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got == size) return true;
  // Kernels without getrandom(2): read the device directly.
  std::FILE* f = std::fopen("/dev/urandom", "rb");
  if (f == nullptr) return false;
  bool ok = std::fread(out, 1, size, f) == size;
  std::fclose(f);
  return ok;
}

}  // namespace

bool Uuid::is_nil() const {
  for (std::uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

Uuid Uuid::v4() {
  Uuid id;
  if (!fill_random(id.bytes.data(), id.bytes.size())) {
    // No operating-system source at all; still never hand out a fixed id.
    std::random_device device;
    for (auto& b : id.bytes) b = static_cast<std::uint8_t>(device());
  }
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

Result<Uuid> Uuid::parse(std::string_view text) {
  // Set the wrapper aside first: braces around the whole text, or the URN
  // prefix. Only a bare text may be the 32-digit form.
  std::string_view body = text;
  std::size_t body_offset = 0;
  bool bare = true;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    body_offset = 1;
    bare = false;
  } else if (text.starts_with(kUrnPrefix)) {
    body = text.substr(kUrnPrefix.size());
    body_offset = kUrnPrefix.size();
    bare = false;
  }

  // Every character must be a hex digit or a hyphen; note where the first
  // four hyphens stand.
  std::size_t hyphens = 0;
  std::size_t hyphen_at[4] = {};
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '-') {
      if (hyphens < 4) hyphen_at[hyphens] = i;
      ++hyphens;
      continue;
    }
    if (hex_value(c) >= 0) continue;
    // Show the whole character, not one byte of it; a byte that starts no
    // valid character is shown as U+FFFD.
    std::string shown;
    if (static_cast<unsigned char>(c) < 0x80) {
      shown.assign(1, c);
    } else {
      std::size_t pos = i;
      text::append_utf8(shown, text::decode_utf8(body, pos));
    }
    return fail(
        "invalid character: expected an optional prefix of `urn:uuid:` followed by "
        "[0-9a-fA-F-], found `" +
        shown + "` at " + std::to_string(body_offset + i + 1));
  }

  if (hyphens == 0 && bare) {
    if (body.size() == 32) return from_hex(body);
    return fail("invalid length: expected length 32 for simple format, found " +
                std::to_string(text.size()));
  }
  if (hyphens != 4) {
    return fail("invalid group count: expected 5, found " + std::to_string(hyphens + 1));
  }
  for (std::size_t g = 0; g < 4; ++g) {
    const std::size_t expected_end = kGroupStart[g] + kGroupLength[g];
    if (hyphen_at[g] != expected_end) {
      // Earlier groups ended where they should, so this one starts at its
      // own place and its length is the distance to its hyphen.
      return fail("invalid group length in group " + std::to_string(g) + ": expected " +
                  std::to_string(kGroupLength[g]) + ", found " +
                  std::to_string(hyphen_at[g] - kGroupStart[g]));
    }
  }
  if (body.size() != 36) {
    return fail("invalid group length in group 4: expected 12, found " +
                std::to_string(body.size() - kGroupStart[4]));
  }
  return from_hex(body);
}

}  // namespace brindlex::records
