#pragma once
// The translation history: every translated page saved per series and chapter, the reader's
// corrections of single bubbles per series, and the lists, totals and deletions over them.
//
// Layout under the data folder: "translate-history" / series hash / (chapter hash + ".json" |
// "corrections.json"), hashes being fnv1a64_hex of the series path and the chapter key bytes.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/glossary_term.h"
#include "history/records.h"
#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::history {

inline constexpr std::size_t MAX_CORRECTIONS = 300;
inline constexpr std::size_t PROMPT_CORRECTIONS = 12;

// Sets DIR() to `data_dir` / "translate-history" (the first call wins) and creates it; a failure
// to create is ignored.
void init(const std::filesystem::path& data_dir);

// The history root; none before init.
std::optional<std::filesystem::path> DIR();

// Serialises every read and read-modify-write of history files in the process. Never held with
// another lock.
std::mutex& FILES();

std::optional<std::filesystem::path> series_dir(std::string_view series);
std::optional<std::filesystem::path> chapter_file(std::string_view series, std::string_view chapter);

// Saves a freshly translated page (its `edited` and `machine` empty), carrying over the reader's
// edits of bubbles whose text is still on the page. Takes FILES() itself; reports nothing.
void store(std::string_view series, std::string_view chapter, SavedPage page);

// Records (`correction` given) or withdraws the correction for `original`. Callers hold FILES().
void note_correction(std::string_view series, const std::optional<Correction>& correction,
                     std::string_view original);

// Sets or (no text, blank, or the engine's own text) restores the shown translation of one bubble.
Result<SavedPage> edit(std::string_view series, std::string_view chapter, std::uint64_t page,
                       std::string_view source, std::string_view target, std::string_view engine,
                       std::uint64_t index, const std::optional<std::string>& text);

// At most 12 corrections for a page prompt: those sharing a word of four or more characters with
// `texts` first, newest first within each group.
std::vector<Correction> corrections(std::string_view series, const std::vector<std::string>& texts);

// The glossary terms found on the page, as [lower-cased trimmed source, trimmed target]; sorted,
// without duplicates.
std::vector<TermPair> terms_on_page(const std::vector<std::string>& texts, const std::vector<GlossaryTerm>& glossary);

struct SeriesSummary {
    std::string series;
    std::string title;
    std::uint64_t pages = 0;
    std::uint64_t chapters = 0;
    std::uint64_t bytes = 0;
    std::uint64_t last = 0;
    std::vector<std::string> targets;
};
KAVREL_JSON_RECORD(SeriesSummary, series, title, pages, chapters, bytes, last, targets)

struct Stats {
    std::uint64_t pages = 0;
    std::uint64_t chapters = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Stats&) const = default;
};
KAVREL_JSON_RECORD(Stats, pages, chapters, bytes)

struct ChapterPages {
    std::string chapter;
    std::vector<SavedPage> pages;
};
void to_json(Json& j, const ChapterPages& c);

// Series with saved pages, newest `last` first.
std::vector<SeriesSummary> list();
// Over the whole history; `chapters` counts series folders holding a chapter file.
Stats total();
// One series; `chapters` counts distinct chapter keys (unreadable files share the empty key).
Stats stats(std::string_view series);
// Chapter files with pages, by chapter key in byte order.
std::vector<ChapterPages> detail(std::string_view series);
// Removes the series folder; one that does not exist counts as removed.
Status clear(std::string_view series);
// Removes every folder in the history root, stopping at the first that cannot be removed.
Status clear_all();

void register_history_commands(CommandTable& table);

}  // namespace kavrel::history
