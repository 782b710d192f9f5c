/*
 * Encodes text for query strings and path segments, and decodes percent escapes. Both encoders
 * share percent_encode and differ in the bytes they keep and in how a space is written.
 * percent_decoded leaves "+" alone, so it does not undo the spaces of form_encode.
 */
#include "http/query.h"

namespace kavrel::http {

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool is_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

template <class Keep>
std::string percent_encode(std::string_view text, Keep keep, bool space_as_plus) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned bytes keep the table index within 0 to 15: byte 0xE9 becomes "%E9", while a
    // negative char would index outside HEX.
    for (unsigned char c : text) {
        if (keep(c)) {
            out += char(c);
        } else if (c == ' ' && space_as_plus) {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}
}  // namespace

std::string form_encode(std::string_view text) {
    return percent_encode(
        text, [](unsigned char c) { return is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; }, true);
}

std::string form_query(const Query& query) {
    std::string out;
    for (const auto& [key, value] : query) {
        // After the first pair out holds at least "=", so even an empty key and value get their
        // separator.
        if (!out.empty()) out += '&';
        out += form_encode(key);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

std::string encode_path_segment(std::string_view text) {
    return percent_encode(
        text, [](unsigned char c) { return is_alnum(c) || c == '-' || c == '_' || c == '~'; }, false);
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int hi = -1, lo = -1;
        if (text[i] == '%' && i + 2 < text.size()) {
            hi = hex_digit(text[i + 1]);
            lo = hex_digit(text[i + 2]);
        }
        // "%41" gives 4 * 16 + 1 = 65, the letter A. In "%4G" the second digit is -1, so the
        // percent sign is copied and scanning goes on at the 4. Decoded output is not scanned
        // again: "%2541" becomes "%41".
        if (hi >= 0 && lo >= 0) {
            out.push_back(char(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace kavrel::http
