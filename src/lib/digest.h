#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kavrel {

// Lower-case hexadecimal SHA-256 of the bytes (64 characters).
std::string sha256_hex(std::string_view bytes);
// Standard Base64 ("+" and "/", padded with "=").
std::string base64_encode(std::string_view bytes);
// The bytes of standard, padded, canonical Base64; none for anything else.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace kavrel
