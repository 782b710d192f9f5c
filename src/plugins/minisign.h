#pragma once
// Minisign signatures (Ed25519), as the updater checks its packages: the signature over the file
// itself ("Ed") or over its BLAKE2b-512 hash ("ED", minisign's default), plus the global
// signature over the trusted comment. The key id of the signature must be the key's.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kavrel {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// The text of a minisign public-key file (comment line, then the Base64 key line), or just the
// key line.
Result<MinisignKey> parse_minisign_key(std::string_view text);

// Checks the global signature of `signature` (the text of a ".minisig" file), which covers its
// trusted comment, without the signed file; answers the trusted comment.
Result<std::string> signed_trusted_comment(const MinisignKey& key, std::string_view signature);

// Checks `signature` over `message`, the trusted comment included; answers the trusted comment.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view message);

inline constexpr const char* SIGNATURE_MISMATCH = "The update's signature does not match: the package was refused";

}  // namespace kavrel
