/*
 * Sends the bubbles of one page to the chat model and puts the translations back in their places.
 * translate_page drops texts without a letter, page_user_text numbers the rest, and parse_numbered
 * turns the answer into slots that are mapped back to the original positions. The result goes into
 * the series memory, which feeds both the previous-pages part of later prompts and the learning of
 * finished chapters. An answer with no usable line fails before anything is remembered.
 */
#include "llm/page_translator.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "history/history.h"
#include "lib/text.h"
#include "llm/learning.h"

namespace kavrel::llm {

namespace {

// The four placeholders are filled by page_system_prompt with the source name once and the target
// name three times. The text is formatted as a runtime string, so a placeholder without an
// argument throws at run time instead of failing to compile, and a literal brace has to be
// doubled.
constexpr const char* PAGE_PROMPT =
    "You translate manga from {} into {}. You get the text of the speech bubbles of one page, numbered in reading "
    "order, as read by OCR, plus notes about the series and the previous pages.\n"
    "Rules:\n"
    "- Answer with one line per bubble, \"<number>. <translation>\", in order, and nothing else.\n"
    "- Write natural spoken {}, like a good professional translation of a comic: keep each character's voice and "
    "register, and keep it about as short as the original so it fits in the bubble.\n"
    "- One sentence may run over several bubbles: translate it as a whole and give each bubble its own part, in "
    "order.\n"
    "- Use the characters' genders for agreement, and follow the glossary exactly. Keep names as they are unless the "
    "glossary says otherwise.\n"
    "- The OCR may have small mistakes (a wrong letter, a lost word): translate what was meant.\n"
    "- Sound effects and interjections: use the usual {} equivalent, or keep them.\n"
    "- The notes and previous pages are only there to help you understand; don't translate them.";

// Lines at "\n", a "\r" before it dropped.
template <class F>
void for_each_line(std::string_view text, F f) {
    // Text ending in a newline yields a last empty line, and empty text yields one empty line;
    // callers have to cope with both.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

}  // namespace

bool has_letter(std::string_view text) {
    std::int32_t i = 0, n = std::int32_t(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        // U8_NEXT gives a negative value for malformed bytes and moves on, so a damaged character
        // does not hide the letters after it.
        if (c < 0) continue;
        // U+00AA is the first alphabetic character beyond ASCII, so the library lookup is skipped
        // below it. Kana and kanji count as letters; "12!?" has none.
        if ((c < 0x80 && is_ascii_alpha(char(c))) || (c >= 0xAA && u_isUAlphabetic(c))) return true;
    }
    return false;
}

std::string series_name(std::string_view series) {
    std::string_view s = series;
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    std::string_view name = s.substr(s.rfind('/') == std::string_view::npos ? 0 : s.rfind('/') + 1);
    // With no usable last component, as for "/" or "..", the whole input is returned. Otherwise
    // "/manga/Rin.cbz/" gives "Rin".
    if (name.empty() || name == "." || name == "..") return std::string(series);
    // A leading dot begins the name, not an extension.
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    if (!is_valid_utf8(name)) return std::string(series);
    return std::string(name);
}

std::string page_system_prompt(std::string_view source_name, std::string_view target_name) {
    return fmt::format(fmt::runtime(PAGE_PROMPT), source_name, target_name, target_name, target_name);
}

std::vector<PageMemory> pages_before(const std::vector<PageMemory>& memory, std::uint64_t chapter, std::uint64_t page) {
    std::vector<PageMemory> out;
    // Strictly before: when a page is translated again, neither its own old entry nor later pages
    // get into the prompt.
    for (const auto& m : memory)
        if (m.chapter < chapter || (m.chapter == chapter && m.page < page)) out.push_back(m);
    std::stable_sort(out.begin(), out.end(), [](const PageMemory& a, const PageMemory& b) {
        return std::pair(a.chapter, a.page) < std::pair(b.chapter, b.page);
    });
    return out;
}

std::string page_user_text(const SeriesContext& context, std::string_view series, std::uint64_t chapter,
                           std::uint64_t page, const std::vector<std::string>& sent,
                           const std::vector<GlossaryTerm>& glossary) {
    std::string out = context_block(context, series_name(series), sent, glossary);
    auto before = pages_before(context.memory, chapter, page);
    if (!before.empty()) {
        out += "\nPrevious pages (original \u2192 translation):\n";
        // Takes the last three entries, across chapter borders: of 5 earlier pages it starts at
        // index 2. The size check keeps the unsigned subtraction from wrapping when there are
        // fewer.
        std::size_t from = before.size() > PREVIOUS_PAGES ? before.size() - PREVIOUS_PAGES : 0;
        for (std::size_t i = from; i < before.size(); ++i)
            for (const auto& [original, translation] : before[i].lines)
                out += fmt::format("{} \u2192 {}\n", one_line(original), one_line(translation));
    }
    auto chosen = history::corrections(series, sent);
    if (!chosen.empty()) {
        out += "\nThe reader corrected these translations; follow their choices (names, tone, words):\n";
        for (const auto& c : chosen)
            out += fmt::format("{} \u2192 not \"{}\" but \"{}\"\n", one_line(c.original), one_line(c.machine),
                               one_line(c.text));
    }
    out += "\nTranslate this page:\n";
    // The number is the position in the sent list plus 1, which parse_numbered reverses; it is not
    // the bubble's position on the page.
    for (std::size_t i = 0; i < sent.size(); ++i) out += fmt::format("{}. {}\n", i + 1, one_line(sent[i]));
    return out;
}

std::vector<std::optional<std::string>> parse_numbered(std::string_view answer, std::size_t count) {
    std::vector<std::optional<std::string>> slots(count);
    constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
    std::size_t open = NONE;  // the slot that unnumbered lines continue
    for_each_line(answer, [&](std::string_view raw) {
        std::string_view line = trim_unicode_ws(raw);
        while (!line.empty() && (line.front() == '-' || line.front() == '*')) line.remove_prefix(1);
        line = trim_unicode_ws(line);
        if (line.empty()) return;
        std::size_t digits = 0;
        while (digits < line.size() && is_ascii_digit(line[digits])) ++digits;
        // A number counts only with one of these marks right after it, so "3 days later" continues
        // the open bubble instead of starting bubble 3.
        if (digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')' || line[digits] == ':')) {
            std::uint64_t number = 0;
            for (std::size_t i = 0; i < digits; ++i) {
                unsigned d = unsigned(line[i] - '0');
                // Tested before multiplying, since unsigned overflow would wrap silently and could
                // land on a valid bubble number.
                if (number > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                    number = 0;  // too large to hold: treated as no bubble
                    break;
                }
                number = number * 10 + d;
            }
            std::string_view rest = trim_unicode_ws(line.substr(digits + 1));
            if (number >= 1 && number <= count) {
                // A bare "2." clears the slot but leaves it open, so text on the following line
                // still fills it. When a number is repeated, the later line replaces the earlier.
                slots[number - 1] = rest.empty() ? std::nullopt : std::optional<std::string>(rest);
                open = number - 1;
            } else {
                // Closing the slot keeps the lines after an unknown number from being added to the
                // previous bubble.
                open = NONE;
            }
            return;
        }
        // Introductory text before the first numbered line ends up here and is dropped.
        if (open == NONE) return;
        auto& slot = slots[open];
        if (!slot || slot->empty()) slot = std::string(line);
        else *slot += " " + std::string(line);
    });
    return slots;
}

void remember(std::string_view series, PageMemory entry) {
    // The lock spans reading and writing, so an update by the learning thread cannot fall between
    // them and be lost.
    std::lock_guard lock(FILES());
    SeriesContext c = read(series);
    std::erase_if(c.memory, [&](const PageMemory& m) { return m.chapter == entry.chapter && m.page == entry.page; });
    c.memory.push_back(std::move(entry));
    // Age here means when a page was last translated, not its place in the series: a page
    // translated again moves to the end and is kept longer.
    if (c.memory.size() > MEMORY_PAGES) c.memory.erase(c.memory.begin(), c.memory.end() - MEMORY_PAGES);
    (void)write(series, c);
}

Result<std::vector<std::string>> translate_page(const Engine& engine, std::string_view series, std::uint64_t chapter,
                                                std::uint64_t page, const std::vector<std::string>& texts,
                                                std::string_view source_name, std::string_view target_name,
                                                const std::vector<GlossaryTerm>& glossary) {
    // Links each slot to its place in texts. If the second of three texts has no letter, this
    // holds 0 and 2, and the answer to bubble 2 goes to index 2.
    std::vector<std::size_t> sent_index;
    std::vector<std::string> sent;
    std::size_t sent_bytes = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!has_letter(texts[i])) continue;
        sent_index.push_back(i);
        sent.push_back(texts[i]);
        sent_bytes += texts[i].size();
    }
    // With nothing to translate, no request is made and the page is not remembered.
    if (sent.empty()) return texts;

    SeriesContext context = load(series);
    std::string user = page_user_text(context, series, chapter, page, sent, glossary);
    // The answer's token limit grows with the bytes sent: 100 bytes allow 500 tokens.
    std::string answer =
        TRY(chat(engine, page_system_prompt(source_name, target_name), user, unsigned(3 * sent_bytes + 200)));
    auto slots = parse_numbered(answer, sent.size());
    if (std::none_of(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); }))
        return fail("llmBadAnswer");

    std::vector<std::string> out = texts;
    PageMemory entry{chapter, page, {}};
    for (std::size_t b = 0; b < slots.size(); ++b) {
        // An unanswered bubble keeps its original text in the result but stays out of memory, so
        // it isn't shown later as a translation.
        if (!slots[b]) continue;
        out[sent_index[b]] = *slots[b];
        entry.lines.emplace_back(sent[b], *slots[b]);
    }
    remember(series, std::move(entry));
    // Only chapters before this one are considered, so the page just remembered is not condensed
    // yet.
    start_learning(engine, series, chapter, glossary);
    return out;
}

}  // namespace kavrel::llm
