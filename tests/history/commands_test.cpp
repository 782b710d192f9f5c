// The seven history commands through the real test host, over files the test writes; and the
// cache drop of the clearing and editing commands, in process.
#include <gtest/gtest.h>

#include "history_fixture.h"
#include "lib/dispatcher.h"
#include "support/dispatch.h"
#include "support/testhost_process.h"
#include "translate/page_cache.h"

namespace kavrel::history {
namespace {

namespace fs = std::filesystem;
using kavrel::test::TesthostProcess;
using kavrel::test::write_file;

// The host keeps its data below a home of its own, so a test can plant and inspect history files
// directly, behind the commands' back.
fs::path host_root(const TesthostProcess& host) { return host.home().path() / "data/com.kavrel.desktop/translate-history"; }

// A failed call is recorded and answers null, so the test goes on instead of throwing on a body
// that is not JSON. Commands without a result also answer null, which is why the status is checked
// here and not left to the caller.
Json ok(const TesthostProcess& host, const std::string& command, const Json& args = Json::object()) {
    auto a = host.call(command, args.dump());
    EXPECT_EQ(a.status, 200) << command << ": " << a.body;
    return a.status == 200 ? Json::parse(a.body) : Json();
}

// Returns the body unparsed, since errors arrive as plain text.
std::string failure(const TesthostProcess& host, const std::string& command, const Json& args) {
    auto a = host.call(command, args.dump());
    EXPECT_NE(a.status, 200) << command << ": " << a.body;
    return a.body;
}

// Leaves out source, terms, edited and machine on purpose: the reader has to fill them in, and the
// detail check below relies on it.
Json page_json(std::uint64_t page, const char* target, std::uint64_t at) {
    return Json{{"page", page}, {"target", target}, {"engine", "llm"}, {"texts", {"a"}}, {"out", {"b"}}, {"at", at}};
}

// A chapter file of a series folder, named as the program names it; answers its size.
std::uint64_t chapter(const fs::path& root, const std::string& series, const std::string& key, Json pages,
                      const std::string& file = "") {
    // Folder and file names are hashes of the series and the chapter key. The readable names live
    // only inside the JSON, so the commands must open a file to learn them.
    fs::path p = root / fnv1a64_hex(series) / (file.empty() ? fnv1a64_hex(key) + ".json" : file);
    std::string text = Json{{"series", series}, {"chapter", key}, {"pages", std::move(pages)}}.dump();
    write_file(p, text);
    return text.size();
}

TEST(HistoryCommands, CountsListsAndDetail) {
    TesthostProcess host;
    fs::path root = host_root(host);
    // The host must have made the folder before any command ran.
    ASSERT_TRUE(fs::is_directory(root)) << "created at start-up";
    EXPECT_EQ(ok(host, "translation_history_list"), Json::array());
    EXPECT_EQ(ok(host, "translation_history_total"), (Json{{"pages", 0}, {"chapters", 0}, {"bytes", 0}}));

    // The slash at the end of Beta is part of the series key, and so of its hash, but must not
    // show in the title.
    const std::string alpha = "/lib/Alpha", beta = "/lib/Beta/", only_notes = "/lib/Notes", empty = "/lib/Empty";
    std::uint64_t alpha_bytes = 0;
    alpha_bytes += chapter(root, alpha, "ch10", {page_json(0, "fr", 100), page_json(1, "de", 40)});
    alpha_bytes += chapter(root, alpha, "ch2", {page_json(0, "fr", 50)});
    alpha_bytes += chapter(root, alpha, "ch2/a", {page_json(3, "fr", 20)});
    // A chapter without pages still counts for bytes and in the stats of its series, but not in
    // the list or the detail.
    alpha_bytes += chapter(root, alpha, "none", Json::array());
    for (const char* bad : {"bad1.json", "bad2.json"}) {
        // A repeated key makes the whole file unreadable. Its 29 bytes are still on disk and so
        // still count.
        write_file(root / fnv1a64_hex(alpha) / bad, "{\"chapter\":\"x\",\"chapter\":\"y\"}");
        alpha_bytes += 29;
    }
    // This file and the next two add nothing to alpha_bytes: corrections, temporary files and
    // other extensions are not chapters, even when the content looks like one.
    write_file(root / fnv1a64_hex(alpha) / "corrections.json", "[]");
    write_file(root / fnv1a64_hex(alpha) / "x.json.tmp", R"({"pages":[{"page":1}]})");
    write_file(root / fnv1a64_hex(alpha) / "notes.txt", "x");
    std::uint64_t beta_bytes = chapter(root, beta, "c", {page_json(0, "ja", 100)});
    // A folder holding corrections alone has no saved translation, so it is not listed and its
    // stats are all zero.
    write_file(root / fnv1a64_hex(only_notes) / "corrections.json", R"([{"original":"a"}])");
    std::uint64_t empty_bytes = chapter(root, empty, "c", Json::array());
    write_file(root / "stray.json", "{}");

    // Alpha and Beta share their `last`: listing order decides.
    std::vector<std::string> order;
    // Folder order is unspecified, so the test reads it from the same folder instead of assuming
    // one of the two.
    for (const auto& e : fs::directory_iterator(root)) {
        std::string name = e.path().filename().string();
        if (name == fnv1a64_hex(alpha)) order.push_back("Alpha");
        if (name == fnv1a64_hex(beta)) order.push_back("Beta");
    }
    // Pages are 2 + 1 + 1 = 4 in the three chapters that have some. The bytes also cover the empty
    // chapter and both unreadable files, and last is the highest "at" among the pages.
    Json alpha_summary = {{"series", alpha}, {"title", "Alpha"},  {"pages", 4},          {"chapters", 3},
                          {"bytes", alpha_bytes}, {"last", 100}, {"targets", {"fr", "de"}}};
    Json beta_summary = {{"series", beta}, {"title", "Beta"}, {"pages", 1},          {"chapters", 1},
                         {"bytes", beta_bytes}, {"last", 100}, {"targets", {"ja"}}};
    Json listed = ok(host, "translation_history_list");
    Json expected = Json::array();
    for (const std::string& name : order) expected.push_back(name == "Alpha" ? alpha_summary : beta_summary);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(listed[0].dump().substr(0, 10), R"({"series":)") << "keys in field order";

    struct StatsCase {
        const char* command;
        std::string series;
        Json expected;
    } cases[] = {
        {"translation_history_total", "", {{"pages", 5}, {"chapters", 3}, {"bytes", alpha_bytes + beta_bytes + empty_bytes}}},
        // ch10, ch2, ch2/a, none, and the two unreadable files sharing the empty key.
        {"translation_history_stats", alpha, {{"pages", 4}, {"chapters", 5}, {"bytes", alpha_bytes}}},
        {"translation_history_stats", only_notes, {{"pages", 0}, {"chapters", 0}, {"bytes", 0}}},
        {"translation_history_stats", empty, {{"pages", 0}, {"chapters", 1}, {"bytes", empty_bytes}}},
        {"translation_history_stats", "/lib/Unknown", {{"pages", 0}, {"chapters", 0}, {"bytes", 0}}},
    };
    // A case with an empty series stands for a command that takes no arguments.
    for (const StatsCase& c : cases)
        EXPECT_EQ(ok(host, c.command, c.series.empty() ? Json::object() : Json{{"series", c.series}}), c.expected)
            << c.command << " " << c.series;

    Json detail = ok(host, "translation_history_detail", {{"series", alpha}});
    std::vector<std::string> keys;
    for (const Json& c : detail) keys.push_back(c["chapter"]);
    // Keys are ordered as text, not as numbers, so ch10 comes before ch2. Chapters without
    // readable pages are left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"ch10", "ch2", "ch2/a"}));
    // The planted page named no source, which reads as "en"; its missing lists come back as empty
    // arrays and not as null.
    EXPECT_EQ(detail[0]["pages"][1],
              (Json{{"page", 1}, {"source", "en"}, {"target", "de"}, {"engine", "llm"}, {"terms", Json::array()},
                    {"texts", {"a"}}, {"out", {"b"}}, {"edited", Json::array()}, {"machine", Json::array()}, {"at", 40}}));
    EXPECT_EQ(ok(host, "translation_history_detail", {{"series", empty}}), Json::array());
    EXPECT_EQ(ok(host, "translation_history_detail", {{"series", only_notes}}), Json::array());
    // The refusal must name the missing argument.
    EXPECT_NE(failure(host, "translation_history_detail", Json::object()).find("invalid args `series`"), std::string::npos);
}

TEST(HistoryCommands, EditSavedTranslation) {
    TesthostProcess host;
    fs::path root = host_root(host);
    Json page = {{"page", 2}, {"target", "fr"}, {"engine", "llm"}, {"texts", {"Hello there", "Bye"}},
                 {"out", {"Bonjour", "Salut"}}, {"at", 9}};
    chapter(root, "/s", "c1", {page});
    Json args = {{"series", "/s"}, {"chapter", "c1"}, {"page", 2}, {"target", "fr"}, {"engine", "llm"}, {"index", 0}};

    Json edited = args;
    // The blanks around the text are trimmed before it is saved, so the page and the correction
    // both hold "Coucou".
    edited["text"] = "  Coucou ";
    Json p = ok(host, "edit_saved_translation", edited);
    // The first edit copies the whole machine output aside, the untouched bubble included. That
    // copy is what a later restore reads.
    EXPECT_EQ(p.dump(),
              R"({"page":2,"source":"en","target":"fr","engine":"llm","terms":[],"texts":["Hello there","Bye"],)"
              R"("out":["Coucou","Salut"],"edited":[0],"machine":["Bonjour","Salut"],"at":9})");
    Json corrections = Json::parse(kavrel::test::read_file(root / fnv1a64_hex("/s") / "corrections.json"));
    ASSERT_EQ(corrections.size(), 1u);
    EXPECT_EQ(corrections[0]["text"], "Coucou");

    Json restore = args;
    // A null text asks for the machine text back. A null source means the same as none, so the
    // page is still found as "en".
    restore["text"] = nullptr;
    restore["source"] = nullptr;
    p = ok(host, "edit_saved_translation", restore);
    EXPECT_EQ(p["out"], (Json{"Bonjour", "Salut"}));
    EXPECT_EQ(p["edited"], Json::array());
    // Restoring also withdraws the correction. The file stays, holding an empty array.
    EXPECT_EQ(kavrel::test::read_file(root / fnv1a64_hex("/s") / "corrections.json"), "[]");

    Json other = args;
    // The source language is part of what identifies a page: the same page number saved from "en"
    // is not a match.
    other["source"] = "ja";
    EXPECT_EQ(failure(host, "edit_saved_translation", other), "that page isn't saved any more");
    other = args;
    // Two bubbles give the indexes 0 and 1, so 2 is the first one out of range.
    other["index"] = 2;
    EXPECT_EQ(failure(host, "edit_saved_translation", other), "no such bubble");
    // The required arguments, removed one at a time. text and source may be absent and so are not
    // in the list.
    for (const char* key : {"series", "chapter", "page", "target", "engine", "index"}) {
        other = args;
        other.erase(key);
        EXPECT_NE(failure(host, "edit_saved_translation", other).find(std::string("invalid args `") + key + "`"),
                  std::string::npos)
            << key;
    }
    other = args;
    other["text"] = 5;
    EXPECT_NE(failure(host, "edit_saved_translation", other).find("invalid args `text`"), std::string::npos);
    other = args;
    // Page numbers are unsigned, so -1 is refused while the arguments are read, before any page is
    // looked for.
    other["page"] = -1;
    EXPECT_NE(failure(host, "edit_saved_translation", other).find("invalid args `page`"), std::string::npos);
}

TEST(HistoryCommands, Clearing) {
    TesthostProcess host;
    fs::path root = host_root(host);
    // Clearing a series that was never saved succeeds, because there is nothing left to remove.
    EXPECT_EQ(ok(host, "clear_translation_history", {{"series", "/never"}}), Json());
    chapter(root, "/a", "c", {page_json(0, "fr", 1)});
    chapter(root, "/b", "c", {page_json(0, "fr", 1)});
    write_file(root / "stray.json", "{}");
    EXPECT_EQ(ok(host, "clear_translation_history", {{"series", "/a"}}), Json());
    EXPECT_FALSE(fs::exists(root / fnv1a64_hex("/a")));
    EXPECT_TRUE(fs::exists(root / fnv1a64_hex("/b")));

    {
        // The folder is held in its stuck state for this block only; the full clear after it has
        // to succeed.
        test::UnremovableFolder stuck(root / fnv1a64_hex("/b"));
        if (!stuck.ok()) GTEST_SKIP() << "no way to make a folder unremovable here";
        std::string error = failure(host, "clear_all_translation_history", Json::object());
        // The system's own message is passed on, and which of the two it is depends on how the
        // folder was made unremovable.
        EXPECT_TRUE(error == "Permission denied" || error == "Operation not permitted") << error;
        EXPECT_EQ(failure(host, "clear_translation_history", {{"series", "/b"}}), error);
        // A clear that fails must leave the chapter file in place.
        EXPECT_TRUE(fs::exists(root / fnv1a64_hex("/b") / (fnv1a64_hex("c") + ".json")));
    }
    chapter(root, "/c", "c", {page_json(0, "fr", 1)});
    EXPECT_EQ(ok(host, "clear_all_translation_history"), Json());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"stray.json"}) << "plain files in the root stay";
    EXPECT_EQ(ok(host, "clear_all_translation_history"), Json());
}

// One default bubble is enough, since the tests ask only whether a key is cached.
std::vector<translate::TranslatedBubble> one_bubble() { return {translate::TranslatedBubble{}}; }

// Runs in process because the page cache lives in memory, out of reach when the commands run in a
// separate host.
TEST(HistoryCommands, CacheDroppedWhateverTheOutcome) {
    fs::path root = test::fresh_root();
    CommandTable table;
    register_history_commands(table);
    Dispatcher d(table, Runtime::instance());
    auto fill = [] {
        translate::forget_all();
        // Keys begin with the series and a bar. Two entries belong to /s and one to /t, so a drop
        // that reaches too far, or not far enough, shows.
        for (const char* key : {"/s|1", "/s|2|x", "/t|1"}) translate::cache_insert(key, one_bubble());
    };
    auto cached = [](const char* key) { return translate::cache_lookup(key).has_value(); };

    fill();
    // Nothing has been saved yet, so the edit fails, but the series' cached pages are gone all the
    // same. Those of /t stay.
    auto r = kavrel::test::call_json(d, "edit_saved_translation",
                                     {{"series", "/s"}, {"chapter", "c"}, {"page", 0u}, {"target", "fr"},
                                      {"engine", "llm"}, {"index", 0u}});
    EXPECT_EQ(r.error(), "that page isn't saved any more");
    EXPECT_FALSE(cached("/s|1"));
    EXPECT_FALSE(cached("/s|2|x"));
    EXPECT_TRUE(cached("/t|1"));

    fill();
    // Required arguments are missing, so the command's own code, and with it the cache drop, is
    // never reached.
    r = kavrel::test::call_json(d, "edit_saved_translation", {{"series", "/s"}});
    EXPECT_FALSE(r);
    EXPECT_TRUE(cached("/s|1")) << "a call the bridge rejects drops nothing";

    // Puts a real folder on disk, so that the clears below have something to fail on.
    store("/s", "c", test::page_of(0, "llm", {"a"}, {"b"}));
    test::UnremovableFolder stuck(*series_dir("/s"));
    if (!stuck.ok()) GTEST_SKIP() << "no way to make a folder unremovable here";
    fill();
    // The folder cannot be removed and the call fails, yet the entries of /s are dropped; only
    // this series is affected.
    EXPECT_FALSE(kavrel::test::call_json(d, "clear_translation_history", {{"series", "/s"}}));
    EXPECT_FALSE(cached("/s|1"));
    EXPECT_TRUE(cached("/t|1"));
    fill();
    // Clearing everything also drops /t, again although the removal fails.
    EXPECT_FALSE(kavrel::test::call_json(d, "clear_all_translation_history", Json::object()));
    EXPECT_FALSE(cached("/t|1"));
    (void)root;
}

}  // namespace
}  // namespace kavrel::history
