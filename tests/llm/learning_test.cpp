// Series notes learning: the chapters chosen, the prompt as sent, the reading of the answer, the
// merge into the notes, the command through the test host, and the background start.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "context_fixture.h"
#include "lib/fnv1a64.h"
#include "llm/learning.h"
#include "llm/page_translator.h"
#include "support/eventually.h"
#include "support/fake_openai.h"
#include "support/testhost_process.h"

namespace kavrel::llm {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeOpenAi;

// Stores a series' notes as the starting state of a test. The FILES() lock ends when this returns,
// so the learner or translator called next can take it. A failed ASSERT_TRUE ends just this
// helper; the calling test runs on.
void put(std::string_view series, const SeriesContext& c) {
    test_support::data_dir();
    std::lock_guard lock(FILES());
    ASSERT_TRUE(write(series, c));
}

// A page of `chapter` holding `lines` line pairs.
PageMemory page_of(std::uint64_t chapter, std::uint64_t page, int lines) {
    PageMemory m{chapter, page, {}};
    // The texts carry the page and line number but not the chapter: page_of(4, 1, 4) starts with
    // "o1-0" and "t1-0". Pages with the same number in two chapters therefore hold equal texts.
    for (int i = 0; i < lines; ++i) m.lines.emplace_back(fmt::format("o{}-{}", page, i), fmt::format("t{}-{}", page, i));
    return m;
}

// The second argument is an exclusive upper bound on the chapter. With 3, chapter 3 is out and 2
// is already learned, which leaves 1. Without a bound, 1 and 3 come back sorted, with the repeated
// 3 listed once. Nothing lies below 0.
TEST(Learning, Unlearned) {
    SeriesContext c;
    for (std::uint64_t ch : {3, 1, 3, 2}) c.memory.push_back(page_of(ch, 0, 1));
    c.learned = {2};
    EXPECT_EQ(unlearned(c, 3), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(unlearned(c, std::nullopt), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(unlearned(c, 0), (std::vector<std::uint64_t>{}));
}

// Other tests compare requests with LEARN_PROMPT itself, so they would follow an edit of its
// wording unnoticed. This length, in bytes, has to be changed along with the text.
TEST(Learning, PromptIs797Bytes) { EXPECT_EQ(LEARN_PROMPT.size(), 797u); }

// Headings are recognised in any letter case, with or without asterisks and a colon, and lines
// before the first heading are dropped.
TEST(Learning, ParseAnswer) {
    Learned l = parse_learned("intro ignored\n**Summary:**\nAki moves.\n* She is new.\nnone\n"
                              "characters\n- Aki | FEMALE | shy girl | extra\n• Ben | unknown\nNONE\n- | male | nameless\n"
                              "**TERMS**\n- Senpai | senior | title\n- lonely\n-  Dojo|training hall\r\n"
                              "SUMMARY: Replaced.\nmore");
    // The second SUMMARY heading starts the summary afresh, so "Aki moves." is gone. Text on the
    // heading line counts, and the following line is joined to it with a space.
    EXPECT_EQ(l.summary, "Replaced. more");
    // The gender is lowercased and "unknown" becomes empty. A fourth field, a "NONE" line and an
    // entry with an empty name are dropped.
    EXPECT_EQ(l.characters, (std::vector<Character>{{"Aki", "female", "shy girl"}, {"Ben", "", ""}}));
    // "lonely" has no translation and is left out. Dojo shows that spaces around the bar are
    // optional and that the carriage return is trimmed.
    EXPECT_EQ(l.terms, (std::vector<Suggestion>{{"Senpai", "senior", "title"}, {"Dojo", "training hall", ""}}));
    Learned s = parse_learned("SUMMARY\nOne.\n- Two.");
    EXPECT_EQ(s.summary, "One. - Two.") << "summary lines keep their bullets";
}

// Merging fills gaps and leaves what the notes already say, except for the summary, which a
// non-blank new one replaces.
TEST(Learning, Apply) {
    SeriesContext c;
    c.summary = "old";
    c.characters = {{"AKI", "", " "}, {"Ben", "male", "tall"}};
    c.resolved = {"onee"};
    Learned l{"  new story ",
              {{"aki", "female", "shy"}, {"Ben", "female", "short"}, {"Cy", "", "kid"}, {"cy", "male", "x"}},
              {{"ONEE", "sis", ""}, {"Dojo", "hall", ""}, {"Ben", "ben", ""}, {"Bar", "bar", ""}, {"Senpai", "s", ""},
               {"senpai", "t", ""}}};
    apply_learned(c, l, 4, {{"DOJO", "x"}});
    EXPECT_EQ(c.summary, "new story");
    // Names match regardless of case and keep the stored spelling. AKI had an empty gender and a
    // blank note, so both are filled; Ben had both, so neither changes. Cy is added first, then
    // the entry "cy" supplies the missing gender while "kid" stays.
    EXPECT_EQ(c.characters, (std::vector<Character>{{"AKI", "female", "shy"}, {"Ben", "male", "tall"}, {"Cy", "male", "kid"}}));
    // ONEE is dropped as already resolved, Dojo as a glossary term, Ben as a character's name and
    // the second senpai as a repeat. Bar, which also differs from its translation just by case, is
    // kept.
    EXPECT_EQ(c.suggestions, (std::vector<Suggestion>{{"Bar", "bar", ""}, {"Senpai", "s", ""}}));
    EXPECT_EQ(c.learned, (std::vector<std::uint64_t>{4}));
    // A blank summary keeps the old one, and marking chapter 4 again adds no second entry.
    apply_learned(c, Learned{" ", {}, {}}, 4, {});
    EXPECT_EQ(c.summary, "new story");
    EXPECT_EQ(c.learned, (std::vector<std::uint64_t>{4}));

    SeriesContext full;
    // With forty suggestions the list grows no further, yet the summary, the characters and the
    // learned mark from the same answer are still applied.
    for (int i = 0; i < 40; ++i) full.suggestions.push_back({fmt::format("t{}", i), "x", ""});
    apply_learned(full, Learned{"s", {{"Aki", "", ""}}, {{"new", "n", ""}}}, 1, {});
    EXPECT_EQ(full.suggestions.size(), 40u);
    EXPECT_EQ(full.summary, "s");
    EXPECT_EQ(full.characters.size(), 1u);
    EXPECT_EQ(full.learned, (std::vector<std::uint64_t>{1}));
}

TEST(Learning, CommandThroughTheHost) {
    kavrel::test::TesthostProcess host;
    FakeOpenAi fake;
    fake.on("POST", FakeOpenAi::CHAT,
            FakeOpenAi::chat_answer("SUMMARY:\nA story.\nCHARACTERS:\n- Aki | female | shy\nTERMS:\nnone"));
    const std::string series = "/lib/Short.cbz";
    // The host is a separate process with its own data folder, so the notes are written straight
    // to the file it will read, named by the hash of the series path.
    const auto file =
        host.home().path() / "data/com.kavrel.desktop/translate-context" / (fnv1a64_hex(series) + ".json");
    SeriesContext c;
    c.notes = "Keep it light.";
    // The pages are stored in reverse to show that the prompt puts page 0 before page 1.
    c.memory = {page_of(4, 1, 4), page_of(4, 0, 3)};
    test::write_file(file, *dump_context(c));
    const Engine engine{fake.base_url(), "m"};
    Json args{{"series", series}, {"llm", {{"url", engine.url}, {"model", engine.model}}}, {"glossary", Json::array({Json::array({"o0", "x"})})}};

    auto a = host.call("learn_translation_context", args.dump());
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, "1") << "seven lines are learned on command";
    auto sent = fake.requests_to(FakeOpenAi::CHAT);
    ASSERT_EQ(sent.size(), 1u);
    // Stored chapter numbers start at 0, so chapter 4 is shown as "Chapter 5". The series name is
    // the file name without its extension.
    const std::string user = "Series: Short\n"
                             "\nThe reader's instructions for this series:\nKeep it light.\n"
                             "\nChapter 5 (original \u2192 translation):\n"
                             "o0-0 \u2192 t0-0\no0-1 \u2192 t0-1\no0-2 \u2192 t0-2\n"
                             "o1-0 \u2192 t1-0\no1-1 \u2192 t1-1\no1-2 \u2192 t1-2\no1-3 \u2192 t1-3\n";
    EXPECT_EQ(sent[0].body, chat_body(engine, LEARN_PROMPT, user, 1200));
    EXPECT_EQ(learn_user_text(c, series, 4, {{"o0", "x"}}), user) << "no glossary block without page texts";
    auto stored = parse_context(test::read_file(file));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->summary, "A story.");
    EXPECT_EQ(stored->learned, (std::vector<std::uint64_t>{4}));

    // The chapter is now marked as learned, so a second call answers 0 without asking the chat
    // server.
    fake.clear_requests();
    a = host.call("learn_translation_context", args.dump());
    EXPECT_EQ(a.body, "0");
    EXPECT_TRUE(fake.requests().empty());

    EXPECT_NE(host.call("learn_translation_context", Json{{"series", series}}.dump()).status, 200) << "llm is required";
    // A glossary of the wrong shape fails the call, and the error has to name that argument.
    auto bad = host.call("learn_translation_context",
                         Json{{"series", series}, {"llm", args["llm"]}, {"glossary", {{{"to", "x"}}}}}.dump());
    EXPECT_NE(bad.status, 200);
    EXPECT_NE(bad.body.find("glossary"), std::string::npos) << bad.body;
}

TEST(Learning, ChatFailureKeepsEarlierChapters) {
    FakeOpenAi fake;
    int calls = 0;
    fake.on("POST", FakeOpenAi::CHAT, [&](const test::RecordedRequest&) {
        // Chapters are learned in ascending order although chapter 1 is stored first, so the good
        // answer goes to chapter 0 and the 503 to chapter 1.
        if (++calls == 1) return FakeOpenAi::chat_answer("SUMMARY: one");
        return test::ScriptedReply::json(Json{{"error", {{"message", "busy"}}}}, 503);
    });
    const std::string series = "/lib/Two chapters";
    SeriesContext c;
    c.memory = {page_of(1, 0, 1), page_of(0, 0, 1)};
    put(series, c);
    auto r = learn(Engine{fake.base_url(), "m"}, series, std::nullopt, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("llmError: 503", 0), 0u) << r.error();
    // Chapter 0 is on disk although learn returned an error: each chapter is saved before the next
    // is requested.
    EXPECT_EQ(load(series).learned, (std::vector<std::uint64_t>{0}));
}

TEST(Learning, BackgroundStart) {
    FakeOpenAi fake;
    const Engine engine{fake.base_url(), "m"};
    const std::string series = "/lib/Background";
    auto learning_requests = [&] {
        int n = 0;
        // Page translations go to the same chat path, so learning requests are told apart by a
        // phrase from their prompt. Rewording that phrase in the prompt breaks this count.
        for (const auto& r : fake.requests_to(FakeOpenAi::CHAT)) n += r.body.find("translation notes") != std::string::npos;
        return n;
    };
    // One answer serves both kinds of request: the translator reads the line numbered 1, while the
    // learner skips it and starts at SUMMARY.
    fake.on("POST", FakeOpenAi::CHAT, FakeOpenAi::chat_answer("1. x\nSUMMARY: learned"));
    SeriesContext c;
    c.memory = {page_of(0, 0, 8)};
    put(series, c);
    ASSERT_TRUE(translate_page(engine, series, 0, 1, {"Hi"}, "English", "French", {}));
    // That nothing happens can't be polled for, so the test allows a fixed time in which a wrong
    // request would show up.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(learning_requests(), 0) << "pages of the same chapter start nothing";

    // The first page of chapter 1 starts the learning of chapter 0. translate_page doesn't wait
    // for it, hence the polling below.
    ASSERT_TRUE(translate_page(engine, series, 1, 0, {"Hi"}, "English", "French", {}));
    EXPECT_TRUE(eventually([&] { return load(series).learned == std::vector<std::uint64_t>{0}; }));
    EXPECT_EQ(learning_requests(), 1);

    // A chapter of seven lines is left alone in the background.
    const std::string small = "/lib/Seven";
    SeriesContext s;
    s.memory = {page_of(0, 0, 7)};
    put(small, s);
    fake.clear_requests();
    // Called directly, since translate_page would send a chat request of its own and the request
    // list must stay empty.
    start_learning(engine, small, 1, {});
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(load(small).learned.empty());
}

TEST(Learning, OneThreadPerSeriesAndNoRelearning) {
    FakeOpenAi fake;
    const Engine engine{fake.base_url(), "m"};
    const std::string series = "/lib/Stalled";
    fake.on_chat_counting(FakeOpenAi::chat_answer("SUMMARY: s"), 600ms);
    SeriesContext c;
    // Eight lines are enough for a background start, one more than the seven that are left alone.
    c.memory = {page_of(0, 0, 8)};
    put(series, c);
    // The second start comes while the first thread's request is still held.
    start_learning(engine, series, 2, {});
    ASSERT_TRUE(eventually([&] { return !fake.requests_to(FakeOpenAi::CHAT).empty(); }));
    start_learning(engine, series, 2, {});
    EXPECT_TRUE(eventually([&] { return !load(series).learned.empty(); }));
    // Longer than the 600 ms hold, so a second run queued behind the first would have sent its
    // request by now.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(fake.requests_to(FakeOpenAi::CHAT).size(), 1u);
    EXPECT_EQ(load(series).learned, (std::vector<std::uint64_t>{0}));

    // A chapter learned by another run while this one waited is skipped, not counted.
    const std::string other = "/lib/Raced";
    SeriesContext r;
    r.memory = {page_of(0, 0, 1), page_of(1, 0, 1)};
    put(other, r);
    fake.on("POST", FakeOpenAi::CHAT, [&](const test::RecordedRequest&) {
        // This handler runs while learn waits for the answer. If learn held FILES() during the
        // request, the two would block each other.
        std::lock_guard lock(FILES());
        SeriesContext now = read(other);
        now.learned.push_back(1);
        (void)write(other, now);
        return FakeOpenAi::chat_answer("SUMMARY: s");
    });
    fake.clear_requests();
    auto n = learn(engine, other, std::nullopt, {});
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(fake.requests_to(FakeOpenAi::CHAT).size(), 1u);
    // Chapter 1, written during the request, comes before 0. The notes are thus read again before
    // the merge; saving a copy from before the request would lose the 1.
    EXPECT_EQ(load(other).learned, (std::vector<std::uint64_t>{1, 0}));
}

}  // namespace
}  // namespace kavrel::llm
