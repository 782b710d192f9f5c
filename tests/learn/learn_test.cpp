// The learner's look-up: the choice of path, the prompts, reading the model's object, the offline
// path over a leg folder, and the command's arguments through the test host.
#include <gtest/gtest.h>

#include "leg_fixture.h"
#include "learn/learn.h"
#include "offline_mt/offline_mt.h"
#include "shared_dir.h"
#include "support/fake_openai.h"
#include "support/testhost_process.h"
#include "translate/runs.h"

namespace kavrel::learn {
namespace {

using kavrel::test::FakeOpenAi;

// A scripted chat server together with an engine that points at it. `answer` may be called again
// within a test, and later lookups then get the new content.
struct Chat {
    FakeOpenAi fake;
    llm::Engine engine() const { return {fake.base_url(), "m"}; }
    void answer(const std::string& content) { fake.on("POST", FakeOpenAi::CHAT, FakeOpenAi::chat_answer(content)); }
    // The body of the latest chat request, or a null Json when none has arrived.
    Json last() const {
        auto r = fake.requests_to(FakeOpenAi::CHAT);
        return r.empty() ? Json() : Json::parse(r.back().body);
    }
};

// The initialiser of a function-level static runs once per process, so any number of tests may
// call this and the leg is written a single time.
void install_leg() {
    static bool done = [] {
        offline_mt::test::write_leg(offline_mt::test::dir() / "en-es", offline_mt::test::LegShape{.winner = 7});
        return true;
    }();
    (void)done;
}

// Japanese to English with an engine, offline use off and brief mode off, which leads to the long
// tutor prompt.
Result<Lookup> full(const llm::Engine& e, const std::string& text, const std::string& sentence) {
    return lookup(text, sentence, "ja", "en", "Japanese", "English", e, false, false);
}

// Pins the order of the checks: blank text first, then an engine with a model name, then the
// offline path if it is allowed, and otherwise "unavailable".
TEST(LearnLookup, ChoosingThePath) {
    // U+3000 is the ideographic space, so trimming has to cover more than ASCII white space.
    EXPECT_EQ(lookup("  \u3000 ", "x", "en", "es", "English", "Spanish", std::nullopt, false, false).error(),
              "nothing to look up");
    EXPECT_EQ(lookup("hi", "hi", "en", "es", "English", "Spanish", std::nullopt, false, false).error(), "unavailable");
    // An empty model name counts as no engine. The result is "unavailable" and not "llmOffline",
    // so the address is not tried.
    EXPECT_EQ(lookup("hi", "hi", "en", "es", "English", "Spanish", llm::Engine{"http://127.0.0.1:1", ""}, false, false)
                  .error(),
              "unavailable");
    // A model name of spaces counts: the chat server is asked, whatever `offline` says.
    const std::string offline_url = "http://127.0.0.1:" + std::to_string(kavrel::test::closed_port());
    // Offline use is allowed here, yet the error is the chat server's: a lookup that has an engine
    // does not fall back to the offline path.
    EXPECT_EQ(lookup("hi", "hi", "en", "es", "English", "Spanish", llm::Engine{offline_url, " "}, true, true).error(),
              "llmOffline");
}

TEST(LearnLookup, BriefPath) {
    Chat c;
    c.answer("  \"Hola\"\n");
    // The sentence differs from the text, but brief mode sends the expression alone and puts the
    // one reply into both translation fields.
    auto l = lookup(" hola ", "hola amigo", "es", "en", "Spanish", "English", c.engine(), false, true);
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(Json(*l).dump(),
              R"({"translation":"Hola","lemma":"","reading":"","part_of_speech":"","definition":"","sentence_translation":"Hola","examples":[],"notes":"","engine":"llm"})");
    const Json sent = c.last();
    // The brief reply is capped at 300 tokens, against 900 for the full object.
    EXPECT_EQ(sent["max_tokens"], 300);
    EXPECT_EQ(sent["messages"][0]["content"],
              "Translate the Spanish text from a manga speech bubble into natural English. Reply with the translation "
              "only.");
    // The text was passed as ` hola `; the prompt carries it trimmed.
    EXPECT_EQ(sent["messages"][1]["content"], "hola");
    // Uncovered white space stays; typographic quotes are not removed.
    c.answer("\"\" \u201cHi\u201d \"");
    // The quotes go after the outer white space, and several may go from one end: two in front and
    // one behind here. The spaces they leave exposed are not trimmed again.
    EXPECT_EQ(lookup("x", "", "es", "en", "Spanish", "English", c.engine(), true, true)->translation,
              " \u201cHi\u201d ");
}

TEST(LearnLookup, FullPathPromptsAndObject) {
    Chat c;
    // The object sits between prose and a code fence, although the prompt forbids both, and has to
    // be cut out before parsing. It also carries an unknown key and examples in three shapes.
    c.answer("Here:\n```json\n{\"translation\": \"good morning\", \"lemma\": \"\", \"reading\": \"ohay\u014d\", "
             "\"part_of_speech\": \"interjection\", \"definition\": \"A greeting.\", \"sentence_translation\": "
             "\"Good morning, Ken!\", \"examples\": [{\"text\": \"a\", \"translation\": \"b\", \"x\": 1}, [\"c\"], "
             "{}], \"notes\": \" casual \", \"engine\": \"offline\", \"extra\": [1]}\n```");
    auto l = full(c.engine(), "\u304a\u306f\u3088\u3046", " \u304a\u306f\u3088\u3046\u3001\u30b1\u30f3\uff01 ");
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(l->translation, "good morning");
    EXPECT_EQ(l->reading, "ohay\u014d");
    // Values inside the object are kept as sent, outer spaces included.
    EXPECT_EQ(l->notes, " casual ");
    // The model sent "offline" for this key; the lookup sets the engine itself and ignores that
    // value.
    EXPECT_EQ(l->engine, "llm");
    // Each example becomes a text and translation pair: the extra `x` is dropped, the array
    // `["c"]` is read by position with its missing translation left empty, and `{}` gives two
    // empty strings.
    EXPECT_EQ(Json(l->examples), (Json{{{"text", "a"}, {"translation", "b"}}, {{"text", "c"}, {"translation", ""}},
                                       {{"text", ""}, {"translation", ""}}}));
    const Json sent = c.last();
    EXPECT_EQ(sent["max_tokens"], 900);
    EXPECT_EQ(sent["messages"][0]["content"],
              "You are a friendly language tutor. The learner speaks English and is learning Japanese by reading "
              "manga. They picked an expression out of a speech bubble. Explain it as it is used in that bubble. "
              "Write every explanation and translation in English; write examples, the dictionary form and the "
              "expression itself in Japanese. Answer with one JSON object and nothing else \u2014 no markdown, no "
              "code fences.");
    // Bubble and expression are trimmed before they are quoted; the sentence was passed with a
    // space at both ends. The whole prompt is compared, so any change of wording must be made here
    // too.
    EXPECT_EQ(sent["messages"][1]["content"],
              "Bubble: \"\u304a\u306f\u3088\u3046\u3001\u30b1\u30f3\uff01\"\nExpression: \"\u304a\u306f\u3088\u3046\"\n\n"
              "Reply with this JSON object:\n"
              "{\"translation\": \"the expression translated as used here\", \"lemma\": \"its dictionary form, or "
              "empty if the same\", \"reading\": \"pronunciation guide (romaji, pinyin, IPA\u2026), or empty\", "
              "\"part_of_speech\": \"noun, verb, idiom\u2026\", \"definition\": \"what it means in this bubble, one "
              "or two sentences\", \"sentence_translation\": \"the whole bubble translated\", \"examples\": "
              "[{\"text\": \"a short everyday example using it\", \"translation\": \"its translation\"}, \u2026 three "
              "in all], \"notes\": \"register, slang, grammar or a common mistake \u2014 or empty\"}");
}

// An answer that cannot be read as the expected object is no error: the lookup succeeds and the
// learner sees the model's words as the definition.
TEST(LearnLookup, FullPathUnreadableAnswersBecomeTheDefinition) {
    Chat c;
    // In turn: a stray later brace, a null where a string belongs, a repeated key, an object in
    // place of the examples array, an example with three items, an example that is a number, a
    // number for notes, braces in the wrong order, and no braces. One bad field rejects the whole
    // object, so the valid `translation` in the first case is not kept either.
    for (const std::string answer : {"{\"translation\": \"x\"} and a } more", "{\"lemma\": null}",
                                     "{\"translation\": \"a\", \"translation\": \"b\"}", "{\"examples\": {}}",
                                     "{\"examples\": [[\"a\", \"b\", \"c\"]]}", "{\"examples\": [3]}",
                                     "{\"notes\": 1}", "no object } here {", "plain words"}) {
        c.answer("  " + answer + "\n");
        auto l = full(c.engine(), "x", "x y");
        ASSERT_TRUE(l) << answer;
        // The padding added around the answer is gone, so the fallback text is trimmed.
        EXPECT_EQ(l->definition, answer);
        EXPECT_EQ(l->translation, "") << answer;
        EXPECT_EQ(l->engine, "llm");
    }
}

TEST(LearnLookup, FullPathSentenceTranslation) {
    Chat c;
    c.answer("{\"translation\": \"hello\"}");
    // Text and sentence are compared after trimming. Being equal, they share one translation when
    // the model left the sentence's out.
    EXPECT_EQ(full(c.engine(), " yo ", "yo")->sentence_translation, "hello");
    // The sentence says more than the expression, so the expression's translation must not stand
    // in for it.
    EXPECT_EQ(full(c.engine(), "yo", "yo there")->sentence_translation, "");
    // A blank sentence is treated like one equal to the text.
    EXPECT_EQ(full(c.engine(), "yo", "  ")->sentence_translation, "hello");
    c.fake.on("POST", FakeOpenAi::CHAT, kavrel::test::ScriptedReply::json({{"error", {{"message", "boom"}}}}, 500));
    auto failed = full(c.engine(), "yo", "yo");
    ASSERT_FALSE(failed);
    // An HTTP failure is reported as an error with its status, unlike an unreadable answer, which
    // becomes a definition.
    EXPECT_TRUE(failed.error().starts_with("llmError: 500")) << failed.error();
}

TEST(LearnLookup, OfflinePath) {
    install_leg();
    // Expected values come from the same run translator that the page translation offers, so the
    // test does not depend on what the small test leg happens to produce.
    auto by_runs = [](std::vector<std::string> texts) {
        return translate::translate_runs(texts, "en", {}, translate::translate_with("en", "es")).value();
    };
    auto same = lookup("Good night", "Good night", "en", "es", "English", "Spanish", std::nullopt, true, false);
    ASSERT_TRUE(same) << same.error();
    const auto one = by_runs({"Good night"});
    EXPECT_EQ(same->translation, one[0]);
    EXPECT_EQ(same->sentence_translation, one[0]);
    EXPECT_EQ(same->engine, "offline");
    // Without this, a leg that returned its input unchanged would satisfy the comparisons above.
    EXPECT_NE(same->translation, "Good night");

    // The engine has an empty model name, so it is passed over and the offline path is taken.
    auto two = lookup("night", "Good night. Sleep well.", "en", "es", "English", "Spanish",
                      llm::Engine{"http://127.0.0.1:1", ""}, true, false);
    ASSERT_TRUE(two) << two.error();
    // Expression and sentence are separate runs of one call, in that order, so each result matches
    // its own field.
    const auto both = by_runs({"night", "Good night. Sleep well."});
    EXPECT_EQ(two->translation, both[0]);
    EXPECT_EQ(two->sentence_translation, both[1]);

    // Text of punctuation alone comes back as it is.
    EXPECT_EQ(lookup("?!", "?!", "en", "es", "English", "Spanish", std::nullopt, true, false)->translation, "?!");
    // The leg for `en` to `es` is there, but none exists for `en` to `xx`; the error is about the
    // missing pair, not "unavailable".
    EXPECT_EQ(lookup("hi", "hi", "en", "xx", "English", "X", std::nullopt, true, false).error(),
              offline_mt::NOT_INSTALLED);
}

TEST(LearnLookupCommand, ArgumentsThroughTheTestHost) {
    FakeOpenAi fake;
    fake.on("POST", FakeOpenAi::CHAT, FakeOpenAi::chat_answer("Hola"));
    kavrel::test::TesthostProcess host;
    // `offline` is left out on purpose: the first call succeeds without it, so the key may be
    // absent.
    const Json base = {{"text", "hello"},        {"sentence", "hello"},       {"source", "en"},
                       {"target", "es"},         {"sourceName", "English"},   {"targetName", "Spanish"},
                       {"llm", {{"url", fake.base_url()}, {"model", "m"}}}, {"brief", true}};
    auto a = host.call("learn_lookup", base.dump());
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(Json::parse(a.body).at("translation"), "Hola");
    // The required arguments. Each round removes one from a fresh copy, so the error can be blamed
    // on that key alone.
    for (const char* key : {"text", "sentence", "source", "target", "sourceName", "targetName"}) {
        Json missing = base;
        missing.erase(key);
        EXPECT_NE(host.call("learn_lookup", missing.dump()).body.find(fmt::format("invalid args `{}`", key)),
                  std::string::npos)
            << key;
    }
    // An optional argument may be absent or null, but a value of the wrong type is still refused.
    Json mistyped = base;
    mistyped["brief"] = "yes";
    EXPECT_NE(host.call("learn_lookup", mistyped.dump()).body.find("invalid args `brief`"), std::string::npos);
    // Null optionals: no engine, offline allowed, full mode; no leg is installed in this host.
    Json nulls = base;
    nulls["llm"] = nullptr;
    nulls["offline"] = nullptr;
    nulls["brief"] = nullptr;
    // Getting this far shows that a null `offline` allows the offline path; with `false` the next
    // call ends in "unavailable" instead.
    EXPECT_EQ(host.call("learn_lookup", nulls.dump()).body, offline_mt::NOT_INSTALLED);
    nulls["offline"] = false;
    EXPECT_EQ(host.call("learn_lookup", nulls.dump()).body, "unavailable");
    // Just the first, complete call reached the chat server; the calls with bad arguments were
    // refused before any request went out.
    EXPECT_EQ(fake.requests_to(FakeOpenAi::CHAT).size(), 1u);
}

}  // namespace
}  // namespace kavrel::learn
