/*
 * Makes the random hex key and checks the one a call presents.
 */
#include "shell/invoke_key.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

namespace kavrel::shell {

Result<std::string> new_invoke_key() {
    std::array<unsigned char, 32> raw{};
    if (RAND_bytes(raw.data(), int(raw.size())) != 1) return fail("the system's random generator failed");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string key;
    key.reserve(raw.size() * 2);
    for (unsigned char b : raw) {
        // High half first: byte 0xAF becomes `af`.
        key.push_back(HEX[b >> 4]);
        key.push_back(HEX[b & 15]);
    }
    return key;
}

bool invoke_key_matches(std::optional<std::string_view> given, std::string_view key) {
    // CRYPTO_memcmp needs equal lengths, and an empty key must not match an empty header.
    if (!given || key.empty() || given->size() != key.size()) return false;
    return CRYPTO_memcmp(given->data(), key.data(), key.size()) == 0;
}

}  // namespace kavrel::shell
