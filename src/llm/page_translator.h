#pragma once
// Translates the recognised bubbles of one page with the chat model, prompting it with the
// series notes, the three pages before, the reader's corrections and the glossary terms on the
// page, then remembers the page in the series notes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/glossary_term.h"
#include "llm/chat.h"
#include "llm/context.h"

namespace kavrel::llm {

inline constexpr std::size_t MEMORY_PAGES = 60;
inline constexpr std::size_t PREVIOUS_PAGES = 3;

// One string per text; bubbles without a letter, or left out of the answer, keep their text.
// Fails with the chat's message or "llmBadAnswer".
Result<std::vector<std::string>> translate_page(const Engine& engine, std::string_view series, std::uint64_t chapter,
                                                std::uint64_t page, const std::vector<std::string>& texts,
                                                std::string_view source_name, std::string_view target_name,
                                                const std::vector<GlossaryTerm>& glossary);

// Whether the text holds an alphabetic character (the bubbles worth sending).
bool has_letter(std::string_view text);

// The final path component without its extension, or the whole path when there is none.
std::string series_name(std::string_view series);

std::string page_system_prompt(std::string_view source_name, std::string_view target_name);

// The user text of a page request, built from `context` and the corrections file.
std::string page_user_text(const SeriesContext& context, std::string_view series, std::uint64_t chapter,
                           std::uint64_t page, const std::vector<std::string>& sent,
                           const std::vector<GlossaryTerm>& glossary);

// The numbered answer read into one slot per sent bubble (index 0 is bubble 1).
std::vector<std::optional<std::string>> parse_numbered(std::string_view answer, std::size_t count);

// Memory entries strictly before (chapter, page), ascending.
std::vector<PageMemory> pages_before(const std::vector<PageMemory>& memory, std::uint64_t chapter, std::uint64_t page);

// Replaces the page's entry, appends it and keeps the newest 60; write failures are ignored.
void remember(std::string_view series, PageMemory entry);

}  // namespace kavrel::llm
