#pragma once
// The per-series notes for the language model: story so far, characters, the reader's own
// instructions, the last pages translated, the chapters condensed and the glossary suggestions.
// One pretty-printed JSON file per series under "translate-context", named by fnv1a64_hex of the
// series path. Reading is strict: a file that is not exactly right reads as the default notes.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/glossary_term.h"
#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::llm {

struct Character {
    std::string name;
    std::string gender;
    std::string notes;
    bool operator==(const Character&) const = default;
};
KAVREL_JSON_RECORD(Character, name, gender, notes)

struct PageMemory {
    std::uint64_t chapter = 0;
    std::uint64_t page = 0;
    std::vector<std::pair<std::string, std::string>> lines;  // source text, translation
    bool operator==(const PageMemory&) const = default;
};
KAVREL_JSON_RECORD(PageMemory, chapter, page, lines)

struct Suggestion {
    std::string from;
    std::string to;
    std::string note;
    bool operator==(const Suggestion&) const = default;
};
KAVREL_JSON_RECORD(Suggestion, from, to, note)

struct SeriesContext {
    std::string summary;
    std::vector<Character> characters;
    std::string notes;
    std::vector<PageMemory> memory;  // oldest first
    std::vector<std::uint64_t> learned;
    std::vector<Suggestion> suggestions;
    std::vector<std::string> resolved;  // lower-cased source terms
    bool operator==(const SeriesContext&) const = default;
};
KAVREL_JSON_RECORD(SeriesContext, summary, characters, notes, memory, learned, suggestions, resolved)

// Sets DIR() to `data_dir` / "translate-context" (the first call wins) and creates it; a failure
// to create is ignored.
void init(const std::filesystem::path& data_dir);
std::optional<std::filesystem::path> DIR();

// Held by every read-modify-write of any context file, from its read to its write.
std::mutex& FILES();

std::optional<std::filesystem::path> file_for(std::string_view series);

// The notes as the text of a file, or an error when it is not exactly a context.
Result<SeriesContext> parse_context(std::string_view text);
// The `characters` command argument: objects whose missing keys are empty strings.
Result<std::vector<Character>> parse_characters(const Json& value);
// Pretty-printed with two spaces, non-ASCII as UTF-8, no final newline.
Result<std::string> dump_context(const SeriesContext& c);

// The default when there is no folder, no file or an unreadable one. Unguarded.
SeriesContext read(std::string_view series);
// read() under FILES().
SeriesContext load(std::string_view series);
// Callers hold FILES().
Status write(std::string_view series, const SeriesContext& c);

Status save_notes(std::string_view series, std::string summary, const std::vector<Character>& characters,
                  std::string notes);
Status clear(std::string_view series);
Status resolve_suggestion(std::string_view series, std::string_view from);

// Unicode-white-space-separated words joined by single spaces.
std::string one_line(std::string_view text);

// The series block every model prompt carries.
std::string context_block(const SeriesContext& c, std::string_view name, const std::vector<std::string>& page_texts,
                          const std::vector<GlossaryTerm>& glossary);

void register_context_commands(CommandTable& table);

}  // namespace kavrel::llm
