/*
 * Compares manga titles as text. normalize_text reduces a title to lower-case words that can be
 * tested for equality, ratio_str gives a likeness from 0 to 1, and looks_like_sequel spots an
 * added number or sequel word; candidate_titles gathers the raw titles from an API record. Titles
 * should be normalized before they are compared, since looks_like_sequel knows its words in lower
 * case only. No state is kept between calls.
 */
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "mangadex/md_client.h"

namespace kavrel::mangadex {

namespace {

bool kept(UChar32 c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0x3400 && c <= 0x9FFF);
}

void append_utf8(std::string& out, UChar32 c) {
    char buf[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, 4, c, error);
    if (!error) out.append(buf, std::size_t(n));
}

// Code points of UTF-8 text; an ill-formed sequence counts as U+FFFD.
std::vector<UChar32> code_points(std::string_view s) {
    std::vector<UChar32> out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::int32_t i = 0, n = std::int32_t(s.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}


// Appends the string values of an object in ascending byte order of their keys.
void string_values_by_key(const Json& object, std::vector<std::string>& out) {
    std::vector<std::pair<std::string_view, const Json*>> members;
    for (const auto& [key, value] : object.items())
        if (value.is_string()) members.emplace_back(key, &value);
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, value] : members) {
        const auto& text = value->get_ref<const std::string&>();
        if (!text.empty()) out.push_back(text);
    }
}

}  // namespace

std::string normalize_text(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    // An ICU failure gives an empty text, which resolve_covers and find_cover_manga_id drop from
    // their lists.
    if (U_FAILURE(status)) return {};
    icu::UnicodeString decomposed = nfkd->normalize(icu::UnicodeString::fromUTF8(
                                                        icu::StringPiece(text.data(), std::int32_t(text.size()))),
                                                    status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString bare;
    for (std::int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        UChar32 c = decomposed.char32At(i);
        // Dropping the combining marks turns é into e, and also ガ into カ. Titles on both sides go
        // through the same folding, so they still agree.
        if (u_getCombiningClass(c) == 0) bare.append(c);
    }
    // Must come before the filter below, which keeps only a to z and would turn capitals into
    // spaces.
    bare.toLower(icu::Locale::getRoot());

    std::string mapped;
    for (std::int32_t i = 0; i < bare.length(); i = bare.moveIndex32(i, 1)) {
        UChar32 c = bare.char32At(i);
        if (c == '+') mapped += " plus ";
        else if (kept(c)) append_utf8(mapped, c);
        else mapped += ' ';
    }
    // Only spaces separate words now: collapse them.
    std::string out;
    out.reserve(mapped.size());
    // Walking bytes is enough here, since no byte of a multi-byte UTF-8 character equals a space.
    for (char c : mapped) {
        if (c == ' ') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

double ratio_str(std::string_view ours, std::string_view theirs) {
    const std::vector<UChar32> a = code_points(ours), b = code_points(theirs);
    const std::size_t total = a.size() + b.size();
    if (total == 0) return 1.0;

    std::unordered_map<UChar32, std::vector<std::size_t>> b2j;
    // The positions of each character are stored in rising order, which the break at r.bhi below
    // relies on.
    for (std::size_t j = 0; j < b.size(); ++j) b2j[b[j]].push_back(j);

    struct Range {
        std::size_t alo, ahi, blo, bhi;
    };
    std::size_t matches = 0;
    // A work list in place of recursion: each range gives its longest common block, and the
    // stretches before and after that block are pushed in turn.
    std::vector<Range> stack{{0, a.size(), 0, b.size()}};
    while (!stack.empty()) {
        Range r = stack.back();
        stack.pop_back();
        std::size_t bi = r.alo, bj = r.blo, bk = 0;
        // lengths[j] is the length of the common run that ends at the previous position of a and
        // at b[j]; a match at (i, j) extends the run at j - 1 by one.
        std::unordered_map<std::size_t, std::size_t> lengths;
        for (std::size_t i = r.alo; i < r.ahi; ++i) {
            std::unordered_map<std::size_t, std::size_t> next;
            if (auto it = b2j.find(a[i]); it != b2j.end()) {
                for (std::size_t j : it->second) {
                    if (j < r.blo) continue;
                    if (j >= r.bhi) break;
                    std::size_t k = 1;
                    if (j > 0)
                        if (auto prev = lengths.find(j - 1); prev != lengths.end()) k = prev->second + 1;
                    next[j] = k;
                    // Only a strictly longer run replaces the block, so among equal ones the
                    // earliest in a, then in b, is taken.
                    if (k > bk) bi = i - k + 1, bj = j - k + 1, bk = k;
                }
            }
            lengths = std::move(next);
        }
        if (bk == 0) continue;
        matches += bk;
        if (r.alo < bi && r.blo < bj) stack.push_back({r.alo, bi, r.blo, bj});
        if (bi + bk < r.ahi && bj + bk < r.bhi) stack.push_back({bi + bk, r.ahi, bj + bk, r.bhi});
    }
    // For "abcd" and "bcde" the one block is "bcd", so the result is 2 × 3 / 8 = 0.75.
    return 2.0 * double(matches) / double(total);
}

bool looks_like_sequel(std::string_view ours, std::string_view theirs) {
    if (ours.empty() || theirs.empty() || ours == theirs) return false;
    auto at = theirs.find(ours);
    if (at == std::string_view::npos) return false;
    // The space in between stops the text before our title and the text after it from joining into
    // a new word.
    std::string rest = std::string(theirs.substr(0, at)) + " " + std::string(theirs.substr(at + ours.size()));

    static constexpr std::array<std::string_view, 13> SEQUEL_WORDS = {
        "ii", "iii", "iv", "vi", "vii", "viii", "ix", "zoku", "second", "third", "fourth", "fifth", "gaiden",
    };
    std::size_t start = 0;
    // Runs one step past the end so that the last word is tested too: for "blue sky" and "blue sky
    // ii", the final piece is "ii", which matches.
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && is_ascii_alnum(rest[i])) continue;
        std::string_view piece(rest.data() + start, i - start);
        if (std::find(SEQUEL_WORDS.begin(), SEQUEL_WORDS.end(), piece) != SEQUEL_WORDS.end()) return true;
        start = i + 1;
    }
    // A digit counts anywhere in the remainder, even inside a word such as "part2"; digits of our
    // own title were cut out with it.
    return std::any_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> candidate_titles(const Json& attributes) {
    std::vector<std::string> out;
    if (!attributes.is_object()) return out;
    if (auto it = attributes.find("title"); it != attributes.end() && it->is_object()) string_values_by_key(*it, out);
    if (auto it = attributes.find("altTitles"); it != attributes.end() && it->is_array())
        for (const auto& alt : *it)
            if (alt.is_object()) string_values_by_key(alt, out);
    return out;
}

}  // namespace kavrel::mangadex
