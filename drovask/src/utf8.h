#pragma once
// Small UTF-8 helpers shared by the model reader, the vocabulary and the segmenter.

#include <cstddef>
#include <string>
#include <string_view>

namespace drovask::utf8 {

// Length of the well-formed UTF-8 sequence at the start of s, or 0 when the
// first bytes are not one (truncated, overlong, surrogate, beyond U+10FFFF).
std::size_t valid_sequence_length(std::string_view s);

// The code point of the sequence at the start of s (which must be valid).
char32_t decode(std::string_view s, std::size_t len);

// s with each ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart.
std::string lossy(std::string_view s);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// s without leading / trailing white-space characters. Invalid bytes count as
// ordinary characters.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

} // namespace drovask::utf8
