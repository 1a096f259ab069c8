/*
 * Reads minisign public keys and checks minisign signatures with libsodium. verify_minisign()
 * takes a key from read_minisign_key() and returns the signature's trusted comment only after two
 * checks have passed: one signature over the data, and a second over the first signature and the
 * comment together. signed_version() can then take the version out of that comment; it checks no
 * signature itself, so its input should come from verify_minisign().
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <mutex>
#include <optional>
#include <vector>

namespace brindlex::platform {

namespace {

void sodium_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing is safe
  });
}

std::optional<std::string> from_base64(std::string_view text) {
  // Room for three bytes per four characters, plus three for a partial group: a key line of 56
  // characters gets 45 bytes, of which 42 are used.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character outside the alphabet and still
  // reports success. Comparing the end catches that, so even a trailing newline makes the text
  // invalid.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a text, "\r\n" or "\n" ended; a last line without an end counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and
  // "b", with no empty line after the last end.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The 42 bytes of a key line: "Ed", key id, public key.
std::optional<MinisignKey> key_of_line(std::string_view line) {
  auto raw = from_base64(line);
  if (!raw || raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  MinisignKey k;
  std::copy(raw->begin() + 2, raw->begin() + 10, k.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), k.key.begin());
  return k;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The id is stored lowest byte first, so it is printed from the last byte down: 2A 01 followed
  // by six zero bytes reads "12A".
  for (std::size_t i = id.size(); i-- > 0;) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  // minisign prints the id as a number: no leading zeros.
  const auto first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

Result<MinisignKey> read_minisign_key(std::string_view text) {
  sodium_once();
  // Two forms are accepted: the key line alone, or a whole key file encoded in base64 once more.
  // Failing as the first is therefore no error yet.
  if (auto bare = key_of_line(text)) return *bare;
  auto decoded = from_base64(text);
  if (!decoded) return Error{"the public key is not base64"};
  auto lines = lines_of(*decoded);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return Error{"the public key is not a minisign public key"};
  auto key = key_of_line(lines[1]);
  if (!key) return Error{"the public key is not a minisign Ed25519 key"};
  return *key;
}

Result<std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                    const MinisignKey& key) {
  sodium_once();
  auto text = from_base64(signature_base64);
  if (!text) return Error{"the signature is not base64"};
  auto lines = lines_of(*text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the signature
  // over that comment. Further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return Error{"the signature is not a minisign signature"};
  auto sig = from_base64(lines[1]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES)
    return Error{"the signature is not a minisign signature"};
  const std::string_view algorithm(sig->data(), 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return Error{"unknown signature algorithm \"" + std::string(algorithm) + "\""};
  std::array<std::uint8_t, 8> id{};
  std::copy(sig->begin() + 2, sig->begin() + 10, id.begin());
  // The id only picks the key and gives a clearer message on a mismatch; the checks below are what
  // prove the signature.
  if (id != key.key_id)
    return Error{"the signature was made with key " + key_id_text(id) + ", not the trusted key " +
                 key_id_text(key.key_id)};
  const std::string_view signature(sig->data() + 10, crypto_sign_BYTES);

  bool good;
  // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself, so the message to
  // verify depends on the algorithm.
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
    good = crypto_sign_verify_detached(bytes(signature), hash, sizeof hash, key.key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(bytes(signature), bytes(data), data.size(),
                                       key.key.data()) == 0;
  }
  if (!good) return Error{"the signature does not match the package"};

  auto global = from_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return Error{"the trusted comment's signature is not readable"};
  const std::string_view trusted = lines[2].substr(kTrusted.size());
  // The second signature covers the 64 raw signature bytes followed by the comment without its
  // prefix. This ties the comment to this signature: one copied from another package fails here.
  std::string signed_text(signature);
  signed_text += trusted;
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_text), signed_text.size(),
                                  key.key.data()) != 0)
    return Error{"the trusted comment's signature does not match"};
  return std::string(trusted);
}

// Items are separated by blanks, so "file:a version:1.2.3" gives "1.2.3". A bare "version:" gives
// an empty string, while a comment without the item gives nullopt.
std::optional<std::string> signed_version(std::string_view comment) {
  constexpr std::string_view kVersion = "version:";
  std::optional<std::string> found;
  while (!comment.empty()) {
    const std::size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const std::size_t end = comment.find_first_of(" \t");
    const std::string_view item = comment.substr(0, end);
    if (item.starts_with(kVersion)) {
      if (found) return std::nullopt;  // two versions: neither is the package's
      found = std::string(item.substr(kVersion.size()));
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return found;
}

}  // namespace brindlex::platform
