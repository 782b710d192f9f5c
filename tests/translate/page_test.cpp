// The page pipeline: its keys, the in-flight gate, the model and offline paths, the history's
// reuse and store, the platform translator's stubs and the argument rules of the commands.
#include <gtest/gtest.h>

#include <thread>

#include "history/history.h"
#include "leg_fixture.h"
#include "offline_mt/offline_mt.h"
#include "lib/dispatcher.h"
#include "lib/runtime.h"
#include "ocr/ocr.h"
#include "support/dispatch.h"
#include "support/fake_openai.h"
#include "support/testhost_process.h"
#include "translate/page.h"
#include "translate/page_fixture.h"

namespace kavrel::translate {
namespace {

using kavrel::test::FakeOpenAi;
using kavrel::test::SeriesFixture;
using kavrel::test::TesthostProcess;

// Checks how a page translation request is keyed, shared, answered and stored. The key tests call
// the key functions directly, and the in-process pipeline tests install a counting recogniser to
// see how often recognition runs. The host tests send commands to a separate process, and two of
// them go through HostPipeline, which ties the generated pages, a recogniser file and a fake chat
// server together. There the number of chat requests tells a model answer from one given by the
// cache or the history, so the steps inside a test depend on their order.
TEST(PageKeys, GlossaryHash) {
    struct C {
        std::vector<GlossaryTerm> glossary;
        const char* hash;
    };
    // An empty glossary has a hash of its own, so that segment of the key is filled even when
    // there are no terms.
    for (const C& c : std::vector<C>{{{}, "bd60acb658c79e45"},
                                     {{{"Ann", "Anne"}}, "65dc127266a50351"},
                                     {{{"Ann", "Anne"}, {"Ann Lee", "Anne Li"}}, "f30c1be6caa37087"}})
        EXPECT_EQ(glossary_hash(c.glossary), c.hash);
}

TEST(PageKeys, WhatChangesTheKey) {
    const llm::Engine engine{"http://127.0.0.1:1", "m"};
    auto key = [&](std::uint64_t epoch, bool rtl, std::vector<GlossaryTerm> g, std::optional<llm::Engine> e,
                   bool offline) { return page_key("/s", 1, 2, epoch, rtl, "en", "es", g, e, offline); };
    const std::string base = key(7, false, {}, std::nullopt, true);
    EXPECT_EQ(base, "/s|1|2|7|false|en>es|bd60acb658c79e45|offline");
    // A model engine wins over the offline flag: with both given, the last segment is model@url.
    // With neither, as in the next check, the segment is empty.
    EXPECT_EQ(key(7, true, {}, engine, true), "/s|1|2|7|true|en>es|bd60acb658c79e45|m@http://127.0.0.1:1");
    EXPECT_EQ(key(7, false, {}, std::nullopt, false), "/s|1|2|7|false|en>es|bd60acb658c79e45|");
    // Each variant differs from base in exactly one argument, so a key that ignored that argument
    // would equal base. The glossary variant has an empty replacement, which shows that such a
    // term still counts.
    const std::vector<std::string> others = {key(8, false, {}, std::nullopt, true), key(7, true, {}, std::nullopt, true),
                                             key(7, false, {{"Ann", ""}}, std::nullopt, true),
                                             key(7, false, {}, engine, true), key(7, false, {}, std::nullopt, false)};
    for (const auto& k : others) EXPECT_NE(k, base);
    EXPECT_EQ(engine_kind(engine, false), "llm");
    EXPECT_EQ(engine_kind(std::nullopt, true), "offline");
    EXPECT_EQ(engine_kind(std::nullopt, false), "apple");
}

// Initialises the history on the first call and hands back the same path afterwards. In-process
// tests call it for that effect before they run the pipeline, since a second init per process is
// avoided by the static.
const std::filesystem::path& history_root() {
    static const std::filesystem::path root = [] {
        static kavrel::test::TempDir* t = new kavrel::test::TempDir();  // outlives every test
        history::init(t->path());
        return t->path();
    }();
    return root;
}

// Counts just the chat requests whose body holds the page prompt, so a chat call made for another
// purpose would not disturb the expected numbers.
std::size_t page_requests(const FakeOpenAi& fake) {
    std::size_t n = 0;
    for (const auto& r : fake.requests_to(FakeOpenAi::CHAT))
        if (r.body.find("You translate manga") != std::string::npos) ++n;
    return n;
}

TEST(PagePipeline, SimultaneousRequestsShareOneTranslation) {
    history_root();
    SeriesFixture f;
    std::atomic<int> calls{0};
    auto counted = f.recognizer(calls);
    // The recogniser is installed globally and holds references to locals of this test, so it has
    // to be cleared before the test returns.
    ocr::set_recognizer([&](const ocr::PageInput& page) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // long enough for the second to arrive
        return counted(page);
    });
    FakeOpenAi fake;
    fake.on("POST", FakeOpenAi::CHAT, FakeOpenAi::chat_answer("1. Hola\n2. \u00bfD\u00f3nde est\u00e1 Ann?"));
    // Chapter, page and direction keep their defaults. The two balloons in the answer show that
    // this means the first page of the first chapter.
    PageRequest r;
    r.path = f.series.string();
    r.target = "es";
    r.llm = llm::Engine{fake.base_url(), "m"};
    // Each thread writes to its own result and both are joined before any read, so the results
    // need no lock.
    Result<std::vector<TranslatedBubble>> a, b;
    std::thread one([&] { a = translate_page_impl(r); });
    std::thread two([&] { b = translate_page_impl(r); });
    one.join();
    two.join();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(Json(*a), Json(*b));
    EXPECT_EQ(a->at(1).text, "\u00bfD\u00f3nde est\u00e1 Ann?");
    EXPECT_EQ(a->at(1).original, "Where is Ann?");
    // Two answers from one recognition and one page prompt: the second caller took over the work
    // of the first. Without the gate both counts could reach two, because the delay keeps the
    // first call busy while the second starts.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(page_requests(fake), 1u);
    // The key must leave the in-flight set once the calls are done.
    EXPECT_TRUE(IN_FLIGHT().keys.empty());
    ocr::set_recognizer({});
}

TEST(PagePipeline, ArgumentsAreReadBeforeAnyWork) {
    history_root();
    SeriesFixture f;
    std::atomic<int> calls{0};
    ocr::set_recognizer(f.recognizer(calls));
    CommandTable table;
    register_page_commands(table);
    Dispatcher d(table, Runtime::instance());
    // Parsed from text, as calls arrive (an integer literal here would be a signed JSON number).
    const Json base = {{"path", f.series.string()}, {"chapterIndex", 0u}, {"pageIndex", 1u}, {"rtl", false},
                       {"target", "es"}};
    struct C {
        const char* key;
        Json value;  // null with `erase`: the key left out
        bool erase;
    };
    // One argument is spoiled at a time over a valid base. A required target fails both when
    // absent and when null, and the number 1 is no boolean for force. The glossary term lacks
    // `from` and the engine lacks `model`, so nested fields are checked as well.
    for (const C& c : std::vector<C>{{"target", nullptr, true},
                                     {"target", nullptr, false},
                                     {"offline", "yes", false},
                                     {"force", 1, false},
                                     {"sourceName", 3, false},
                                     {"glossary", Json{{{"to", "x"}}}, false},
                                     {"llm", Json{{"url", "x"}}, false}}) {
        Json args = base;
        if (c.erase) args.erase(c.key);
        else args[c.key] = c.value;
        auto out = kavrel::test::call_json(d, "translate_page", args);
        ASSERT_FALSE(out) << c.key;
        EXPECT_NE(out.error().find(fmt::format("invalid args `{}`", c.key)), std::string::npos) << out.error();
    }
    // Not one of the rejected calls reached the recogniser, although path, chapter and page were
    // valid in all of them.
    EXPECT_EQ(calls, 0);
    // Null optionals take their defaults: a page without text through the offline translator.
    Json nulls = base;
    for (const char* k : {"source", "glossary", "llm", "offline", "sourceName", "targetName", "force"}) nulls[k] = nullptr;
    auto out = kavrel::test::call_json(d, "translate_page", nulls);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(kavrel::test::json_of(out), Json::array());
    EXPECT_EQ(calls, 1);

    // Source may be left out of these two commands, while a missing target is an error that names
    // the argument.
    for (const char* name : {"translation_status", "translation_prepare"}) {
        EXPECT_EQ(kavrel::test::json_of(kavrel::test::call_json(d, name, {{"source", "ja"}, {"target", "fr"}})),
                  "unavailable");
        EXPECT_EQ(kavrel::test::json_of(kavrel::test::call_json(d, name, {{"target", "fr"}})), "unavailable");
        auto missing = kavrel::test::call_json(d, name, {{"source", "ja"}});
        ASSERT_FALSE(missing);
        EXPECT_NE(missing.error().find("invalid args `target`"), std::string::npos);
    }
    // An unknown source code gives an empty list and no error, the same answer as a call without a
    // source.
    EXPECT_EQ(kavrel::test::json_of(kavrel::test::call_json(d, "translation_languages", {{"source", "xx"}})),
              Json::array());
    EXPECT_EQ(kavrel::test::json_of(kavrel::test::call_json(d, "translation_languages", Json::object())),
              Json::array());
    ocr::set_recognizer({});
}

// The test host with the recogniser file of the fixture and a fake chat server.
struct HostPipeline {
    // Member order matters here. The host's start argument comes from f, so f must be built first,
    // and destruction runs in reverse, which ends the host before the fake server and the page
    // files go away.
    SeriesFixture f;
    FakeOpenAi fake;
    TesthostProcess host{{"--test-recognizer", f.recognizer_file().string()}};

    Json args(std::uint64_t page = 0) const {
        return {{"path", f.series.string()}, {"chapterIndex", 0}, {"pageIndex", page}, {"rtl", false},
                {"target", "es"}};
    }
    // Takes the arguments by value, so the caller's JSON stays without an engine and can be used
    // again.
    Json with_llm(Json a, const std::string& model = "m") const {
        a["llm"] = {{"url", fake.base_url()}, {"model", model}};
        return a;
    }
    // Returns a null value after a failed status, because a fatal assertion cannot be used in a
    // function that returns something. The caller's own comparison then fails too.
    Json ok(const std::string& command, const Json& a) const {
        auto r = host.call(command, a.dump());
        EXPECT_EQ(r.status, 200) << command << ": " << r.body;
        return r.status == 200 ? Json::parse(r.body) : Json();
    }
    // Gives the raw body, since error messages arrive as plain text and not as JSON.
    std::string failure(const std::string& command, const Json& a) const {
        auto r = host.call(command, a.dump());
        EXPECT_NE(r.status, 200) << command << ": " << r.body;
        return r.body;
    }
    std::vector<std::string> texts(const Json& bubbles) const {
        std::vector<std::string> out;
        for (const auto& b : bubbles) out.push_back(b.at("text"));
        return out;
    }
    // Flattens the chapters of the detail answer into one list of pages and copies the chapter key
    // into each page, so a test can check both with a single index.
    Json saved_pages() const {
        Json detail = ok("translation_history_detail", {{"series", f.series.string()}});
        Json pages = Json::array();
        for (const auto& c : detail)
            for (const auto& p : c.at("pages")) {
                Json q = p;
                q["chapter"] = c.at("chapter");
                pages.push_back(q);
            }
        return pages;
    }
};

TEST(PagePipelineHost, ModelPathCacheHistoryAndForce) {
    HostPipeline h;
    h.fake.on("POST", FakeOpenAi::CHAT, FakeOpenAi::chat_answer("1. Hola\n2. \u00bfY Ann?"));
    const Json a = h.with_llm(h.args());
    const Json first = h.ok("translate_page", a);
    EXPECT_EQ(h.texts(first), (std::vector<std::string>{"Hola", "\u00bfY Ann?"}));
    ASSERT_EQ(first.size(), 2u);
    // The field names are collected into a list before comparing, so their order is part of the
    // check and not just their presence.
    std::vector<std::string> keys;
    for (const auto& [k, v] : first[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "original", "x", "y", "w", "h", "shape", "dark", "tone",
                                              "line_h", "ink", "paper", "slant", "weight", "caps", "ink_h", "pitch",
                                              "free"}));
    EXPECT_EQ(first[0].at("original"), "Hello there!");
    // The fixture sets no shape on its recogniser boxes, so a shape here was added by the
    // pipeline.
    EXPECT_FALSE(first[0].at("shape").is_null()) << first[0].dump();
    // The prompt names: English for any source without a name, the target code without one.
    auto sent = h.fake.requests_to(FakeOpenAi::CHAT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find("You translate manga from English into es."), std::string::npos);

    // Names of the languages are not part of the key.
    Json renamed = a;
    renamed["sourceName"] = "Japanese";
    renamed["targetName"] = "Spanish";
    EXPECT_EQ(h.ok("translate_page", renamed), first);
    // Still one request: the renamed call got the first answer back, although its prompt would
    // have been worded differently.
    EXPECT_EQ(page_requests(h.fake), 1u);

    const Json saved = h.saved_pages();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].at("chapter"), "Chapter 1");
    EXPECT_EQ(saved[0].at("engine"), "llm");
    EXPECT_EQ(saved[0].at("texts"), (Json{"Hello there!", "Where is Ann?"}));
    EXPECT_EQ(saved[0].at("out"), (Json{"Hola", "\u00bfY Ann?"}));

    // A reader's edit drops the cached page; the saved page answers with the edit and is not stored again.
    h.ok("edit_saved_translation", {{"series", h.f.series.string()}, {"chapter", "Chapter 1"}, {"page", 0},
                                    {"target", "es"}, {"engine", "llm"}, {"index", 0}, {"text", "\u00a1Hola!"}});
    // Taken after the edit and before the next translation, so that the later comparison shows
    // whether answering from the saved page wrote anything.
    const Json edited = h.saved_pages();
    EXPECT_EQ(h.texts(h.ok("translate_page", a)), (std::vector<std::string>{"\u00a1Hola!", "\u00bfY Ann?"}));
    EXPECT_EQ(page_requests(h.fake), 1u);
    EXPECT_EQ(h.saved_pages(), edited);

    // force: the engine again; the answer is the engine's, the saved copy keeps the edit.
    h.fake.on("POST", FakeOpenAi::CHAT, FakeOpenAi::chat_answer("1. Buenas\n2. \u00bfY Anne?"));
    Json forced = a;
    forced["force"] = true;
    EXPECT_EQ(h.texts(h.ok("translate_page", forced)), (std::vector<std::string>{"Buenas", "\u00bfY Anne?"}));
    EXPECT_EQ(page_requests(h.fake), 2u);
    const Json after = h.saved_pages();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].at("out"), (Json{"\u00a1Hola!", "\u00bfY Anne?"}));
    EXPECT_EQ(after[0].at("machine"), (Json{"Buenas", "\u00bfY Anne?"}));
    // ...and the cache holds the fresh answer.
    EXPECT_EQ(h.texts(h.ok("translate_page", a)), (std::vector<std::string>{"Buenas", "\u00bfY Anne?"}));
    // The cache and the history now differ on bubble 0, and the cache answers first, so the text
    // is the engine's and no request is added.
    EXPECT_EQ(page_requests(h.fake), 2u);

    // Glossary, engine and direction are keys of their own.
    Json glossary = a;
    // A term without `to` is accepted. It differs from the terms of the saved page, so the history
    // cannot answer and the model is asked a third time.
    glossary["glossary"] = Json::array({Json{{"from", "Ann"}}});
    h.ok("translate_page", glossary);
    EXPECT_EQ(page_requests(h.fake), 3u);
    // This run has no glossary again, so the page it saves carries the same empty terms as the
    // right-to-left request below.
    h.ok("translate_page", h.with_llm(h.args(), "m2"));
    EXPECT_EQ(page_requests(h.fake), 4u);
    // The other direction is another page key, but its texts and terms match the saved page (which
    // carried the reader's edit along): answered from the history.
    Json rtl = a;
    // This request names model "m" while the last saved run used "m2". It is still answered from
    // the history, so the saved page is not bound to the model name.
    rtl["rtl"] = true;
    EXPECT_EQ(h.texts(h.ok("translate_page", rtl)), (std::vector<std::string>{"\u00a1Hola!", "\u00bfY Anne?"}));
    EXPECT_EQ(page_requests(h.fake), 4u);

    // A chapter archive's key is its file name.
    Json packed = a;
    // The archive holds the same page bytes, so the recogniser finds its boxes by digest. Its
    // series path is new, however, so neither the cached page nor the reader's edit applies and
    // the answer is the engine's.
    packed["path"] = h.f.packed.string();
    EXPECT_EQ(h.texts(h.ok("translate_page", packed)), (std::vector<std::string>{"Buenas", "\u00bfY Anne?"}));
    const Json packed_detail = h.ok("translation_history_detail", {{"series", h.f.packed.string()}});
    ASSERT_EQ(packed_detail.size(), 1u);
    EXPECT_EQ(packed_detail[0].at("chapter"), "Chapter 1.cbz");

    // The model's failure is the call's.
    h.fake.on("POST", FakeOpenAi::CHAT, kavrel::test::ScriptedReply::json({{"error", {{"message", "boom"}}}}, 500));
    // Moves the forced request to the second chapter, which has not been translated yet and has a
    // single page, so page index 0 stays valid.
    forced["chapterIndex"] = 1;
    const std::string failed = h.failure("translate_page", forced);
    EXPECT_TRUE(failed.starts_with("llmError: 500")) << failed;
}

TEST(PagePipelineHost, PagesWithoutTextAndTheOfflinePath) {
    HostPipeline h;
    // No leg is installed at this point. The page has no text, so the call succeeds without a
    // working translator.
    EXPECT_EQ(h.ok("translate_page", h.args(1)), Json::array());
    Json apple = h.args(1);
    // With offline off and no model given, the engine kind is "apple", and an empty page succeeds
    // there as well.
    apple["offline"] = false;
    EXPECT_EQ(h.ok("translate_page", apple), Json::array());
    std::vector<std::string> engines;
    // The same page is saved once per engine kind, both times with empty lists. The kinds are
    // sorted below so that the check does not depend on the order in which the history lists them.
    for (const auto& p : h.saved_pages()) {
        EXPECT_EQ(p.at("texts"), Json::array());
        EXPECT_EQ(p.at("out"), Json::array());
        engines.push_back(p.at("engine"));
    }
    std::sort(engines.begin(), engines.end());
    EXPECT_EQ(engines, (std::vector<std::string>{"apple", "offline"}));

    Json talk = h.args(0);
    talk["offline"] = false;
    // Once there is text the translator is really needed, and each path reports its own error: the
    // platform one first, then the offline one for its missing leg.
    EXPECT_EQ(h.failure("translate_page", talk), "unavailable");
    EXPECT_EQ(h.failure("translate_page", h.args(0)), offline_mt::NOT_INSTALLED);

    // With a leg for the pair the built-in translator answers every bubble.
    offline_mt::test::write_leg(h.host.home().path() / "data/com.kavrel.desktop/offline-mt/en-es",
                                offline_mt::test::LegShape{.winner = 5});
    // The very request that just failed now succeeds in the same running host, so the failure was
    // not remembered and a new leg needs no restart.
    const Json out = h.ok("translate_page", h.args(0));
    ASSERT_EQ(out.size(), 2u);
    // Only the difference from the original is checked, because the words a generated leg produces
    // have no meaning.
    for (const auto& b : out) {
        EXPECT_NE(b.at("text"), "");
        EXPECT_NE(b.at("text"), b.at("original"));
    }
    // Starts false so that a missing entry fails the test. The loop has to pick by page and
    // engine, since the list also holds the two entries of the empty page.
    bool stored = false;
    for (const auto& p : h.saved_pages())
        if (p.at("page") == 0 && p.at("engine") == "offline") stored = p.at("out") == Json{out[0]["text"], out[1]["text"]};
    EXPECT_TRUE(stored);
}

TEST(PagePipelineHost, WithoutTheTestRecogniser) {
    SeriesFixture f;
    TesthostProcess host;
    const Json a = {{"path", f.series.string()}, {"chapterIndex", 0}, {"pageIndex", 0}, {"rtl", false},
                    {"target", "es"}};
    EXPECT_EQ(host.call("translate_page", a.dump()).body, ocr::NO_RECOGNISER);
    // There is still no recogniser, yet the error is about the chapter: the chapter is looked up
    // before recognition is tried.
    Json missing = a;
    missing["chapterIndex"] = 9;
    EXPECT_EQ(host.call("translate_page", missing.dump()).body, "chapter not found");
    const Json pair = {{"source", "ja"}, {"target", "en"}};
    // A successful body is JSON, so the string comes with its quotes, unlike the plain error texts
    // above.
    EXPECT_EQ(host.call("translation_status", pair.dump()).body, "\"unavailable\"");
    EXPECT_EQ(host.call("translation_prepare", pair.dump()).body, "\"unavailable\"");
    EXPECT_EQ(host.call("translation_languages", "{}").body, "[]");
}

}  // namespace
}  // namespace kavrel::translate
