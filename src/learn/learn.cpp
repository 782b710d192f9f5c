/*
 * Looks up an expression from a speech bubble by one of two routes. With a chat model named,
 * lookup builds a prompt, sends it and reads the reply: brief mode takes the reply as the
 * translation, while full mode looks for a JSON object that read_lookup turns into a Lookup.
 * Without a model it uses the offline translator, if the caller allows that. The route taken is
 * recorded in `engine`.
 */
#include "learn/learn.h"

#include <fmt/format.h>

#include "lib/strict_json.h"
#include "lib/text.h"
#include "translate/runs.h"

namespace kavrel::learn {

namespace {

// The keys match those read_lookup asks for; a key renamed here must be renamed there too, or its
// text is lost from the result.
constexpr const char* SAMPLE_OBJECT =
    "{\"translation\": \"the expression translated as used here\", \"lemma\": \"its dictionary form, or empty if the "
    "same\", \"reading\": \"pronunciation guide (romaji, pinyin, IPA\u2026), or empty\", \"part_of_speech\": \"noun, "
    "verb, idiom\u2026\", \"definition\": \"what it means in this bubble, one or two sentences\", "
    "\"sentence_translation\": \"the whole bubble translated\", \"examples\": [{\"text\": \"a short everyday example "
    "using it\", \"translation\": \"its translation\"}, \u2026 three in all], \"notes\": \"register, slang, grammar or "
    "a common mistake \u2014 or empty\"}";

// A field left out becomes an empty string; a value that is neither object nor array is refused.
Result<Example> read_example(const Json& v) {
    if (!v.is_object() && !v.is_array()) return fail("expected an example");
    auto f = TRY(RecordFields::of(v, {"text", "translation"}));
    Example e;
    e.text = TRY(f.text_or("text", ""));
    e.translation = TRY(f.text_or("translation", ""));
    return e;
}

// Both quotes (U+0022) stripped from the ends after trimming; what they uncover stays.
std::string clean_brief(std::string_view answer) {
    std::string_view s = trim_unicode_ws(answer);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return std::string(s);
}

Lookup full_answer(std::string_view answer) {
    std::string_view trimmed = trim_unicode_ws(answer);
    // Taking the first `{` to the last `}` drops prose or a code fence around the object: in `ok
    // {"lemma":"x"} bye` they sit at 3 and 15, so 13 characters are parsed.
    const std::size_t open = trimmed.find('{'), close = trimmed.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close)
        if (auto doc = parse_strict_json(trimmed.substr(open, close - open + 1)))
            if (auto read = read_lookup(*doc)) return std::move(*read);
    // A reply without a readable object is kept whole as the definition, so the learner still sees
    // it and no error is raised.
    Lookup l;
    l.definition = std::string(trimmed);
    return l;
}

}  // namespace

std::string brief_prompt(const std::string& source_name, const std::string& target_name) {
    return fmt::format(
        "Translate the {} text from a manga speech bubble into natural {}. Reply with the translation only.",
        source_name, target_name);
}

std::string full_prompt(const std::string& source_name, const std::string& target_name) {
    // The names fill the slots as target, source, target, source: the learner speaks the target
    // language and studies the source one.
    return fmt::format(
        "You are a friendly language tutor. The learner speaks {} and is learning {} by reading manga. They picked "
        "an expression out of a speech bubble. Explain it as it is used in that bubble. Write every explanation and "
        "translation in {}; write examples, the dictionary form and the expression itself in {}. Answer with one "
        "JSON object and nothing else \u2014 no markdown, no code fences.",
        target_name, source_name, target_name, source_name);
}

std::string full_user_text(const std::string& sentence, const std::string& text) {
    return fmt::format("Bubble: \"{}\"\nExpression: \"{}\"\n\nReply with this JSON object:\n{}", sentence, text,
                       SAMPLE_OBJECT);
}

Result<Lookup> read_lookup(const Json& value) {
    if (!value.is_object()) return fail("expected an object");
    auto f = TRY(RecordFields::of(value, {"translation", "lemma", "reading", "part_of_speech", "definition",
                                          "sentence_translation", "examples", "notes"}));
    // `engine` stays empty here; lookup sets it afterwards.
    Lookup l;
    l.translation = TRY(f.text_or("translation", ""));
    l.lemma = TRY(f.text_or("lemma", ""));
    l.reading = TRY(f.text_or("reading", ""));
    l.part_of_speech = TRY(f.text_or("part_of_speech", ""));
    l.definition = TRY(f.text_or("definition", ""));
    l.sentence_translation = TRY(f.text_or("sentence_translation", ""));
    l.examples = TRY(list_of(f, "examples", read_example));
    l.notes = TRY(f.text_or("notes", ""));
    return l;
}

Result<Lookup> lookup(const std::string& text, const std::string& sentence, const std::string& source,
                      const std::string& target, const std::string& source_name, const std::string& target_name,
                      const std::optional<llm::Engine>& llm, bool offline, bool brief) {
    const std::string expression(trim_unicode_ws(text));
    if (expression.empty()) return fail("nothing to look up");
    std::string bubble(trim_unicode_ws(sentence));
    // With no sentence given, the expression serves as its own bubble; the comparisons of the two
    // below detect this case.
    if (bubble.empty()) bubble = expression;

    // An engine with an empty model name counts as none. Once a model is chosen, a failed chat
    // returns its error and does not fall back to the offline translator.
    if (llm && !llm->model.empty()) {
        if (brief) {
            // Brief mode sends the expression alone, without the bubble.
            auto answer = TRY(llm::chat(*llm, brief_prompt(source_name, target_name), expression, BRIEF_MAX_TOKENS));
            Lookup l;
            l.translation = clean_brief(answer);
            l.sentence_translation = l.translation;
            l.engine = "llm";
            return l;
        }
        auto answer = TRY(
            llm::chat(*llm, full_prompt(source_name, target_name), full_user_text(bubble, expression), FULL_MAX_TOKENS));
        Lookup l = full_answer(answer);
        l.engine = "llm";
        // The bubble is the expression itself, so one translation serves both when the model left
        // the second out.
        if (bubble == expression && l.sentence_translation.empty()) l.sentence_translation = l.translation;
        return l;
    }
    if (!offline) return fail("unavailable");

    // The bubble is added only when it differs, so one or two texts go out. Below, out[0] is read
    // as the expression's translation and out[1] as the bubble's; with a single result, out[0]
    // serves both.
    std::vector<std::string> texts{expression};
    if (bubble != expression) texts.push_back(bubble);
    auto out = TRY(translate::translate_runs(texts, source, {}, translate::translate_with(source, target)));
    Lookup l;
    l.engine = "offline";
    if (!out.empty()) {
        l.translation = out[0];
        l.sentence_translation = out.size() > 1 ? out[1] : out[0];
    }
    return l;
}

}  // namespace kavrel::learn
