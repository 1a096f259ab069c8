#pragma once
// Checking minisign signatures with libsodium. A public key is the text a
// `minisign -G` writes (an untrusted comment line and the key line), given as
// the base64 of that text, or the bare key line. A signature is the text of a
// ".minisig" file, also given as its base64:
//
//   untrusted comment: <anything>
//   <base64: algorithm "Ed" or "ED" (2 bytes), key id (8), signature (64)>
//   trusted comment: <text>
//   <base64: global signature (64) over the signature and the trusted text>
//
// "Ed" signs the data itself, "ED" its BLAKE2b-512 hash. Every check must
// hold: the key id matches the trusted key, the signature verifies over the
// data, and the global signature verifies over the signature and the trusted
// comment.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.h"

namespace brindlex::platform {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key id as minisign prints it: the little-endian id as an upper-case hex
// number, without leading zeros.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Reads a trusted key. Error: what is wrong with it.
Result<MinisignKey> read_minisign_key(std::string_view base64_or_line);

// Checks `signature_base64` over `data`; the trusted comment's text (after
// "trusted comment: "), which the signature vouches for. Error: the reason
// (without the "Update signature verification failed: " the updater puts in
// front).
Result<std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                    const MinisignKey& key);

// The value of the `version:` item of a trusted comment: items are separated
// by spaces or tabs ("timestamp:1700000000 file:brindlex version:1.0.4").
// None when no item names a version or more than one does.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace brindlex::platform
