#pragma once
// The history's files: one chapter file per chapter (ChapterFile) and "corrections.json" per
// series. Reading is strict (a file that is not exactly right reads as empty); writing is compact
// JSON with the keys in field order, through a "….json.tmp" file and a rename.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::history {

using TermPair = std::pair<std::string, std::string>;

struct SavedPage {
    std::uint64_t page = 0;
    std::string source = "en";
    std::string target;
    std::string engine;  // "llm", "offline" or "apple"
    std::vector<TermPair> terms;
    std::vector<std::string> texts;
    std::vector<std::string> out;
    std::vector<std::uint64_t> edited;
    // Empty until the first edit of the page, then as long as `out`.
    std::vector<std::string> machine;
    std::uint64_t at = 0;

    bool operator==(const SavedPage&) const = default;
};

struct ChapterFile {
    std::string series;
    std::string chapter;
    std::vector<SavedPage> pages;
};

struct Correction {
    std::string original;
    std::string machine;
    std::string text;
    std::uint64_t at = 0;

    bool operator==(const Correction&) const = default;
};

void to_json(Json& j, const SavedPage& p);
void to_json(Json& j, const ChapterFile& f);
void to_json(Json& j, const Correction& c);

// Missing or unreadable in any way (bad JSON, a repeated key, nesting past 128 levels, trailing
// text, a value of the wrong type): an empty chapter file. Callers hold FILES().
ChapterFile read(const std::filesystem::path& file);
// The same rules for "corrections.json": no corrections on any failure. Callers hold FILES().
std::vector<Correction> read_corrections(const std::filesystem::path& file);

// Compact JSON through the temporary name (extension "json" becoming "json.tmp") and a rename.
Status write_json(const std::filesystem::path& file, const Json& value);

}  // namespace kavrel::history
