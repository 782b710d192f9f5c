#pragma once
// An HTTP body as text, decoded the way browsers decode one: a byte-order mark first, then the
// charset of the content type, else UTF-8; bytes that do not decode become U+FFFD.
#include <string>
#include <string_view>

namespace kavrel::offline_mt {

// `content_type` is the Content-Type header's value (empty when absent). The result is UTF-8.
std::string decode_body(std::string_view bytes, std::string_view content_type);

// The charset parameter of a content type, lower-cased; empty when none.
std::string charset_of(std::string_view content_type);

}  // namespace kavrel::offline_mt
