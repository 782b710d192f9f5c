/*
 * Translates a page's texts in runs, so that a sentence spread over several bubbles is translated
 * whole. For English sources form_runs groups bubbles that read on; each group is joined, its
 * glossary terms are swapped for placeholder words, and all groups go to the translator in one
 * call. The terms are then restored and the words dealt back to the bubbles in proportion to the
 * source lengths. Names seen in translations are kept in one mutex-guarded set for the whole
 * process and capitalised in this and later pages. Texts without a letter come back unchanged.
 */
#include "translate/runs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "lib/text.h"
#include "llm/page_translator.h"
#include "offline_mt/offline_mt.h"

namespace kavrel::translate {

namespace {

// Each glossary term found in a run uses up one of these words, so a run protects at most 24
// terms. They must be distinct and consist of letters only, since they are found again by
// whole-word search.
constexpr std::array<std::string_view, 24> PLACEHOLDERS = {
    "Zorvek", "Quelix",  "Bravon", "Tishka", "Morvane", "Kelzor", "Druvik",  "Fenzal",
    "Yorlak", "Vashti",  "Pelzor", "Gundrak", "Ostrel", "Wenvik", "Halzor",  "Ixtral",
    "Corvane", "Lumzek", "Ravtik", "Sorvane", "Tarnex", "Ulzrik", "Velkor",  "Zandrel"};

// Words that mark a bubble as carrying on the one before. This table and the three below hold
// lower-case words, because `listed` compares exactly and its callers lower-case first.
constexpr std::array<std::string_view, 43> OPENERS = {
    "than", "and",   "but",     "or",    "nor",     "so",      "because", "cause",   "to",     "that",  "which",
    "who",  "whom",  "whose",   "if",    "when",    "while",   "with",    "of",      "for",    "like",  "as",
    "until", "unless", "about", "from",  "in",      "on",      "at",      "by",      "into",   "without",
    "after", "before", "though", "although", "even", "then",   "instead", "rather",  "since",  "where", "whether"};

constexpr std::array<std::string_view, 28> ELLIPSIS_OPENERS = {
    "than", "that", "which", "who",  "whom", "whose",  "to",      "of",     "for",     "with",
    "because", "like", "as", "until", "unless", "from", "into",   "about",  "in",      "on",
    "at",   "by",   "without", "instead", "rather", "whether", "and", "or"};

// Last words that leave a sentence open, whatever follows. Contractions are written with the ASCII
// apostrophe, the only one `continues` keeps in the last word.
constexpr std::array<std::string_view, 56> DANGLING = {
    "the",  "a",     "an",    "of",    "for",   "to",    "and",   "but",   "or",    "with",  "my",    "your",
    "his",  "her",   "their", "our",   "its",   "than",  "at",    "in",    "on",    "by",    "from",  "into",
    "about", "is",   "are",   "was",   "were",  "be",    "been",  "am",    "if",    "because", "that", "this",
    "these", "those", "so",   "as",    "like",  "very",  "really", "just", "not",   "can't", "won't", "don't",
    "i",    "we",    "you're", "i'm",  "it's",  "there's", "gonna", "wanna"};

constexpr std::array<std::string_view, 6> RELATIVE_OPENERS = {"who", "which", "whose", "than", "that", "whom"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view word) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

// One code point of UTF-8 text: its value (U+FFFD for an ill-formed sequence), byte offset and
// byte length.
struct Ch {
    UChar32 c;
    std::size_t pos;
    std::size_t len;
};

// `pos` must be inside the text. At least one byte is consumed even for an ill-formed sequence, so
// loops that advance by `len` end.
Ch decode_at(std::string_view s, std::size_t pos) {
    std::int32_t i = std::int32_t(pos);
    UChar32 c;
    U8_NEXT(s.data(), i, std::int32_t(s.size()), c);
    if (c < 0) c = 0xFFFD;
    return {c, pos, std::size_t(i) - pos};
}

std::vector<Ch> chars_of(std::string_view s) {
    std::vector<Ch> out;
    for (std::size_t i = 0; i < s.size();) {
        Ch ch = decode_at(s, i);
        out.push_back(ch);
        i += ch.len;
    }
    return out;
}

std::size_t char_count(std::string_view s) { return chars_of(s).size(); }

bool is_letter(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }
bool is_lower(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_LOWERCASE); }
bool is_upper(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_UPPERCASE); }
// Counts anything with a numeric value, such as a fraction sign, and not just the decimal digits.
bool is_alnum(UChar32 c) {
    return is_letter(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool is_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

void append(std::string& out, UChar32 c) {
    // The append macro checks no bounds; four bytes are enough for any code point.
    char buf[4];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(buf, std::size_t(n));
}

std::string utf8_of(UChar32 c) {
    std::string s;
    append(s, c);
    return s;
}

// The full case mapping of one character (may be several characters).
std::string upper_of(UChar32 c) {
    std::string out;
    icu::UnicodeString(c).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}
std::string lower_of(UChar32 c) { return unicode_lower(utf8_of(c)); }

bool starts_with_ellipsis(std::string_view s) { return s.starts_with("...") || s.starts_with("\u2026"); }
bool ends_with_ellipsis(std::string_view s) { return s.ends_with("...") || s.ends_with("\u2026"); }

template <std::size_t N>
std::string_view trim_start_of(std::string_view s, const std::array<UChar32, N>& set) {
    while (!s.empty()) {
        Ch ch = decode_at(s, 0);
        if (std::find(set.begin(), set.end(), ch.c) == set.end()) break;
        s.remove_prefix(ch.len);
    }
    return s;
}

// Returns a view into the caller's text. It decodes from the front in each round so that a whole
// character is removed, not a single byte.
template <std::size_t N>
std::string_view trim_end_of(std::string_view s, const std::array<UChar32, N>& set) {
    while (!s.empty()) {
        auto chars = chars_of(s);
        const Ch& last = chars.back();
        if (std::find(set.begin(), set.end(), last.c) == set.end()) break;
        s.remove_suffix(last.len);
    }
    return s;
}

constexpr std::array<UChar32, 6> LEADING_QUOTES = {' ', '(', '"', '\'', 0x2018, 0x201C};
constexpr std::array<UChar32, 6> TRAILING_QUOTES = {' ', '"', '\'', ')', 0x201D, 0x2019};

// The leading run of letters (and ASCII apostrophes when asked), lower-cased.
std::string leading_word(std::string_view s, bool apostrophes) {
    std::string word;
    for (const Ch& ch : chars_of(s)) {
        if (!(is_letter(ch.c) || (apostrophes && ch.c == '\''))) break;
        word.append(s.substr(ch.pos, ch.len));
    }
    return unicode_lower(word);
}

bool first_is_lower(std::string_view s) { return !s.empty() && is_lower(decode_at(s, 0).c); }

bool ends_with_char_of(std::string_view s, std::u32string_view set) {
    if (s.empty()) return false;
    UChar32 last = chars_of(s).back().c;
    return set.find(char32_t(last)) != std::u32string_view::npos;
}

std::vector<std::string> split_white(std::string_view s) {
    std::vector<std::string> words;
    std::string cur;
    for (const Ch& ch : chars_of(s)) {
        if (is_space(ch.c)) {
            if (!cur.empty()) words.push_back(std::move(cur));
            // The string has been moved from, so it is cleared before it is used again.
            cur.clear();
        } else {
            cur.append(s.substr(ch.pos, ch.len));
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

// Joins the half-open range from `from` up to but not including `to`; an empty range gives an
// empty string.
std::string join_words(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

// Every whole-word match of `needle` (lower-case) in `text` replaced by `with`; none when
// lower-casing changes the text's byte length or nothing matched.
std::optional<std::string> replace_words(std::string_view text, std::string_view needle, std::string_view with) {
    const std::string lowered = unicode_lower(text);
    // Matches are found in the lower-cased copy but cut from the original, so both need the same
    // byte offsets. The capital dotted I (U+0130) grows from 2 bytes to 3 in lower case, for
    // example.
    if (lowered.size() != text.size()) return std::nullopt;
    std::string out;
    bool matched = false;
    for (std::size_t i = 0; i < text.size();) {
        // `needle` must not be empty, or `i` would not advance; `protect` drops empty terms for
        // this reason. The scan goes on behind the match in the source, so inserted text is not
        // searched again.
        if (auto n = word_match_at(text, lowered, i, needle)) {
            out.append(with);
            i += *n;
            matched = true;
        } else {
            Ch ch = decode_at(text, i);
            out.append(text.substr(i, ch.len));
            i += ch.len;
        }
    }
    if (!matched) return std::nullopt;
    return out;
}

struct Names {
    std::mutex lock;
    // Holds the names in lower case; absent until the first one is learned.
    std::optional<std::unordered_set<std::string>> set;
};
Names& names() {
    static Names n;
    return n;
}

}  // namespace

// The tests run from strongest to weakest evidence: punctuation that ends `previous`, then its
// last word, then how `next` begins. Quotes and brackets are trimmed first so that they hide
// neither.
bool continues(std::string_view previous, std::string_view next) {
    const std::string_view p = trim_end_of(previous, TRAILING_QUOTES);
    const std::string_view n = trim_start_of(next, LEADING_QUOTES);
    const std::string first = leading_word(n, true);
    const bool ellipsis = starts_with_ellipsis(n);
    const bool lower = first_is_lower(n);
    // Must precede the full-stop test below, which would take "..." for the end of a sentence.
    if (p.size() >= 3 && ends_with_ellipsis(p)) return ellipsis || lower || listed(ELLIPSIS_OPENERS, first);
    if (!p.empty()) {
        // A finished sentence outweighs a lower-case start, so "Go!" and "and run" stay apart.
        if (ends_with_char_of(p, U"!.?")) return false;
        if (ends_with_char_of(p, U",-:;\u2014")) return true;
    }
    const std::size_t space = p.rfind(' ');
    const std::string_view tail = space == std::string_view::npos ? p : p.substr(space + 1);
    // Only letters and ASCII apostrophes are kept, so "(the" is looked up as "the".
    std::string last;
    for (const Ch& ch : chars_of(tail))
        if (is_letter(ch.c) || ch.c == '\'') last.append(tail.substr(ch.pos, ch.len));
    if (listed(DANGLING, unicode_lower(last))) return true;
    return ellipsis || lower || listed(OPENERS, first);
}

// Judges a bubble by its own start alone; form_runs asks for this stronger sign before it skips
// over a bubble. Apostrophes end the word here, so "That's" counts as "that".
bool plainly_continues(std::string_view text) {
    const std::string_view n = trim_start_of(text, LEADING_QUOTES);
    return starts_with_ellipsis(n) || first_is_lower(n) || listed(RELATIVE_OPENERS, leading_word(n, false));
}

std::string join_run(const std::vector<std::string>& pieces) {
    std::string result;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = trim_unicode_ws(pieces[i]);
        // Owns the text when the piece is altered, because `piece` is only a view and must stay
        // valid until the append.
        std::string owned;
        if (i > 0) {
            if (result.size() >= 3 && ends_with_ellipsis(result))
                piece = trim_start_of(piece, std::array<UChar32, 3>{' ', '.', 0x2026});
            // Only a listed opener loses its capital, so "And he" becomes "and he" while a name at
            // the start keeps its own. An empty piece is never listed, so the decoding below has a
            // character to read.
            if (listed(OPENERS, leading_word(piece, false))) {
                Ch first = decode_at(piece, 0);
                owned = lower_of(first.c);
                owned.append(piece.substr(first.len));
                piece = owned;
            }
            result += ' ';
        }
        result.append(piece);
    }
    return result;
}

// `lowered` must have the same byte length as `text`, and `needle` must be lower-case. A match
// needs a non-alphanumeric neighbour or the text's edge on both sides: "art" matches in "art's"
// but not in "heart" or "arts".
std::optional<std::size_t> word_match_at(std::string_view text, std::string_view lowered, std::size_t pos,
                                         std::string_view needle) {
    if (pos > lowered.size() || !lowered.substr(pos).starts_with(needle)) return std::nullopt;
    // A trailing UTF-8 byte means that `pos` is inside a character, where no word can start.
    if (pos < lowered.size() && U8_IS_TRAIL(std::uint8_t(lowered[pos]))) return std::nullopt;
    if (pos > 0) {
        std::int32_t i = std::int32_t(pos);
        UChar32 c;
        U8_PREV(text.data(), 0, i, c);
        if (c >= 0 && is_alnum(c)) return std::nullopt;
    }
    const std::size_t end = pos + needle.size();
    if (end < text.size() && is_alnum(decode_at(text, end).c)) return std::nullopt;
    return needle.size();
}

std::pair<std::string, RestoreList> protect(std::string_view text, const std::vector<GlossaryTerm>& glossary) {
    struct Term {
        std::string_view from;
        std::string_view to;
        std::size_t chars;
    };
    std::vector<Term> terms;
    for (const auto& g : glossary) {
        std::string_view from = trim_unicode_ws(g.from);
        if (!from.empty()) terms.push_back({from, trim_unicode_ws(g.to), char_count(from)});
    }
    // Longer terms go first, so "Red Fox" is replaced as a whole before "Red" can break it up. The
    // stable sort keeps glossary order among equal lengths.
    std::stable_sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return a.chars > b.chars; });

    const std::string lowered_input = unicode_lower(text);
    std::vector<std::string_view> available;
    // A placeholder that already occurs in the input is passed over, since `restore` would
    // otherwise replace the text's own word as well.
    for (std::string_view name : PLACEHOLDERS)
        if (lowered_input.find(unicode_lower(name)) == std::string::npos) available.push_back(name);

    std::string working(text);
    RestoreList restores;
    std::size_t next = 0;
    for (const Term& term : terms) {
        // Once the names run out, the remaining terms stay in the text as written.
        if (next >= available.size()) break;
        const std::string_view name = available[next];
        if (auto replaced = replace_words(working, unicode_lower(term.from), name)) {
            working = std::move(*replaced);
            ++next;
            // A term without a translation is restored to its source spelling, which keeps it from
            // being translated. The list owns copies, while the terms above are views into the
            // glossary.
            restores.emplace_back(std::string(name), std::string(term.to.empty() ? term.from : term.to));
        }
    }
    return {std::move(working), std::move(restores)};
}

// The search ignores case, so a placeholder returned in capitals is found too. One that the
// translator dropped or respelled is simply not replaced.
std::string restore(std::string text, const RestoreList& restores) {
    for (const auto& [name, with] : restores)
        if (auto replaced = replace_words(text, unicode_lower(name), with)) text = std::move(*replaced);
    return text;
}

// Returns exactly one piece per source. Each cut falls where the share of translated text used so
// far comes closest to the share of source text up to that bubble. A single source gets the
// translation back with its spacing untouched.
std::vector<std::string> split_back(std::string_view translation, const std::vector<std::string>& sources) {
    const std::size_t k = sources.size();
    if (k == 1) return {std::string(translation)};
    if (k == 0) return {};
    const std::vector<std::string> words = split_white(translation);
    const std::size_t n = words.size();
    std::vector<double> lengths;
    double total_source = 0;
    for (const auto& s : sources) {
        lengths.push_back(double(char_count(s)));
        total_source += lengths.back();
    }
    if (total_source == 0) total_source = 1;
    std::vector<double> prefix{0};  // weight of the first c words
    // The extra 1 stands for the space after each word.
    for (const auto& w : words) prefix.push_back(prefix.back() + double(char_count(w) + 1));
    const double total_weight = std::max(prefix.back(), 1.0);

    std::vector<std::string> out;
    std::size_t start = 0;
    double cumulative = 0;
    for (std::size_t b = 0; b + 1 < k; ++b) {
        cumulative += lengths[b];
        const double target = cumulative / total_source;
        const std::size_t remaining = k - 1 - b;
        const std::size_t lowest = start + 1;
        // Leaves at least one word for each later piece when there are enough words.
        const std::size_t highest = std::min(std::max(lowest, n >= remaining ? n - remaining : 0), n);
        std::size_t cut = lowest;
        if (n >= lowest) {
            double best = 0;
            bool have = false;
            for (std::size_t c = lowest; c <= highest; ++c) {
                double score = std::abs(prefix[c] / total_weight - target);
                if (ends_with_char_of(words[c - 1], U"\u2026,.:;!?\u2014")) score -= 0.12;
                if (!have || score < best) {
                    best = score;
                    cut = c;
                    have = true;
                }
            }
        }
        // `start` and `cut` can pass `n` when there are fewer words than pieces. One word for
        // three sources goes to the first, and the other two get empty strings.
        out.push_back(join_words(words, std::min(start, n), std::min(cut, n)));
        start = cut;
    }
    out.push_back(join_words(words, std::min(start, n), n));
    return out;
}

// Pairs each word, reduced to its letters, with whether it opens a sentence, where a capital says
// nothing about being a name. A token without letters yields no word, but its punctuation can
// still start a sentence.
std::vector<std::pair<std::string, bool>> words_with_starts(std::string_view text) {
    std::vector<std::pair<std::string, bool>> out;
    bool at_start = true;
    for (const std::string& token : split_white(text)) {
        std::string word;
        for (const Ch& ch : chars_of(token))
            if (is_letter(ch.c)) word.append(std::string_view(token).substr(ch.pos, ch.len));
        if (!word.empty()) {
            out.emplace_back(std::move(word), at_start);
            at_start = false;
        }
        if (ends_with_char_of(token, U"!.:?\u2026")) {
            at_start = true;
        } else {
            // Looks behind closing quotes and brackets, so the word after `done."` also counts as
            // a sentence start.
            std::string_view trimmed = trim_end_of(token, std::array<UChar32, 3>{'"', 0x201D, ')'});
            if (ends_with_char_of(trimmed, U"!.?\u2026")) at_start = true;
        }
    }
    return out;
}

// Takes a word for a name when it stands inside a sentence, has at least three letters, is
// capitalised with the rest in lower case, and also occurs in the sources, which means that the
// translator left it as it was.
void learn_names(const std::vector<std::string>& sources, const std::vector<std::string>& translations) {
    auto& n = names();
    std::lock_guard lock(n.lock);
    std::set<std::string, std::less<>> source_words;
    for (const auto& s : sources) {
        std::string piece;
        for (const Ch& ch : chars_of(s)) {
            if (is_letter(ch.c)) {
                piece.append(std::string_view(s).substr(ch.pos, ch.len));
            } else {
                source_words.insert(unicode_lower(piece));
                piece.clear();
            }
        }
        source_words.insert(unicode_lower(piece));
    }
    for (const auto& t : translations) {
        for (const auto& [word, at_start] : words_with_starts(t)) {
            if (at_start) continue;
            auto chars = chars_of(word);
            if (chars.size() < 3 || !is_upper(chars[0].c)) continue;
            if (!std::all_of(chars.begin() + 1, chars.end(), [](const Ch& ch) { return is_lower(ch.c); })) continue;
            // Placeholders would pass the other tests, because the sources given here already
            // contain them.
            if (std::any_of(PLACEHOLDERS.begin(), PLACEHOLDERS.end(),
                            [&](std::string_view p) { return ascii_iequals(p, word); }))
                continue;
            const std::string lower = unicode_lower(word);
            if (source_words.empty() || !source_words.contains(lower)) continue;
            if (!n.set) n.set.emplace();
            // When the set is full nothing new is added; the names already learned stay in use.
            if (n.set->size() >= NAMES_LIMIT) continue;
            n.set->insert(lower);
        }
    }
}

std::string capitalize_names(std::string_view text) {
    auto& n = names();
    std::lock_guard lock(n.lock);
    if (!n.set || n.set->empty()) return std::string(text);
    std::string out;
    std::string run;
    // The set holds lower-case words and the run is looked up as written, so only a fully
    // lower-case word changes: "ask kelly's" becomes "ask Kelly's", while "KELLY" stays.
    auto flush = [&] {
        if (run.empty()) return;
        if (n.set->contains(run)) {
            Ch first = decode_at(run, 0);
            out += upper_of(first.c);
            out.append(std::string_view(run).substr(first.len));
        } else {
            out += run;
        }
        run.clear();
    };
    for (const Ch& ch : chars_of(text)) {
        if (is_letter(ch.c)) {
            run.append(text.substr(ch.pos, ch.len));
        } else {
            flush();
            out.append(text.substr(ch.pos, ch.len));
        }
    }
    // Writes out a word that reaches the end of the text, with no character after it to trigger
    // the flush.
    flush();
    return out;
}

// Each text with a letter lands in exactly one run, and runs are ordered by their first text.
// Inside the loop, indexes count positions in `kept`; they become indexes into `texts` only when a
// run is finished.
std::vector<std::vector<std::size_t>> form_runs(const std::vector<std::string>& texts, std::string_view source) {
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (llm::has_letter(texts[i])) kept.push_back(i);
    std::vector<std::vector<std::size_t>> runs;
    if (source != "en") {
        for (std::size_t p : kept) runs.push_back({p});
        return runs;
    }
    const std::size_t m = kept.size();
    std::vector<bool> taken(m, false);
    auto t = [&](std::size_t i) -> const std::string& { return texts[kept[i]]; };
    for (std::size_t start = 0; start < m; ++start) {
        if (taken[start]) continue;
        std::vector<std::size_t> run{start};
        taken[start] = true;
        while (run.size() < 4) {
            const std::size_t last = run.back();
            std::optional<std::size_t> chosen;
            // Looks at the next text and the one after it, so a run can pass over one interjected
            // bubble but not two.
            for (std::size_t c = last + 1; c <= last + 2 && c < m; ++c) {
                if (taken[c]) continue;
                if (!continues(t(last), t(c))) continue;
                // Skipping needs a plain continuation that the skipped text does not lead into. In
                // "He left", "Help!", "who knows", the third joins the first because "Help!" is
                // complete, and "Help!" then forms its own run.
                if (c == last + 1 || (plainly_continues(t(c)) && !continues(t(last + 1), t(c)))) {
                    chosen = c;
                    break;
                }
            }
            if (!chosen) break;
            run.push_back(*chosen);
            taken[*chosen] = true;
        }
        std::vector<std::size_t> positions;
        for (std::size_t i : run) positions.push_back(kept[i]);
        runs.push_back(std::move(positions));
    }
    return runs;
}

Result<std::vector<std::string>> translate_runs(const std::vector<std::string>& texts, std::string_view source,
                                                const std::vector<GlossaryTerm>& glossary,
                                                const Translator& translator) {
    const auto runs = form_runs(texts, source);
    if (runs.empty()) return texts;
    const bool english = source == "en";
    std::vector<std::string> protected_texts;
    std::vector<RestoreList> restores;
    for (const auto& run : runs) {
        std::vector<std::string> pieces;
        for (std::size_t p : run) pieces.push_back(texts[p]);
        std::string joined = join_run(pieces);
        if (english) joined = capitalize_names(joined);
        auto [text, list] = protect(joined, glossary);
        protected_texts.push_back(std::move(text));
        restores.push_back(std::move(list));
    }
    // One call carries all runs, and the answers are matched to them by position, so a different
    // count is refused below.
    auto translations = TRY(translator(protected_texts));
    if (translations.size() != runs.size()) return fail("translation count mismatch");
    // Learning comes before the loop, so a name found in this batch is already capitalised in the
    // same page's output. Both lists still contain placeholders at this point.
    if (english) learn_names(protected_texts, translations);
    // Starts from the originals, so texts that belong to no run keep their content.
    std::vector<std::string> out = texts;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        // Terms are restored before the split, so that the cuts are weighed with the final words
        // and not with the placeholders.
        std::string text = restore(translations[r], restores[r]);
        if (english) text = capitalize_names(text);
        std::vector<std::string> sources;
        for (std::size_t p : runs[r]) sources.push_back(texts[p]);
        auto pieces = split_back(text, sources);
        for (std::size_t k = 0; k < runs[r].size(); ++k) out[runs[r][k]] = std::move(pieces[k]);
    }
    return out;
}

Translator translate_with(std::string source, std::string target) {
    // The returned function owns both language ids, so it can outlive the arguments of this call.
    return [source = std::move(source), target = std::move(target)](const std::vector<std::string>& texts) {
        return offline_mt::translate(texts, source, target);
    };
}

}  // namespace kavrel::translate
