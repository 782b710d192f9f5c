/*
 * Hashes by xor then multiply for each byte, wrapping modulo 2^64.
 */
#include "lib/fnv1a64.h"

#include <fmt/format.h>

namespace kavrel {

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (char c : bytes) {
        // Without the cast, a byte above 127 could sign-extend and flip the upper bits as well.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

std::string fnv1a64_hex(std::string_view bytes) { return fmt::format("{:016x}", fnv1a64(bytes)); }

}  // namespace kavrel
