/*
 * Builds the name of a volume's output file, without extension, from a template. The placeholders
 * are filled in first and the whole text is cleaned afterwards, so separators that arrive with the
 * series name or label are caught too.
 */
#include <string>

#include "lib/text.h"
#include "organize/organize.h"

namespace kavrel::organize {

namespace {

// The search resumes after the inserted text, so the loop ends even when the replacement contains
// the searched text. That text must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

// U+00A0 is not in the set, so a no-break space inside a name is kept.
bool is_separator(char32_t c) {
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x2000 && c <= 0x200A);
    }
}

// Decodes one UTF-8 sequence at `i` (the text is valid UTF-8: it comes from JSON and names).
char32_t next_code_point(std::string_view s, std::size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xE3 is below 0xF0, so 3 bytes. A sequence cut off by the
    // end counts as one byte, which keeps the read inside the text.
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

// "003" gives "3"; "000" and an empty label give "0".
std::string unpadded(std::string_view label) {
    std::size_t first = label.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(label.substr(first));
}

}  // namespace

std::string volume_file_stem(const std::optional<std::string>& name_template, std::string_view series_name,
                             std::string_view slug, std::string_view label) {
    std::string t = name_template ? std::string(trim_unicode_ws(*name_template)) : std::string();
    if (t.empty()) t = "{slug}_v{volume2}";
    replace_all(t, "{series}", series_name);
    replace_all(t, "{slug}", slug);
    replace_all(t, "{volume2}", label);
    replace_all(t, "{volume}", unpadded(label));

    std::string out;
    bool after_separator = false;
    for (std::size_t i = 0; i < t.size();) {
        std::size_t start = i;
        char32_t cp = next_code_point(t, i);
        if (is_separator(cp)) {
            // A run of separators gives one space, and none at the start: "A: B" becomes "A B".
            if (!out.empty() && !after_separator) out += ' ';
            after_separator = true;
        } else {
            out.append(t, start, i - start);
            after_separator = false;
        }
    }
    std::string_view v = trim_unicode_ws(out);
    while (!v.empty() && v.back() == '.') v.remove_suffix(1);
    // Removing dots can uncover a space: "Vol ." becomes "Vol " and then "Vol".
    v = trim_unicode_ws(v);
    return v.empty() ? "volume" : std::string(v);
}

}  // namespace kavrel::organize
