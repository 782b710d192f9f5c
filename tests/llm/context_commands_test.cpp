// The series notes commands through the real test host, over files the test writes.
#include <gtest/gtest.h>

#include "lib/fnv1a64.h"
#include "support/testhost_process.h"

namespace kavrel::llm {
namespace {

namespace fs = std::filesystem;
using kavrel::test::TesthostProcess;

// The file is named after a hash of the series path as text, which lets the test find or plant a
// file without asking the host.
fs::path context_file(const TesthostProcess& host, const std::string& series) {
    return host.home().path() / "data/com.kavrel.desktop/translate-context" / (fnv1a64_hex(series) + ".json");
}

// A failed call also returns a null value, equal to what many commands answer on success. The
// status check inside is what reports the failure then.
Json ok(const TesthostProcess& host, const std::string& command, const Json& args = Json::object()) {
    auto a = host.call(command, args.dump());
    EXPECT_EQ(a.status, 200) << command << ": " << a.body;
    return a.status == 200 ? Json::parse(a.body) : Json();
}

TEST(ContextCommands, ReadSaveResolveClear) {
    TesthostProcess host;
    const std::string series = "/lib/Série";
    // A series without a file reads as a full set of empty fields and not as an error. The raw
    // body is compared, so the order of the keys counts too.
    EXPECT_EQ(host.call("translation_context", R"({"series":"/lib/Série"})").body,
              R"({"summary":"","characters":[],"notes":"","memory":[],"learned":[],"suggestions":[],"resolved":[]})");
    EXPECT_EQ(ok(host, "clear_translation_context", {{"series", series}}), Json(nullptr)) << "no file yet";
    EXPECT_EQ(ok(host, "open_translation_settings"), Json(nullptr));

    // The file is put in place behind the running host, which has already answered for this series
    // once. The values must still turn up in the last reading, so the host can't rely on what it
    // read before.
    test::write_file(context_file(host, series),
                     R"({"memory":[{"chapter":0,"page":1,"lines":[["a","b"]]}],"suggestions":[)"
                     R"({"from":"Onee","to":"sis","note":""},{"from":"ONEE","to":"x","note":""},{"from":"k","to":"y","note":""}]})");
    // The entry with a blank name is dropped. " Aki " keeps its spaces, fields not given become
    // empty texts, and the unknown key is ignored.
    Json characters = Json::array({Json{{"name", "  "}, {"notes", "dropped"}}, Json{{"name", " Aki "}},
                                   Json{{"gender", "male"}, {"name", "Ben"}, {"extra", 1}}});
    EXPECT_EQ(ok(host, "save_translation_context",
                 {{"series", series}, {"summary", " s "}, {"characters", characters}, {"notes", "n"}}),
              Json(nullptr));
    // One call removes both "Onee" and "ONEE", since case is ignored. The word is stored in lower
    // case, so the second call finds it there already and "resolved" holds "onee" once.
    EXPECT_EQ(ok(host, "resolve_translation_suggestion", {{"series", series}, {"from", "oNeE"}}), Json(nullptr));
    EXPECT_EQ(ok(host, "resolve_translation_suggestion", {{"series", series}, {"from", "ONEE"}}), Json(nullptr));
    EXPECT_EQ(host.call("translation_context", Json{{"series", series}}.dump()).body,
              R"({"summary":" s ","characters":[{"name":" Aki ","gender":"","notes":""},)"
              R"({"name":"Ben","gender":"male","notes":""}],"notes":"n",)"
              R"("memory":[{"chapter":0,"page":1,"lines":[["a","b"]]}],"learned":[],)"
              R"("suggestions":[{"from":"k","to":"y","note":""}],"resolved":["onee"]})");

    // Two calls that must be refused: one with a number for a name, and one below that leaves out
    // the characters altogether.
    auto bad = host.call("save_translation_context",
                         Json{{"series", series}, {"summary", ""}, {"characters", {{{"name", 1}}}}, {"notes", ""}}.dump());
    EXPECT_NE(bad.status, 200) << bad.body;
    EXPECT_NE(host.call("save_translation_context", Json{{"series", series}, {"summary", ""}, {"notes", ""}}.dump()).status,
              200);

    EXPECT_EQ(ok(host, "clear_translation_context", {{"series", series}}), Json(nullptr));
    // Clearing deletes the file itself and doesn't just write an empty one.
    EXPECT_FALSE(fs::exists(context_file(host, series)));
}

}  // namespace
}  // namespace kavrel::llm
