#pragma once
// URL-safe Base64, the form paths travel in inside scheme addresses.
#include <optional>
#include <string>
#include <string_view>

namespace kavrel {

// RFC 4648 URL-safe alphabet without padding. Decoding refuses "=", other alphabets, an
// impossible length and non-zero bits left over in the last character.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace kavrel
