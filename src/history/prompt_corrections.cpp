// What of the history goes into a page prompt: the reader's corrections that fit the page, and
// the glossary terms found on it.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>

#include "history/history.h"
#include "lib/text.h"

namespace kavrel::history {

namespace {

constexpr std::size_t MIN_WORD_CHARS = 4;

// ASCII is decided without a Unicode lookup. Apostrophes, hyphens and underscores end a word, so
// "don't" yields "don" and "t", both too short to count.
bool word_char(UChar32 c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Pieces of at least four letters or digits, lower-cased. Ill-formed bytes separate words.
void add_words(std::string_view s, std::set<std::string>& into) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    int32_t n = int32_t(s.size()), i = 0;
    int32_t start = 0;
    std::size_t chars = 0;
    // The length is counted in code points, not bytes: "café" has 5 bytes but 4 characters and is
    // kept. Resetting chars also marks that no word is open.
    auto flush = [&](int32_t end) {
        if (chars >= MIN_WORD_CHARS) into.insert(unicode_lower(s.substr(start, end - start)));
        chars = 0;
    };
    while (i < n) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT(bytes, i, n, c);
        if (c >= 0 && word_char(c)) {
            if (chars == 0) start = at;
            ++chars;
        } else {
            flush(at);
        }
    }
    // A word that runs to the end of the text has no separator after it and is taken here.
    flush(n);
}

bool shares_word(std::string_view text, const std::set<std::string>& words) {
    std::set<std::string> own;
    add_words(text, own);
    return std::any_of(own.begin(), own.end(), [&](const std::string& w) { return words.contains(w); });
}

}  // namespace

std::vector<Correction> corrections(std::string_view series, const std::vector<std::string>& texts) {
    auto dir = series_dir(series);
    if (!dir) return {};
    std::vector<Correction> all;
    {
        // The lock covers the file read alone; matching and sorting work on a private copy.
        std::lock_guard lock(FILES());
        all = read_corrections(*dir / "corrections.json");
    }
    std::set<std::string> words;
    for (const std::string& t : texts) add_words(t, words);
    std::vector<Correction> relevant, rest;
    for (Correction& c : all) (!words.empty() && shares_word(c.original, words) ? relevant : rest).push_back(std::move(c));
    auto newest_first = [](const Correction& a, const Correction& b) { return a.at > b.at; };
    std::stable_sort(relevant.begin(), relevant.end(), newest_first);
    std::stable_sort(rest.begin(), rest.end(), newest_first);
    // With 5 related corrections and 20 others, the result is those 5 followed by the 7 newest
    // others.
    relevant.insert(relevant.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    if (relevant.size() > PROMPT_CORRECTIONS) relevant.resize(PROMPT_CORRECTIONS);
    return relevant;
}

std::vector<TermPair> terms_on_page(const std::vector<std::string>& texts, const std::vector<GlossaryTerm>& glossary) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The line break keeps a term from matching across the end of one bubble and the start of
        // the next, unless the term itself contains one.
        if (i) joined += '\n';
        joined += texts[i];
    }
    const std::string page = unicode_lower(joined);
    std::vector<TermPair> out;
    for (const GlossaryTerm& term : glossary) {
        std::string key = unicode_lower(trim_unicode_ws(term.from));
        // An empty key would be found in any page. The match is by substring, not by word, so
        // "art" is also found in "party".
        if (key.empty() || page.find(key) == std::string::npos) continue;
        out.emplace_back(std::move(key), std::string(trim_unicode_ws(term.to)));
    }
    std::sort(out.begin(), out.end());
    // Relies on the sort to bring equal pairs together. One source with two different targets
    // keeps both pairs.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace kavrel::history
