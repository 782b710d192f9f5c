#pragma once
// Bubble texts through the built-in translator. Comics split sentences over bubbles, the
// translator works sentence by sentence: for English sources consecutive bubbles of one sentence
// are joined into runs, translated together and split back by source length. Glossary terms hide
// behind invented names so the translator leaves them alone, and names the translator
// capitalised mid-sentence are learned to restore capitals later.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/glossary_term.h"
#include "lib/result.h"

namespace kavrel::translate {

// Texts in, one translation per text out, same order.
using Translator = std::function<Result<std::vector<std::string>>(const std::vector<std::string>&)>;

inline constexpr std::size_t NAMES_LIMIT = 2000;

// (placeholder name, text put back for it).
using RestoreList = std::vector<std::pair<std::string, std::string>>;

// One string per text; texts without a letter come back as they were.
Result<std::vector<std::string>> translate_runs(const std::vector<std::string>& texts, std::string_view source,
                                                const std::vector<GlossaryTerm>& glossary,
                                                const Translator& translator);

// The built-in translator for the pair.
Translator translate_with(std::string source, std::string target);

// Kept positions grouped into runs (positions into `texts`) as translate_runs forms them.
std::vector<std::vector<std::size_t>> form_runs(const std::vector<std::string>& texts, std::string_view source);

bool continues(std::string_view previous, std::string_view next);
bool plainly_continues(std::string_view text);
std::string join_run(const std::vector<std::string>& pieces);

std::pair<std::string, RestoreList> protect(std::string_view text, const std::vector<GlossaryTerm>& glossary);
std::string restore(std::string text, const RestoreList& restores);

// The needle's byte length when `needle` (lower-case) matches as a whole word at byte `pos`.
std::optional<std::size_t> word_match_at(std::string_view text, std::string_view lowered, std::size_t pos,
                                         std::string_view needle);

// One run's translation over its bubbles, in proportion to their source lengths.
std::vector<std::string> split_back(std::string_view translation, const std::vector<std::string>& sources);

std::string capitalize_names(std::string_view text);
std::vector<std::pair<std::string, bool>> words_with_starts(std::string_view text);
void learn_names(const std::vector<std::string>& sources, const std::vector<std::string>& translations);

}  // namespace kavrel::translate
