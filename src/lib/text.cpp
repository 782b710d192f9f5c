/*
 * Checks, decodes, lower-cases and trims text held as raw bytes; no state is kept between calls.
 * The ASCII functions work byte by byte, while the Unicode side rests on one validity check: it
 * decides what counts as a code point when trimming and lets well-formed input skip the
 * replacement pass. Lower-casing beyond ASCII is left to ICU. Trimming returns a view into the
 * caller's bytes, which must outlive it; the conversions return new strings.
 */
#include "lib/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace kavrel {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // ASCII lower-casing keeps the length, so unequal sizes settle the answer and the loop may
    // index both views.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool ascii_iends_with(std::string_view s, std::string_view suffix) {
    // The size test must come first: with a longer suffix the subtraction would wrap around and
    // substr would throw.
    return s.size() >= suffix.size() && ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        std::uint32_t cp;
        // C0 and C1 could only begin overlong forms of ASCII, and F5 upward only values past
        // U+10FFFF, so these fall through to the refusal together with stray continuation bytes.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p < len) return false;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += len;
    }
    return true;
}

namespace {

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Decodes the code point starting at s[i]; returns its byte length, 0 when invalid.
size_t decode_at(std::string_view s, size_t i, std::uint32_t& cp) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // The lead byte only proposes a length; the check on exactly those bytes confirms it. F8, for
    // example, proposes 4 and is refused here.
    if (len == 0 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) return 0;
    cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    static constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size() + 8);
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = b[i];
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        size_t need;
        // Bounds for the first continuation byte, narrowed below for the leads where the full
        // range would admit overlong forms, surrogates or values past U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        size_t j = i + 1, got = 0;
        while (got < need && j < n && b[j] >= lo && b[j] <= hi) {
            ++j;
            ++got;
            // Only the first continuation byte has narrowed bounds; later ones take the full
            // range.
            lo = 0x80;
            hi = 0xBF;
        }
        if (got == need) out.append(s.substr(i, j - i));
        else out += REPLACEMENT;
        // Resumes at the byte that broke the sequence, so it is read again as a possible start: E2
        // 82 41 gives one U+FFFD and then "A".
        i = j;
    }
    return out;
}

std::string unicode_lower(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string_view trim_unicode_ws(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        std::uint32_t cp;
        size_t len = decode_at(s, b, cp);
        if (len == 0 || !is_white_space(cp)) break;
        b += len;
    }
    size_t e = s.size();
    while (e > b) {
        // Step back to the start of the last code point.
        size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
        std::uint32_t cp;
        size_t len = decode_at(s, start, cp);
        // The decoded code point must end exactly at `e`. In "a", space, stray 80, the step back
        // lands on the space, whose length 1 falls short of `e`, so trimming stops and the stray
        // byte stays.
        if (len == 0 || start + len != e || !is_white_space(cp)) break;
        e = start;
    }
    return s.substr(b, e - b);
}

bool has_control_char(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

}  // namespace kavrel
