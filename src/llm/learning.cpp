/*
 * Turns remembered chapters into series notes. For each chapter that unlearned picks, learn builds
 * a request from freshly loaded notes, parses the reply and merges it into the file. The files
 * lock is taken only for the merge, not during the chat request, so the notes are read once more
 * under it. Page translation comes in through start_learning, which allows one background thread
 * per series by claiming the series in a shared set; the command calls learn directly on its own
 * thread, with no chapter bound.
 */
#include "llm/learning.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "lib/log.h"
#include "lib/text.h"
#include "llm/engine_arg.h"
#include "llm/page_translator.h"
#include "translate/glossary_arg.h"

namespace kavrel::llm {

// parse_learned relies on these three headings and on the order of the fields between the bars, so
// a change to the format here needs the same change there.
const std::string_view LEARN_PROMPT =
    "You keep the translation notes of a manga series: what a translator needs to know to translate the next "
    "chapters consistently. You get the current notes and the lines of the chapter just read (original \u2192 "
    "translation). Answer in exactly this format and nothing else:\n"
    "SUMMARY:\n"
    "<the story so far, updated with this chapter, in at most 120 words, in English>\n"
    "CHARACTERS:\n"
    "- <name> | <female, male or unknown> | <who they are and how they talk, a few words>\n"
    "TERMS:\n"
    "- <original term> | <how it was or should be translated> | <why it matters>\n"
    "List under CHARACTERS every named character so far. Under TERMS only list proper nouns, made-up words, "
    "nicknames, titles or recurring phrases that must always be translated the same way \u2014 not ordinary words. "
    "Write \"none\" under a heading with nothing to list.";

namespace {

// Series whose learning thread is running: a later page translation starts no second one, which
// would send the same chapters to the server again.
struct Running {
    // Guards the set and is held just for an insert or erase, not while chapters are being
    // learned.
    std::mutex mutex;
    std::set<std::string, std::less<>> series;
};
Running& running() {
    static Running r;
    return r;
}

// The characters are compared byte by byte, so the set may hold only ASCII characters.
std::string_view trim_chars(std::string_view s, std::string_view chars) {
    while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// Splits at each bar and trims the pieces. There is at least one piece even for empty input, so
// callers may read parts[0] unchecked; "a | | c" gives "a", "" and "c".
std::vector<std::string> pieces(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t bar = s.find('|', start);
        out.emplace_back(trim_unicode_ws(s.substr(start, bar == std::string_view::npos ? bar : bar - start)));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return out;
}

// Strips leading bullets: "*", "-" and "•".
std::string_view strip_bullets(std::string_view s) {
    // The bullet is several bytes long in UTF-8, so it has to be matched and removed as a whole.
    static constexpr std::string_view BULLET = "\u2022";
    while (!s.empty()) {
        if (s.front() == '*' || s.front() == '-') s.remove_prefix(1);
        else if (s.starts_with(BULLET)) s.remove_prefix(BULLET.size());
        else break;
    }
    return s;
}

enum class Section { None, Summary, Characters, Terms };

}  // namespace

std::vector<std::uint64_t> unlearned(const SeriesContext& c, std::optional<std::uint64_t> bound) {
    std::vector<std::uint64_t> out;
    for (const auto& m : c.memory) {
        // The bound is exclusive: start_learning passes the chapter being read, which is therefore
        // left for later.
        if (bound && m.chapter >= *bound) continue;
        if (std::find(c.learned.begin(), c.learned.end(), m.chapter) != c.learned.end()) continue;
        out.push_back(m.chapter);
    }
    // Memory holds an entry per page, so a chapter turns up repeatedly, and unique drops only
    // neighbouring duplicates. Chapters 3, 1, 3 become 1, 3, 3 and then 1, 3.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Reads the answer line by line, remembering the section of the last heading. Deviations from the
// format are skipped rather than reported, so a useless answer yields an empty result.
Learned parse_learned(std::string_view answer) {
    Learned out;
    Section section = Section::None;
    std::size_t start = 0;
    while (start <= answer.size()) {
        std::size_t end = answer.find('\n', start);
        std::string_view line = answer.substr(start, end == std::string_view::npos ? end : end - start);
        // After the last line the start moves past the size, which ends the loop; without the
        // extra 1 that line would not be told apart from an empty one after a final newline.
        start = end == std::string_view::npos ? answer.size() + 1 : end + 1;
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::string_view u = trim_unicode_ws(trim_chars(trim_unicode_ws(line), "*"));
        std::string_view bare = u;
        while (!bare.empty() && bare.back() == ':') bare.remove_suffix(1);
        // Case, surrounding asterisks and trailing colons don't matter: "**Characters:**" is
        // trimmed to "Characters:", then "Characters", and matches in upper case.
        std::string heading = ascii_upper(bare);
        if (heading == "TERMS") section = Section::Terms;
        else if (heading == "CHARACTERS") section = Section::Characters;
        else if (heading == "SUMMARY") section = Section::Summary;
        if (heading == "TERMS" || heading == "CHARACTERS" || heading == "SUMMARY") continue;
        // The summary may start on the heading's own line. It replaces any text gathered so far,
        // and the lines after it are appended.
        if (u.starts_with("SUMMARY:")) {
            out.summary = std::string(trim_unicode_ws(u.substr(8)));
            section = Section::Summary;
            continue;
        }
        if (u.empty() || ascii_iequals(u, "none")) continue;
        auto parts = pieces(strip_bullets(u));
        switch (section) {
        case Section::Characters:
            if (!parts[0].empty()) {
                std::string gender = parts.size() > 1 ? unicode_lower(parts[1]) : "";
                // Anything else, such as "unknown", becomes empty, which apply_learned treats as a
                // gap that a later chapter may fill.
                if (gender != "male" && gender != "female") gender.clear();
                out.characters.push_back({parts[0], gender, parts.size() > 2 ? parts[2] : ""});
            }
            break;
        case Section::Terms:
            // A term needs a second field to be kept, while a character is kept with a name alone.
            if (parts.size() >= 2 && !parts[0].empty())
                out.terms.push_back({parts[0], parts[1], parts.size() > 2 ? parts[2] : ""});
            break;
        case Section::Summary:
            if (!out.summary.empty()) out.summary += ' ';
            out.summary.append(u);
            break;
        // Text before the first heading, such as a greeting, is dropped.
        case Section::None:
            break;
        }
    }
    return out;
}

void apply_learned(SeriesContext& c, const Learned& learned, std::uint64_t chapter,
                   const std::vector<GlossaryTerm>& glossary) {
    // An empty summary leaves the old story in place; any other replaces it whole, since the
    // prompt asks for an updated one.
    if (auto s = trim_unicode_ws(learned.summary); !s.empty()) c.summary = std::string(s);
    for (const auto& ch : learned.characters) {
        std::string key = unicode_lower(ch.name);
        auto it = std::find_if(c.characters.begin(), c.characters.end(),
                               [&](const Character& s) { return unicode_lower(s.name) == key; });
        if (it == c.characters.end()) {
            // Added at once, so a second line for the same name in this answer fills gaps in this
            // entry instead of adding another.
            c.characters.push_back(ch);
            continue;
        }
        // Existing gender and notes win over the model's answer; only empty ones are filled.
        if (it->gender.empty()) it->gender = ch.gender;
        if (trim_unicode_ws(it->notes).empty()) it->notes = ch.notes;
    }
    for (const auto& term : learned.terms) {
        std::string key = unicode_lower(term.from);
        auto same = [&](const std::string& s) { return unicode_lower(s) == key; };
        if (std::any_of(glossary.begin(), glossary.end(), [&](const GlossaryTerm& g) { return same(g.from); })) continue;
        if (std::any_of(c.suggestions.begin(), c.suggestions.end(), [&](const Suggestion& s) { return same(s.from); }))
            continue;
        // The key is in lower case and compared as it is, so only resolved entries stored in lower
        // case match.
        if (std::find(c.resolved.begin(), c.resolved.end(), key) != c.resolved.end()) continue;
        // A character's name that stays the same in translation needs no suggestion: with Rin
        // among the characters, "Rin | Rin" is skipped, but "Rin | Lynn" is kept.
        if (same(term.to) &&
            std::any_of(c.characters.begin(), c.characters.end(), [&](const Character& s) { return same(s.name); }))
            continue;
        if (c.suggestions.size() >= MAX_SUGGESTIONS) continue;
        c.suggestions.push_back(term);
    }
    // The chapter is marked even if the answer added nothing, so it is not requested again.
    if (std::find(c.learned.begin(), c.learned.end(), chapter) == c.learned.end()) c.learned.push_back(chapter);
}

std::string learn_user_text(const SeriesContext& c, std::string_view series, std::uint64_t chapter,
                            const std::vector<GlossaryTerm>& glossary) {
    std::vector<PageMemory> pages;
    for (const auto& m : c.memory)
        if (m.chapter == chapter) pages.push_back(m);
    // Memory is in the order pages were translated, which need not be reading order.
    std::stable_sort(pages.begin(), pages.end(), [](const PageMemory& a, const PageMemory& b) { return a.page < b.page; });
    std::string lines;
    for (const auto& p : pages)
        for (const auto& [original, translation] : p.lines) {
            if (!lines.empty()) lines += '\n';
            lines += fmt::format("{} \u2192 {}", one_line(original), one_line(translation));
        }
    return context_block(c, series_name(series), {}, glossary) +
           fmt::format("\nChapter {} (original \u2192 translation):\n{}\n", chapter + 1, lines);
}

Result<std::uint64_t> learn(const Engine& engine, std::string_view series, std::optional<std::uint64_t> bound,
                            const std::vector<GlossaryTerm>& glossary) {
    const SeriesContext first = load(series);
    std::uint64_t count = 0;
    // Chapters go in ascending order, and the notes are reloaded for each, so every request builds
    // on the summary the previous chapter left.
    for (std::uint64_t chapter : unlearned(first, bound)) {
        if (bound) {
            std::uint64_t lines = 0;
            for (const auto& m : first.memory)
                if (m.chapter == chapter) lines += m.lines.size();
            // A short chapter is skipped without being marked, so a later run takes it once enough
            // lines are remembered: 7 lines wait, 8 go.
            if (lines < MIN_BACKGROUND_LINES) continue;
        }
        SeriesContext fresh = load(series);
        // Learned meanwhile by another run: asking again would only cost a request and replace the summary.
        if (std::find(fresh.learned.begin(), fresh.learned.end(), chapter) != fresh.learned.end()) continue;
        // A failure ends the run here. Chapters already written stay learned, and this one stays
        // unlearned for the next run.
        std::string answer = TRY(chat(engine, LEARN_PROMPT, learn_user_text(fresh, series, chapter, glossary),
                                      LEARN_MAX_TOKENS));
        Learned learned = parse_learned(answer);
        {
            std::lock_guard lock(FILES());
            // The request may have taken long, and merging into the copy loaded before it would
            // overwrite notes saved in the meantime.
            SeriesContext c = read(series);
            apply_learned(c, learned, chapter, glossary);
            TRY(write(series, c));
        }
        ++count;
    }
    return count;
}

void start_learning(const Engine& engine, std::string_view series, std::uint64_t chapter,
                    const std::vector<GlossaryTerm>& glossary) {
    if (unlearned(load(series), chapter).empty()) return;
    auto& r = running();
    {
        std::lock_guard lock(r.mutex);
        // Checking and claiming are one step under the lock, so two pages finishing together
        // cannot both start a thread.
        if (!r.series.insert(std::string(series)).second) return;
    }
    auto done = [series = std::string(series)] {
        auto& r = running();
        std::lock_guard lock(r.mutex);
        r.series.erase(series);
    };
    // Creating the thread can throw after the series was claimed. The claim must be released then
    // too, or later pages would find the series busy until the program ends.
    try {
        // Everything is captured by value because the thread outlives this call and the caller's
        // references.
        std::thread([engine, series = std::string(series), chapter, glossary, done] {
            auto r = learn(engine, series, chapter, glossary);
            if (!r) log_warn("llm", fmt::format("translation notes: {}", r.error()));
            done();
        }).detach();
    } catch (const std::system_error&) {
        done();  // no thread to be had: this page's learning is skipped
    }
}

void register_learning_commands(CommandTable& table) {
    table.add("learn_translation_context", RunMode::Pool, [](const Args& a) -> Outcome {
        auto series = TRY(a.get<std::string>("series"));
        auto engine = TRY(read_engine(a, "llm"));
        auto glossary = TRY(translate::read_glossary(a));
        // Without a bound, the newest chapter and short chapters are learned as well.
        return answer(learn(engine, series, std::nullopt, glossary));
    });
}

}  // namespace kavrel::llm
