/*
 * Classifies names by extension or wording and converts text to slugs, XML text, digits or hex.
 * The functions that take a path reduce it to its last component first, so a dot in a parent
 * folder is not taken for the start of an extension.
 */
#include "library/names.h"

#include "lib/text.h"

namespace kavrel::library {

namespace {

// The last component of a path; a trailing separator does not hide it.
std::string_view last_component(const std::filesystem::path& path) {
    // The result is a view into the path's own text and must not outlive the path.
    std::string_view s = path.native();
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    auto slash = s.rfind('/');
    if (slash != std::string_view::npos) s = s.substr(slash + 1);
    return s;
}

}  // namespace

bool is_image_name(std::string_view name) {
    for (std::string_view ext : {".jpg", ".jpeg", ".png", ".webp", ".gif", ".avif", ".bmp"})
        if (ascii_iends_with(name, ext)) return true;
    return false;
}

std::string_view name_extension(std::string_view file_name) {
    if (file_name == "." || file_name == "..") return {};
    auto dot = file_name.rfind('.');
    // A dot at the start marks a hidden name, not an extension: ".cbz" has none, while "a.tar.gz"
    // gives "gz".
    if (dot == std::string_view::npos || dot == 0) return {};
    return file_name.substr(dot + 1);
}

std::string ext_lower(const std::filesystem::path& path) {
    std::string_view ext = name_extension(last_component(path));
    // An extension that is not valid UTF-8 gives the same empty text as a missing one.
    if (!is_valid_utf8(ext)) return {};
    return ascii_lower(ext);
}

bool is_archive_ext(std::string_view ext) {
    for (std::string_view e : {"cbz", "zip", "cbr", "rar", "7z"})
        if (ascii_iequals(ext, e)) return true;
    return false;
}

bool is_zip_archive(const std::filesystem::path& path) {
    std::string_view ext = name_extension(last_component(path));
    return ascii_iequals(ext, "cbz") || ascii_iequals(ext, "zip");
}

bool is_chapter_like_name(std::string_view name) {
    std::string lower = ascii_lower(name);
    // A word alone is not enough, parse_num must accept the name too. "ch" counts only at the
    // start, since it also occurs inside other words.
    if (!parse_num(lower)) return false;
    return lower.find("chapter") != std::string::npos || lower.starts_with("ch") ||
           lower.find("cap") != std::string::npos || lower.find("episode") != std::string::npos ||
           lower.find("episodio") != std::string::npos;
}

// "Año 2!" gives "a-o-2": the two bytes of "ñ" share one dash, and the dash left by "!" is trimmed
// at the end. Text without an ASCII letter or digit gives "series".
std::string slugify(std::string_view name) {
    std::string id;
    bool last_dash = false;
    // Every byte of a multi-byte character is a separator; runs collapse, so a character gives one "-".
    for (char c : name) {
        if (is_ascii_alpha(c) || is_ascii_digit(c)) {
            id.push_back(ascii_lower(c));
            last_dash = false;
        } else if (!id.empty() && !last_dash) {
            id.push_back('-');
            last_dash = true;
        }
    }
    while (!id.empty() && id.back() == '-') id.pop_back();
    return id.empty() ? std::string("series") : id;
}

std::string escape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each input character is seen once, so the "&" of an added entity is not escaped again.
        // Apostrophes stay as they are, so the result fits attributes in double quotes, not in
        // single ones.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Stays text, so leading zeros and long runs survive: "007b" gives "007", "b7" gives nothing.
std::string leading_digits(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && is_ascii_digit(text[n])) ++n;
    return std::string(text.substr(0, n));
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High half first, so 0x2F gives "2f".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string lower_hex(std::string_view bytes) {
    // Read as unsigned bytes, because a negative char would give an index outside the digits.
    return lower_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kavrel::library
