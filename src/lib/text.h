#pragma once
// Small text rules that many modules share: ASCII case, UTF-8 validity, Unicode case and trimming.
#include <string>
#include <string_view>

namespace kavrel {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only A to Z change; every other byte, non-ASCII included, stays as it is.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
// True when `s` ends with `suffix`, ignoring ASCII case.
bool ascii_iends_with(std::string_view s, std::string_view suffix);

bool is_valid_utf8(std::string_view s);

// The text with every ill-formed sequence (each maximal invalid subpart) replaced by U+FFFD, the
// way paths are turned into text for the front end.
std::string utf8_lossy(std::string_view s);

// Full Unicode lower-casing (root locale) of UTF-8 text, the sort key of names shown to the user.
// Ill-formed sequences come out as U+FFFD.
std::string unicode_lower(std::string_view s);

// True when the text holds a control character: C0 (NUL included), DEL, or a C1 control written
// in UTF-8 (U+0080 to U+009F).
bool has_control_char(std::string_view s);

// Removes Unicode white space (the White_Space property) at both ends. Invalid UTF-8 is kept as is.
std::string_view trim_unicode_ws(std::string_view s);

}  // namespace kavrel
