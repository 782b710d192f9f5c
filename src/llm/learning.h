#pragma once
// Condenses the chapters kept in a series' notes memory into the notes themselves: the story so
// far, the characters and glossary suggestions, one chat request per chapter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/glossary_term.h"
#include "llm/chat.h"
#include "llm/context.h"

namespace kavrel::llm {

inline constexpr unsigned LEARN_MAX_TOKENS = 1200;
inline constexpr std::size_t MAX_SUGGESTIONS = 40;
inline constexpr std::uint64_t MIN_BACKGROUND_LINES = 8;

struct Learned {
    std::string summary;
    std::vector<Character> characters;
    std::vector<Suggestion> terms;
};

extern const std::string_view LEARN_PROMPT;

// Remembered chapters below `bound` (when given) not yet learned, ascending, each once.
std::vector<std::uint64_t> unlearned(const SeriesContext& c, std::optional<std::uint64_t> bound);

Learned parse_learned(std::string_view answer);

// Merges one chapter's answer into `c` and marks the chapter learned.
void apply_learned(SeriesContext& c, const Learned& learned, std::uint64_t chapter,
                   const std::vector<GlossaryTerm>& glossary);

// The user text for one chapter, from the notes as they are now.
std::string learn_user_text(const SeriesContext& c, std::string_view series, std::uint64_t chapter,
                            const std::vector<GlossaryTerm>& glossary);

// The chapters learned; with a bound only those below it holding at least 8 lines.
Result<std::uint64_t> learn(const Engine& engine, std::string_view series, std::optional<std::uint64_t> bound,
                            const std::vector<GlossaryTerm>& glossary);

// After a page of `chapter` was remembered: learns the earlier chapters on a thread of its own,
// unless one is already learning this series. Returns at once.
void start_learning(const Engine& engine, std::string_view series, std::uint64_t chapter,
                    const std::vector<GlossaryTerm>& glossary);

void register_learning_commands(CommandTable& table);

}  // namespace kavrel::llm
