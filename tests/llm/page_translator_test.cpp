// The page translator against the fake chat server: what is sent (compared byte for byte), the
// reading of the numbered answer, and the page remembered in the series notes.
#include <gtest/gtest.h>

#include "context_fixture.h"
#include "lib/fnv1a64.h"
#include "llm/page_translator.h"
#include "support/fake_openai.h"

namespace kavrel::llm {
namespace {

using test::FakeOpenAi;
using test_support::file_of;

// Relies on DATA_DIR_SET having set the folders before the tests run. The lock is released on
// return, before the translator needs the same file.
void put(std::string_view series, const SeriesContext& c) {
    std::lock_guard lock(FILES());
    ASSERT_TRUE(write(series, c));
}

// One line pair per page, its translation being the original with "!" added: "b" gives "b" and
// "b!". That makes each page easy to spot in the prompt.
PageMemory mem(std::uint64_t chapter, std::uint64_t page, std::string line = "x") {
    return PageMemory{chapter, page, {{line, line + "!"}}};
}

// Dots, digits, punctuation and symbols such as the note sign hold no letters. A page made of
// these comes back unchanged, without a request and without a notes file being created.
TEST(PageTranslator, NothingWorthSendingSendsNothing) {
    FakeOpenAi fake;
    const std::string series = "/lib/Quiet";
    std::vector<std::string> texts = {"...", "!? 123", "", "\u2026\u266a"};
    auto got = translate_page(Engine{fake.base_url(), "m"}, series, 0, 0, texts, "Japanese", "English", {});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, texts);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(file_of(series)));
    EXPECT_TRUE(has_letter("\u00e9")) << "non-ASCII letters count";
    EXPECT_TRUE(has_letter("\u65e5"));
}

TEST(PageTranslator, PromptAnswerAndMemory) {
    FakeOpenAi fake;
    const Engine engine{fake.base_url(), "m"};
    const std::string series = "/lib/Bright Days.cbz";
    SeriesContext c;
    c.summary = "Aki meets Ben.";
    c.characters = {{"Aki", "female", "shy"}};
    // Remembered out of order; only the three pages right before (1, 3) are shown.
    c.memory = {mem(1, 5, "after"), mem(0, 2, "c"), mem(0, 0, "a"), mem(1, 0, "d"), mem(0, 1, "b"),
                mem(2, 0, "later")};
    put(series, c);
    // The double space and the line break are there on purpose: the prompt must show both texts on
    // one line with single spaces.
    test::write_file(*history::series_dir(series) / "corrections.json",
                     R"([{"original":"Hello  there","machine":"Hi there","text":"Hey\nyou","at":5}])");

    // The answer is deliberately untidy: an opening line, bold marks around one number, a dash
    // before the other, a colon as delimiter and a carriage return at the end.
    fake.on("POST", FakeOpenAi::CHAT, FakeOpenAi::chat_answer("Sure:\n**1.** Hola amigo\n-2: Adi\u00f3s\r\n"));
    // The "..." bubble isn't sent, so "Bye\nnow" is number 2 in the prompt although it is the
    // third text. Answer 2 must go back to the third place, with "..." kept in between.
    std::vector<std::string> texts = {"Hello  friend", "...", "Bye\nnow"};
    // The term is found in "friend" regardless of case and shown in the glossary's own spelling.
    std::vector<GlossaryTerm> glossary = {{"FRIEND", "amigo"}};
    auto got = translate_page(engine, series, 1, 3, texts, "English", "Spanish", glossary);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (std::vector<std::string>{"** Hola amigo", "...", "Adi\u00f3s"}));

    // The request is compared byte for byte, so an edit of the translator's prompt has to be
    // repeated here. The target language appears in three places, the source language in one.
    const std::string system =
        "You translate manga from English into Spanish. You get the text of the speech bubbles of one page, numbered "
        "in reading order, as read by OCR, plus notes about the series and the previous pages.\n"
        "Rules:\n"
        "- Answer with one line per bubble, \"<number>. <translation>\", in order, and nothing else.\n"
        "- Write natural spoken Spanish, like a good professional translation of a comic: keep each character's voice "
        "and register, and keep it about as short as the original so it fits in the bubble.\n"
        "- One sentence may run over several bubbles: translate it as a whole and give each bubble its own part, in "
        "order.\n"
        "- Use the characters' genders for agreement, and follow the glossary exactly. Keep names as they are unless "
        "the glossary says otherwise.\n"
        "- The OCR may have small mistakes (a wrong letter, a lost word): translate what was meant.\n"
        "- Sound effects and interjections: use the usual Spanish equivalent, or keep them.\n"
        "- The notes and previous pages are only there to help you understand; don't translate them.";
    // The previous pages run in reading order across the chapter border: pages 1 and 2 of chapter
    // 0, then page 0 of chapter 1. Page 0 of chapter 0 is too far back, and the other two come
    // after the current page.
    const std::string user = "Series: Bright Days\n"
                             "\nStory so far:\nAki meets Ben.\n"
                             "\nCharacters:\n- Aki (female): shy\n"
                             "\nGlossary (always translate these exactly like this):\n- FRIEND \u2192 amigo\n"
                             "\nPrevious pages (original \u2192 translation):\n"
                             "b \u2192 b!\nc \u2192 c!\nd \u2192 d!\n"
                             "\nThe reader corrected these translations; follow their choices (names, tone, words):\n"
                             "Hello there \u2192 not \"Hi there\" but \"Hey you\"\n"
                             "\nTranslate this page:\n1. Hello friend\n2. Bye now\n";
    auto sent = fake.requests_to(FakeOpenAi::CHAT);
    ASSERT_EQ(sent.size(), 1u);
    // 13 and 7 are the lengths of the two sent texts before their whitespace is collapsed; "..."
    // doesn't count. The limit is 3 * 20 + 200 = 260.
    EXPECT_EQ(sent[0].body, chat_body(engine, system, user, 3 * (13 + 7) + 200));

    SeriesContext after = load(series);
    ASSERT_EQ(after.memory.size(), 7u);
    // The page is remembered with the texts as they came in, double space and line break included,
    // and without the "..." bubble that was never translated.
    EXPECT_EQ(after.memory.back(), (PageMemory{1, 3, {{"Hello  friend", "** Hola amigo"}, {"Bye\nnow", "Adi\u00f3s"}}}));
    EXPECT_EQ(after.summary, c.summary);
}

TEST(PageTranslator, FailuresRememberNothing) {
    FakeOpenAi fake;
    const Engine engine{fake.base_url(), "m"};
    const std::string series = "/lib/Failing pages";
    SeriesContext c;
    c.memory = {mem(0, 0)};
    put(series, c);
    // For a page of one bubble the valid numbers are 1 to 1, so 0 and 9 are ignored along with the
    // sentence. With no bubble filled, the answer counts as bad.
    fake.on("POST", FakeOpenAi::CHAT, FakeOpenAi::chat_answer("I cannot help with that.\n0. x\n9. y"));
    auto bad = translate_page(engine, series, 0, 1, {"Hi"}, "English", "French", {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "llmBadAnswer");
    auto down = test::ScriptedReply::json(Json{{"error", {{"message", "boom"}}}}, 500);
    fake.on("POST", FakeOpenAi::CHAT, down);
    auto failed = translate_page(engine, series, 0, 1, {"Hi"}, "English", "French", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("llmError: 500", 0), 0u) << failed.error();
    // Checked after both failures: neither the unusable answer nor the server error may add a page
    // to the notes.
    EXPECT_EQ(load(series).memory, c.memory);
}

// A slot without text stays nullopt rather than becoming an empty string, so a missing translation
// can be told from a given one.
TEST(PageTranslator, NumberedAnswer) {
    using Slots = std::vector<std::optional<std::string>>;
    struct Case {
        const char* answer;
        Slots want;
    };
    // A number needs ".", ")" or ":" directly after it, but no space after that. Unnumbered lines
    // continue the current bubble, joined by a space, with blank lines skipped and bullets
    // removed. After a number outside 1 to 3, or one too large to hold, the lines that follow are
    // dropped until a valid number comes. When a number repeats, the last text wins.
    const Case cases[] = {
        {"**2.** word", {std::nullopt, "** word", std::nullopt}},
        {"-3: three\n4) none", {std::nullopt, std::nullopt, "three"}},
        {"1) one\n and more\n\n- still", {"one and more still", std::nullopt, std::nullopt}},
        {"1.\nlater text", {"later text", std::nullopt, std::nullopt}},
        {"1.\n2. two", {std::nullopt, "two", std::nullopt}},
        {"0. zero\ndropped\n4. four\ndropped too\n2. ok", {std::nullopt, "ok", std::nullopt}},
        {"1. first\n1. second", {"second", std::nullopt, std::nullopt}},
        {"99999999999999999999. huge\nafter", {std::nullopt, std::nullopt, std::nullopt}},
        {"12 no delimiter\n3.three", {std::nullopt, std::nullopt, "three"}},
        {"intro\n2 . spaced", {std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_numbered(c.answer, 3), c.want) << c.answer;
}

TEST(PageTranslator, RememberReplacesAndKeepsSixty) {
    const std::string series = "/lib/Long";
    for (std::uint64_t p = 0; p < 60; ++p) remember(series, mem(0, p));
    // Storing page 5 again removes the old copy and appends the new one, so the count stays at 60
    // and page 0 is still first.
    remember(series, mem(0, 5, "again"));
    auto m = load(series).memory;
    ASSERT_EQ(m.size(), 60u);
    EXPECT_EQ(m.back(), mem(0, 5, "again"));
    EXPECT_EQ(m.front(), mem(0, 0));
    // This would be the 61st page, so the one at the front of the list, page 0 of chapter 0, is
    // dropped.
    remember(series, mem(1, 0));
    m = load(series).memory;
    ASSERT_EQ(m.size(), 60u);
    EXPECT_EQ(m.front(), mem(0, 1)) << "the oldest goes";
    EXPECT_EQ(pages_before(m, 0, 0).size(), 0u);
}

// A trailing slash is ignored and a leading dot doesn't start an extension. Where no usable name
// results, as for the root or a name that isn't valid UTF-8, the whole path is returned.
TEST(PageTranslator, SeriesName) {
    EXPECT_EQ(series_name("/lib/Bright Days.cbz"), "Bright Days");
    EXPECT_EQ(series_name("/lib/Series/"), "Series");
    EXPECT_EQ(series_name("/lib/.hidden"), ".hidden");
    EXPECT_EQ(series_name("/"), "/");
    EXPECT_EQ(series_name("/lib/\xff.x"), "/lib/\xff.x");
}

}  // namespace
}  // namespace kavrel::llm
