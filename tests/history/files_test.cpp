// The history files: strict reading, compact writing, storing pages, editing bubbles.
#include <gtest/gtest.h>

#include "history_fixture.h"

namespace kavrel::history {
namespace {

namespace fs = std::filesystem;
using kavrel::test::read_file;
using kavrel::test::write_file;
using test::fresh_root;
using test::page_of;

using Strings = std::vector<std::string>;

TEST(HistoryFiles, NamesAreFnv1aHashes) {
    fs::path root = fresh_root();
    // Fixed values pin the hash. Saved files are found by it alone, so a change to the function
    // would lose every existing history.
    EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
    EXPECT_EQ(fnv1a64_hex("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(*series_dir(""), root / "cbf29ce484222325");
    EXPECT_EQ(*chapter_file("", "a"), root / "cbf29ce484222325" / "af63dc4c8601ec8c.json");
}

TEST(HistoryFiles, ReadingIsStrict) {
    fs::path dir = fresh_root() / "read";
    // The two cases below strip the outer pair of brackets and put the rest inside an object. 128
    // pairs thus become 127 arrays in one object, 128 levels in all, which is accepted; one more
    // is refused.
    std::string deep = std::string(128, '[') + std::string(128, ']');
    std::string deeper = std::string(129, '[') + std::string(129, ']');
    // pages and chapter are the expected result. One fault anywhere discards the whole file, so a
    // refused case has no pages and an empty chapter, even where the chapter was read before the
    // fault.
    struct Case {
        const char* name;
        std::string text;
        std::size_t pages;
        std::string chapter;
    } cases[] = {
        {"empty object", "{}", 0, ""},
        {"unlisted key", R"({"x":{"y":[1]},"chapter":"c1","pages":[{"page":2}]})", 1, "c1"},
        {"blanks after the value", "{\"chapter\":\"c\"} \t\r\n", 0, "c"},
        {"array forms", R"(["/s","c2",[[3,"ja","en"],{"page":4}]])", 2, "c2"},
        {"repeated key", R"({"chapter":"a","chapter":"b"})", 0, ""},
        {"repeated key in a page", R"({"chapter":"c","pages":[{"page":1,"page":2}]})", 0, ""},
        {"trailing text", R"({"chapter":"c"}x)", 0, ""},
        {"two values", R"({"chapter":"c"}{})", 0, ""},
        {"128 levels", R"({"chapter":"c","x":)" + deep.substr(1, deep.size() - 2) + "}", 0, "c"},
        {"129 levels", R"({"chapter":"c","x":)" + deeper.substr(1, deeper.size() - 2) + "}", 0, ""},
        {"wrong type", R"({"chapter":"c","pages":[{"page":-1}]})", 0, ""},
        {"null for a string", R"({"chapter":null})", 0, ""},
        {"float page", R"({"chapter":"c","pages":[{"page":1.0}]})", 0, ""},
        {"term of three strings", R"({"chapter":"c","pages":[{"terms":[["a","b","c"]]}]})", 0, ""},
        {"too many array fields", R"(["s","c",[],1])", 0, ""},
        {"not JSON", "{", 0, ""},
        {"empty file", "", 0, ""},
    };
    for (const Case& c : cases) {
        write_file(dir / "c.json", c.text);
        ChapterFile f = read(dir / "c.json");
        EXPECT_EQ(f.pages.size(), c.pages) << c.name;
        EXPECT_EQ(f.chapter, c.chapter) << c.name;
    }
    // A missing file reads like an empty one and is not an error.
    EXPECT_TRUE(read(dir / "missing.json").pages.empty());

    // Objects may also be written as arrays, with the fields in their fixed order: series, chapter
    // and pages outside, then page, source and target within a page. Fields left off the end take
    // their defaults.
    write_file(dir / "c.json", R"(["/s","c2",[[3,"ja","en"],{"page":4,"at":9}]])");
    ChapterFile f = read(dir / "c.json");
    ASSERT_EQ(f.pages.size(), 2u);
    EXPECT_EQ(f.series, "/s");
    EXPECT_EQ(f.pages[0].source, "ja");
    EXPECT_EQ(f.pages[0].target, "en");
    EXPECT_EQ(f.pages[1].source, "en") << "a page without source reads as English";
    EXPECT_EQ(f.pages[1].at, 9u);

    // The order here is original, machine, text, at. The second entry names only its text, so the
    // other strings are empty and "at" is 0.
    write_file(dir / "corrections.json", R"([["o","m","t",5],{"text":"u"}])");
    auto list = read_corrections(dir / "corrections.json");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (Correction{"o", "m", "t", 5}));
    EXPECT_EQ(list[1], (Correction{"", "", "u", 0}));
    write_file(dir / "corrections.json", R"({"original":"o"})");
    EXPECT_TRUE(read_corrections(dir / "corrections.json").empty()) << "the file is an array";
}

TEST(HistoryFiles, WrittenFilesAreCompactInFieldOrder) {
    fresh_root();
    // Quotes, a line break and accented letters in one page: only the first two are escaped in the
    // file, the letters stay as plain UTF-8.
    SavedPage p = page_of(1, "llm", {"Say \"hi\"\n", "Été"}, {"Dis « salut »", "Summer"});
    p.terms = {{"art", "l'art"}};
    p.at = 7;
    store("/lib/Série", "ch1", p);
    fs::path file = *chapter_file("/lib/Série", "ch1");
    EXPECT_EQ(read_file(file),
              R"({"series":"/lib/Série","chapter":"ch1","pages":[{"page":1,"source":"en","target":"fr",)"
              R"("engine":"llm","terms":[["art","l'art"]],"texts":["Say \"hi\"\n","Été"],)"
              R"("out":["Dis « salut »","Summer"],"edited":[],"machine":[],"at":7}]})");
    // A second JSON reader confirms that the file is valid beyond the program's own parser.
    EXPECT_TRUE(test::python_reads(file));
    // Pages are written under a temporary name first; a finished store leaves none behind.
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

    auto edited = edit("/lib/Série", "ch1", 1, "en", "fr", "llm", 1, std::string("Été !"));
    ASSERT_TRUE(edited) << edited.error();
    fs::path corrections = *series_dir("/lib/Série") / "corrections.json";
    auto list = read_corrections(corrections);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(read_file(corrections),
              R"([{"original":"Été","machine":"Summer","text":"Été !","at":)" + std::to_string(list[0].at) + "}]");
    EXPECT_TRUE(test::python_reads(corrections));
    EXPECT_GT(list[0].at, 1700000000u);
}

// Reduces a chapter to "page:engine" strings, so one comparison checks both the order and the
// number of pages.
std::vector<std::string> keys_of(const ChapterFile& f) {
    std::vector<std::string> out;
    for (const SavedPage& p : f.pages) out.push_back(std::to_string(p.page) + ":" + p.engine);
    return out;
}

TEST(HistoryStore, ReplacesAndOrdersPages) {
    fresh_root();
    // Stored out of order on purpose: the file must come out sorted whatever the order of the
    // calls.
    for (std::uint64_t i : {5, 1, 3}) store("/s", "c", page_of(i, "offline", {"a"}, {"b"}));
    // Same page, languages and engine as before, so this replaces the entry. The two stores after
    // it differ in engine or target and add entries of their own.
    store("/s", "c", page_of(3, "offline", {"a"}, {"again"}));
    store("/s", "c", page_of(3, "llm", {"a"}, {"b"}));
    store("/s", "c", page_of(3, "llm", {"a"}, {"b"}, "de"));
    ChapterFile f = read(*chapter_file("/s", "c"));
    EXPECT_EQ(keys_of(f), (Strings{"1:offline", "3:llm", "3:llm", "3:offline", "5:offline"}));
    // The "de" page was stored last but sorts ahead of the "fr" one with the same page and engine.
    EXPECT_EQ(f.pages[1].target, "de");
    EXPECT_EQ(f.pages[3].out, Strings{"again"}) << "same key replaced";
    EXPECT_EQ(f.series, "/s");
    EXPECT_EQ(f.chapter, "c");

    // A damaged file is replaced by the next store.
    write_file(*chapter_file("/s", "c"), "{broken");
    // Nothing can be recovered from the damaged file, so the new page is its only content and the
    // earlier ones are gone.
    store("/s", "c", page_of(2, "llm", {}, {}));
    EXPECT_EQ(keys_of(read(*chapter_file("/s", "c"))), Strings{"2:llm"});
}

TEST(HistoryStore, CarriesReaderEditsToTheBubblesNewPosition) {
    fresh_root();
    store("/s", "c", page_of(0, "llm", {"t0", "t1", "t2"}, {"m0", "m1", "m2"}));
    ASSERT_TRUE(edit("/s", "c", 0, "en", "fr", "llm", 2, std::string("mine")));
    // The edited text t2 moves from position 2 to 3. The edit follows the source text: carried
    // over by position it would land on n2, which the reader never touched.
    store("/s", "c", page_of(0, "llm", {"n0", "t1", "n2", "t2"}, {"x0", "x1", "x2", "x3"}));
    SavedPage p = read(*chapter_file("/s", "c")).pages.at(0);
    EXPECT_EQ(p.out, (Strings{"x0", "x1", "x2", "mine"}));
    EXPECT_EQ(p.edited, std::vector<std::uint64_t>{3});
    // The new machine output is kept whole, x3 included, because the reader's text has taken its
    // place in out.
    EXPECT_EQ(p.machine, (Strings{"x0", "x1", "x2", "x3"}));

    // Without an edit on the old version nothing is frozen.
    store("/s", "c", page_of(1, "llm", {"a"}, {"b"}));
    store("/s", "c", page_of(1, "llm", {"a"}, {"c"}));
    // An empty machine list means no reader edits, so out is itself the machine text and a new
    // version simply replaces it.
    EXPECT_TRUE(read(*chapter_file("/s", "c")).pages.at(1).machine.empty());
}

TEST(HistoryEdit, SetsRestoresAndRecordsCorrections) {
    fresh_root();
    store("/s", "c", page_of(4, "llm", {"Hello there", "Bye"}, {"Bonjour", "Salut"}));
    fs::path corrections = *series_dir("/s") / "corrections.json";

    // Trimming covers the wide space U+3000 as well as ordinary blanks and tabs.
    auto p = edit("/s", "c", 4, "en", "fr", "llm", 0, std::string(" \u3000Coucou\t "));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->out, (Strings{"Coucou", "Salut"}));
    EXPECT_EQ(p->edited, std::vector<std::uint64_t>{0});
    EXPECT_EQ(p->machine, (Strings{"Bonjour", "Salut"}));
    // The page handed back is the very state that was saved, so a caller need not read the file
    // again.
    EXPECT_EQ(read(*chapter_file("/s", "c")).pages.at(0), *p);
    auto list = read_corrections(corrections);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].original, "Hello there");
    EXPECT_EQ(list[0].machine, "Bonjour");
    EXPECT_EQ(list[0].text, "Coucou");

    // A file holding the index twice: the machine text again removes every occurrence.
    ChapterFile f = read(*chapter_file("/s", "c"));
    // Written straight to the file, since edit itself would not list an index twice. Index 1 gets
    // no correction this way, so the corrections can still end up empty.
    f.pages[0].edited = {0, 0, 1};
    ASSERT_TRUE(write_json(*chapter_file("/s", "c"), Json(f)));
    // Three ways to undo an edit: typing the machine text again, leaving only blanks, or giving no
    // text. Each round edits the bubble first, so there is something to undo.
    for (std::optional<std::string> restore : {std::optional<std::string>("Bonjour"), std::optional<std::string>("  "),
                                               std::optional<std::string>()}) {
        ASSERT_TRUE(edit("/s", "c", 4, "en", "fr", "llm", 0, std::string("Salut toi")));
        auto back = edit("/s", "c", 4, "en", "fr", "llm", 0, restore);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->out, (Strings{"Bonjour", "Salut"}));
        // Both zeros are gone and the mark on the other bubble is untouched.
        EXPECT_EQ(back->edited, std::vector<std::uint64_t>{1});
        EXPECT_TRUE(read_corrections(corrections).empty());
    }

    // Engine, source language and chapter each differ once here, and each alone is enough for the
    // page not to be found.
    EXPECT_EQ(edit("/s", "c", 4, "en", "fr", "offline", 0, {}).error(), "that page isn't saved any more");
    EXPECT_EQ(edit("/s", "c", 4, "ja", "fr", "llm", 0, {}).error(), "that page isn't saved any more");
    EXPECT_EQ(edit("/s", "other", 4, "en", "fr", "llm", 0, {}).error(), "that page isn't saved any more");
    EXPECT_EQ(edit("/s", "c", 4, "en", "fr", "llm", 2, {}).error(), "no such bubble");
    // A file with fewer texts than translations, as only a foreign writer leaves it.
    f = read(*chapter_file("/s", "c"));
    f.pages[0].texts = {"Hello there"};
    ASSERT_TRUE(write_json(*chapter_file("/s", "c"), Json(f)));
    // Index 1 exists in the translations but not in the texts. Both lists must reach it, since a
    // correction records the original text too.
    EXPECT_EQ(edit("/s", "c", 4, "en", "fr", "llm", 1, std::string("x")).error(), "no such bubble");
}

TEST(HistoryEdit, FailsWhenTheFileCannotBeWritten) {
    fresh_root();
    store("/s", "c", page_of(0, "llm", {"a"}, {"b"}));
    // The temporary name taken by a folder: the write fails and the edit reports it.
    fs::path temp = chapter_file("/s", "c")->replace_extension(".json.tmp");
    // The inner folder keeps the blocking one from being empty, so it cannot be cleared away by a
    // plain remove.
    fs::create_directories(temp / "x");
    auto r = edit("/s", "c", 0, "en", "fr", "llm", 0, std::string("z"));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    // The failed write never reached the chapter file, so the old translation is intact.
    EXPECT_EQ(read(*chapter_file("/s", "c")).pages.at(0).out, Strings{"b"});
}

// Before init: nothing is stored and the commands' functions answer empty.
TEST(HistoryFilesDeathTest, WithoutRootNothingIsKept) {
    // This style starts the test program afresh for the child. The earlier tests have set a root
    // in this process, and a plain fork would inherit it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child can report only through its exit code, so all checks are joined into one: 0 means
    // every one held. Without a root both clears still succeed, while edit answers an error.
    EXPECT_EXIT(
        {
            store("/s", "c", page_of(0, "llm", {"a"}, {"b"}));
            bool ok = !DIR() && !series_dir("/s") && list().empty() && total() == Stats{} &&
                      stats("/s") == Stats{} && detail("/s").empty() && clear("/s") && clear_all() &&
                      corrections("/s", {"words here"}).empty() &&
                      edit("/s", "c", 0, "en", "fr", "llm", 0, {}).error() == "no data folder";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kavrel::history
