/*
 * Validates, decodes, repairs and trims UTF-8 held in string views. The other functions rest on
 * one scan, which measures how far the bytes at the front follow a legal sequence; callers check
 * the length it yields before they decode. The trimming functions return views into their
 * argument, so the caller's buffer must outlive the result.
 */
#include "utf8.h"

namespace drovask::utf8 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Number of bytes of the longest prefix of s that starts a valid sequence
// (at least 1); used to size one replacement.
std::size_t maximal_subpart(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t need = 0;
    // Bounds for the second byte only. E0 and F0 raise the lower one to shut out overlong forms,
    // ED lowers the upper one to shut out surrogates, and F4 lowers it to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 2;
    else if (b0 == 0xE0) { need = 3; lo = 0xA0; }
    else if (b0 == 0xED) { need = 3; hi = 0x9F; }
    else if (b0 >= 0xE1 && b0 <= 0xEF) need = 3;
    else if (b0 == 0xF0) { need = 4; lo = 0x90; }
    else if (b0 == 0xF4) { need = 4; hi = 0x8F; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) need = 4;
    else return 1;
    std::size_t i = 1;
    while (i < need && i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (c < l || c > h) break;
        ++i;
    }
    return i;
}

} // namespace

std::size_t valid_sequence_length(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;
    // The sequence is well formed when the accepted prefix is as long as the lead byte announces.
    // E2 82 alone gives 2 against a need of 3, so the result is 0.
    const std::size_t n = maximal_subpart(s);
    std::size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    if (b0 < 0xC2 || b0 > 0xF4) return 0;
    return n == need ? n : 0;
}

char32_t decode(std::string_view s, std::size_t len) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
    switch (len) {
    case 1: return b(0);
    // For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return 0xFFFD;
    }
}

std::string lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t n = valid_sequence_length(s.substr(i));
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            // The skip is at least one byte, so the loop moves on. E2 82 41 becomes one
            // replacement for the first two bytes, then the letter A.
            i += maximal_subpart(s.substr(i));
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t n = valid_sequence_length(s.substr(i));
        if (n == 0 || !is_white_space(decode(s.substr(i), n))) break;
        i += n;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && is_cont(static_cast<unsigned char>(s[start]))) --start;
        const std::size_t n = valid_sequence_length(s.substr(start, end - start));
        // A stray continuation byte fails the length test and ends the trim. With 61 C2 A0 the
        // first pass drops the two-byte no-break space and the second stops at the letter.
        if (n != end - start || !is_white_space(decode(s.substr(start), n))) break;
        end = start;
    }
    return s.substr(0, end);
}

} // namespace drovask::utf8
