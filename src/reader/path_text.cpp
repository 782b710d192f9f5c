/*
 * Rebuilds the text one sequence at a time: the lead byte fixes the length, the bytes after it are
 * checked, and the sequence is copied or replaced. Different invalid inputs can give equal text.
 */
#include "reader/path_text.h"

namespace kavrel::reader {

std::string utf8_lossy(std::string_view s) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // Lead byte: sequence length and the allowed range of the second byte.
        std::size_t len = 0;
        // The narrowed ranges shut out overlong forms (E0, F0), surrogates (ED) and values above
        // U+10FFFF (F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        if (len == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        std::size_t n = 1;
        while (n < len && i + n < s.size()) {
            unsigned char b = byte(i + n);
            bool ok = n == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
            ++n;
        }
        if (n == len) out.append(s.substr(i, len));
        else out += REPLACEMENT;  // the valid prefix of a sequence is one maximal subpart
        // The byte that failed is not consumed but read next as a lead byte: E2 82 41 gives one
        // U+FFFD, then "A". n is at least 1, so the loop always advances.
        i += n;
    }
    return out;
}

}  // namespace kavrel::reader
