#pragma once
// The learner's look-up: an expression picked out of a speech bubble, translated and, from the
// chat model in full mode, explained like a short dictionary entry.
#include <optional>
#include <string>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"
#include "llm/chat.h"

namespace kavrel::learn {

struct Example {
    std::string text;
    std::string translation;
};
KAVREL_JSON_RECORD(Example, text, translation)

struct Lookup {
    std::string translation;
    std::string lemma;
    std::string reading;
    std::string part_of_speech;
    std::string definition;
    std::string sentence_translation;
    std::vector<Example> examples;
    std::string notes;
    std::string engine;
};
KAVREL_JSON_RECORD(Lookup, translation, lemma, reading, part_of_speech, definition, sentence_translation, examples,
                   notes, engine)

inline constexpr unsigned BRIEF_MAX_TOKENS = 300;
inline constexpr unsigned FULL_MAX_TOKENS = 900;

std::string brief_prompt(const std::string& source_name, const std::string& target_name);
std::string full_prompt(const std::string& source_name, const std::string& target_name);
std::string full_user_text(const std::string& sentence, const std::string& text);

// The model's object, read strictly (a repeated key, a non-string field, a malformed example make
// the whole object unreadable; "engine" and unknown keys are skipped).
Result<Lookup> read_lookup(const Json& value);

Result<Lookup> lookup(const std::string& text, const std::string& sentence, const std::string& source,
                      const std::string& target, const std::string& source_name, const std::string& target_name,
                      const std::optional<llm::Engine>& llm, bool offline, bool brief);

void register_learn_commands(CommandTable& table);

}  // namespace kavrel::learn
