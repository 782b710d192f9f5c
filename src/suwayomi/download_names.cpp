/*
 * Turns chapter numbers and series titles into folder names and message text, and judges from a
 * source's entry names whether it lists whole volumes or chapters. The naming helpers pick a free
 * name by asking a caller's test, so the same numbering serves different places on disk. Numbers
 * go through one integer check and one saturating conversion, so whole chapters are written
 * without decimals.
 */
#include "suwayomi/download_names.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "library/float_text.h"
#include "lib/text.h"
#include "suwayomi/suwayomi.h"

namespace kavrel::suwayomi {

namespace fs = std::filesystem;

namespace {

bool forbidden_in_folder(char c) {
    switch (c) {
        case '<': case '>': case ':': case '/': case '\\': case '|': case '?': case '*': case '"': case '\0':
            return true;
        default:
            return false;
    }
}

bool near_integer(double x) { return std::fabs(x - std::floor(x)) < 1e-9; }

// An entry that is no object, or has no text name, yields an empty name, which matches none of the
// prefixes.
std::string entry_name(const Json& entry) {
    if (!entry.is_object()) return {};
    auto it = entry.find("name");
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}

// "Volume 3", "vol.12", "Vol. 1 - Title": a volume word followed, past spaces and dots, by a digit.
bool volume_named(const Json& entry) {
    std::string name = unicode_lower(trim_unicode_ws(entry_name(entry)));
    std::string_view rest = name;
    if (rest.starts_with("volume")) rest.remove_prefix(6);
    else if (rest.starts_with("vol")) rest.remove_prefix(3);
    else return false;
    // For "vol. 12" the rest is ". 12": the dot goes, then the space, and the loop stops at "12".
    // Each turn removes a dot or ends the loop, so it can't run forever.
    for (;;) {
        std::string_view trimmed = trim_unicode_ws(rest);
        if (trimmed.empty()) return false;
        // The trimmed view points into the same text as rest, so the distance between their starts
        // is the length of the leading white space.
        rest = rest.substr(std::size_t(trimmed.data() - rest.data()));  // leading white space skipped
        if (!rest.starts_with('.')) break;
        rest.remove_prefix(1);
    }
    return !rest.empty() && is_ascii_digit(rest.front());
}

std::string what_is_missing(const std::vector<double>& wanted) {
    if (wanted.empty()) return "its chapters";
    // Up to three chapters are named, as in "Ch. 3, 4"; from four on only their count is given.
    if (wanted.size() >= 4) return fmt::format("these {} chapters", wanted.size());
    std::vector<std::string> parts;
    for (double w : wanted) parts.push_back(chapter_number_text(w));
    return fmt::format("Ch. {}", fmt::join(parts, ", "));
}

}  // namespace

std::string sanitize_folder(std::string_view name) {
    std::string replaced(name);
    for (char& c : replaced)
        if (forbidden_in_folder(c)) c = ' ';
    std::string_view s = trim_unicode_ws(replaced);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    // Removing dots can expose a space: "Who?..." becomes "Who ...", then "Who " and at last
    // "Who". It can also leave a lone dot, as with ". .", so the check below has to come after
    // this trim.
    s = trim_unicode_ws(s);
    // "." and ".." would name the library root or its parent instead of a folder inside it.
    if (s.empty() || s == "." || s == "..") return "series";
    return std::string(s);
}

bool path_taken(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::string copy_stem(const std::string& stem, const TakenFn& taken) {
    if (!taken(stem)) return stem;
    // The first copy is "name (2)", as the plain name counts as the first. The search ends only
    // when the test reports a free name.
    for (std::uint64_t k = 2;; ++k) {
        std::string candidate = fmt::format("{} ({})", stem, k);
        if (!taken(candidate)) return candidate;
    }
}

TakenFn raw_copy_folder(const fs::path& series) {
    // The path is captured by value because the returned function outlives this call. Both places
    // are checked, since chapter folders can also be gathered under "chapters".
    return [series](const std::string& name) {
        return path_taken(series / name) || path_taken(series / "chapters" / name);
    };
}

bool entries_are_volumes(const std::vector<Json>& entries) {
    std::size_t v = 0, c = 0;
    for (const auto& entry : entries) {
        std::string name = ascii_lower(trim_unicode_ws(entry_name(entry)));
        if (starts_with_any(name, {"volume", "vol.", "vol "})) ++v;
        if (starts_with_any(name, {"chapter", "ch.", "ch "})) ++c;
    }
    // At least four fifths of the entries must be named as volumes: 8 of 10 pass, 7 do not. A
    // single entry named as a chapter rules it out, and so does an empty list.
    return !entries.empty() && c == 0 && 5 * v >= 4 * entries.size();
}

std::string missing_chapters_message(const std::vector<Json>& entries, const std::vector<double>& wanted) {
    const std::string what = what_is_missing(wanted);
    const auto f = std::size_t(std::count_if(entries.begin(), entries.end(), volume_named));
    // Half of the entries are enough here, so 3 volumes among 6 entries give this message.
    if (f >= 1 && 2 * f >= entries.size())
        return fmt::format(
            "This source only has the series as whole volumes ({}), not separate chapters, so {} can't be "
            "downloaded on its own. Download the volume instead, or add a source that lists individual chapters.",
            f == 1 ? std::string("1 volume") : fmt::format("{} volumes", f), what);
    std::vector<double> numbers;
    for (const auto& entry : entries)
        if (auto n = chapter_number(entry); n && *n > 0) numbers.push_back(*n);
    if (numbers.empty())
        return fmt::format("This source doesn't number the chapters of this series, so {} can't be matched. "
                           "Try another source.",
                           what);
    // The list is not empty here, so both iterators can be read.
    auto [lo, hi] = std::minmax_element(numbers.begin(), numbers.end());
    return fmt::format("This source doesn't have {}: it only lists chapters {}\u2013{}. Try another source.", what,
                       chapter_number_text(*lo), chapter_number_text(*hi));
}

std::int64_t saturating_i64(double x) {
    if (std::isnan(x)) return 0;
    // Casting a double outside the 64-bit range is undefined, so such values are clamped first.
    // The literal rounds to 2^63 as a double, one above the largest integer, which is why the test
    // includes equality.
    if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

std::string chapter_number_text(double x) {
    if (near_integer(x)) return fmt::format("{}", saturating_i64(x));
    return library::format_plain_number(x);
}

std::string chapter_folder_label(double x) {
    // Zero padding makes the names sort by number: 7 gives "Chapter 0007".
    if (near_integer(x)) return fmt::format("Chapter {:04}", saturating_i64(x));
    // The width of 7 counts the point and the one decimal, so 10.5 gives "Chapter 00010.5".
    return fmt::format("Chapter {:07.1f}", x);
}

}  // namespace kavrel::suwayomi
