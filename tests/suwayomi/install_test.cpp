// Adding a source through the server's GraphQL extension install, with the retry after a stale
// extension file.
#include <cstdlib>

#include <gtest/gtest.h>

#include "lib/dispatcher.h"
#include "support/dispatch.h"
#include "support/fake_suwayomi.h"
#include "support/temp_dir.h"
#include "suwayomi/install.h"
#include "suwayomi/suwayomi.h"

namespace kavrel::suwayomi {
namespace {

namespace fs = std::filesystem;
using test::FakeSuwayomi;
using test::ScriptedReply;

// The reply of a successful install. The package-name test sends it for each case and the retry
// test for the second attempt, and its name field must come back in the command's answer.
const char* INSTALLED = R"({"data":{"updateExtension":{"extension":{"isInstalled":true,"name":"Weeb Central"}}}})";

// id_literal goes in exactly as given, so callers pass it with its quotes and escapes already
// written. The result is compared as a whole string, which makes spacing and field order part of
// the expectation.
std::string expected_document(const std::string& id_literal) {
    return "mutation { updateExtension(input: {id: " + id_literal +
           ", patch: {install: true}}) { extension { isInstalled name } } }";
}

// Members are built in declaration order: the table is filled before the dispatcher is made from
// it, and home exists before the constructor body reads its path.
struct InstallTest : ::testing::Test {
    FakeSuwayomi fake;
    test::TempDir home;
    CommandTable table = [] {
        CommandTable t;
        register_suwayomi_commands(t);
        return t;
    }();
    Dispatcher dispatcher{table, Runtime::instance()};
    // The final 1 replaces a value already set. extensions() below relies on this variable
    // pointing into the temporary directory, because the command has to look for extension files
    // there and not in the user's own data.
    InstallTest() { setenv("XDG_DATA_HOME", home.path().c_str(), 1); }

    fs::path extensions() const {
        return home / (std::string(APP_IDENTIFIER) + "/suwayomi-managed/data/extensions");
    }
    // Keys in extra replace the defaults of the same name. The Outcome is returned unchecked so
    // that tests can inspect failures as well as answers.
    Outcome install(Json extra) {
        Json a = {{"baseUrl", fake.base_url()}, {"username", "u"}, {"password", "p"}};
        for (auto& [k, v] : extra.items()) a[k] = v;
        return test::call_json(dispatcher, "suwayomi_install_source", a);
    }
    // The documents the server received, each checked to be the one mutation.
    std::vector<std::string> documents() const {
        std::vector<std::string> out;
        for (const auto& r : fake.requests_to(FakeSuwayomi::GRAPHQL)) {
            // These are EXPECT checks because ASSERT can't be used in a function that returns a
            // value. A wrong request is recorded and the rest are still collected.
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.content_type, "application/json");
            EXPECT_EQ(r.authorization, "Basic dTpw");
            Json body = Json::parse(r.body);
            // The query is the sole member of the body. No variables are sent, so the package name
            // has to be escaped into the document text itself.
            EXPECT_EQ(body.size(), 1u);
            out.push_back(body.value("query", ""));
        }
        return out;
    }
};

TEST_F(InstallTest, PackageNameAndEscaping) {
    fake.on(FakeSuwayomi::GRAPHQL, ScriptedReply::json(Json::parse(INSTALLED)));
    struct Case {
        Json args;
        std::string pkg;         // reported back
        std::string id_literal;  // as written in the document
    };
    const std::string def = "eu.kanade.tachiyomi.extension.en.weebcentral";
    const Case cases[] = {
        {Json::object(), def, "\"" + def + "\""},
        {{{"pkgName", nullptr}}, def, "\"" + def + "\""},
        {{{"pkgName", ""}}, def, "\"" + def + "\""},
        {{{"pkgName", " \t "}}, def, "\"" + def + "\""},
        {{{"pkgName", "  a.b  "}}, "  a.b  ", "\"  a.b  \""},
        {{{"pkgName", "x\"}) { x } y: updateExtension(input: {id: \"z"}},
         "x\"}) { x } y: updateExtension(input: {id: \"z",
         R"("x\"}) { x } y: updateExtension(input: {id: \"z")"},
        {{{"pkgName", "a\\b\nc\x01"}}, "a\\b\nc\x01", R"("a\\b\nc\u0001")"},
    };
    for (const auto& c : cases) {
        // Forgetting earlier requests lets the one-element comparison below also prove that each
        // case sent exactly one request.
        fake.clear_requests();
        auto o = install(c.args);
        ASSERT_TRUE(o) << o.error();
        EXPECT_EQ(test::json_of(o), (Json{{"installed", true}, {"pkg_name", c.pkg}, {"name", "Weeb Central"}}));
        EXPECT_EQ(documents(), std::vector<std::string>{expected_document(c.id_literal)}) << c.args.dump();
    }
}

TEST_F(InstallTest, AnswersTable) {
    struct Case {
        ScriptedReply reply;
        std::string expect;  // the JSON answer, or the error text
        bool ok;
    };
    // An empty errors array is no failure, and absent or wrongly typed result fields read as false
    // and an empty name. An error without usable text gets the fixed sentence, the first of
    // several messages wins, and a 500 status is reported in place of the message in its body.
    const Case cases[] = {
        {ScriptedReply::json(Json::parse(R"({"errors":[],"data":{"updateExtension":{"extension":{"isInstalled":false,"name":"N"}}}})")),
         R"({"installed":false,"pkg_name":"p","name":"N"})", true},
        {ScriptedReply::json(Json::parse(R"({"data":null})")), R"({"installed":false,"pkg_name":"p","name":""})", true},
        {ScriptedReply::json(Json::parse(R"({"data":{"updateExtension":{"extension":{"isInstalled":"yes","name":3}}}})")),
         R"({"installed":false,"pkg_name":"p","name":""})", true},
        {ScriptedReply::json(Json::parse(R"({"errors":[{"message":""}]})")), "Suwayomi rejected the install.", false},
        {ScriptedReply::json(Json::parse(R"({"errors":[{"nope":1}]})")), "Suwayomi rejected the install.", false},
        {ScriptedReply::json(Json::parse(R"({"errors":[{"message":"No such extension"},{"message":"b"}]})")),
         "No such extension", false},
        {ScriptedReply::json(Json::parse(R"({"errors":[{"message":"x"}]})"), 500), "Suwayomi returned 500 Internal Server Error for /api/graphql", false},
        {ScriptedReply::bytes("not json", "text/plain"), "Bad Suwayomi response: ", false},
    };
    for (const auto& c : cases) {
        fake.on(FakeSuwayomi::GRAPHQL, c.reply);
        auto o = install({{"pkgName", "p"}});
        if (c.ok) {
            ASSERT_TRUE(o) << o.error();
            EXPECT_EQ(test::json_of(o), Json::parse(c.expect));
        } else {
            ASSERT_FALSE(o) << c.expect;
            // Only the beginning is compared, since a parse failure carries further detail after
            // the fixed words.
            EXPECT_TRUE(o.error().starts_with(c.expect)) << o.error();
        }
    }
    auto gone = test::call_json(dispatcher, "suwayomi_install_source",
                                {{"baseUrl", "http://127.0.0.1:1"}, {"username", ""}, {"password", ""}});
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().starts_with("Could not reach Suwayomi: ")) << gone.error();
}

TEST_F(InstallTest, FileAlreadyExistsRemovesTheNamedJarAndRetriesOnce) {
    struct Case {
        std::string message;
        const char* removed;  // the file that must be gone, or nullptr
    };
    // The removed file is the last path component under either kind of separator. The last message
    // climbs two directories, yet only escape.jar inside extensions may go. Without a file name
    // nothing is deleted, but the install is still retried.
    const Case cases[] = {
        {"java.nio.file.FileAlreadyExistsException: /srv/suwa/extensions/weebcentral.jar", "weebcentral.jar"},
        {"FileAlreadyExists: C:\\suwa\\extensions\\win.jar already there", "win.jar"},
        {"FileAlreadyExists but no file named", nullptr},
        {"FileAlreadyExists: ../../escape.jar", "escape.jar"},
    };
    for (const auto& c : cases) {
        // Each case starts from the full set of files again, because the previous one may have
        // deleted a jar.
        fs::create_directories(extensions());
        for (const char* f : {"weebcentral.jar", "win.jar", "escape.jar", "keep.jar"}) test::write_file(extensions() / f, "x");
        // Two levels above extensions is exactly where ../../escape.jar would lead if the path in
        // the message were followed.
        test::write_file(extensions().parent_path().parent_path() / "escape.jar", "outside");
        fake.clear_requests();
        int calls = 0;
        fake.on("POST", FakeSuwayomi::GRAPHQL, [&](const test::RecordedRequest&) {
            // The post-increment makes only the first request of a case fail; the next one gets
            // the success reply.
            if (calls++ == 0) return ScriptedReply::json({{"errors", {{{"message", c.message}}}}});
            return ScriptedReply::json(Json::parse(INSTALLED));
        });
        auto o = install({});
        ASSERT_TRUE(o) << o.error();
        EXPECT_EQ(calls, 2) << c.message;
        // With removed null the condition is true for all four files, so each must still exist.
        for (const char* f : {"weebcentral.jar", "win.jar", "escape.jar", "keep.jar"})
            EXPECT_EQ(fs::exists(extensions() / f), !(c.removed && std::string(f) == c.removed)) << c.message << " " << f;
        EXPECT_TRUE(fs::exists(extensions().parent_path().parent_path() / "escape.jar"));
    }
    // The second attempt's failure is the answer; nothing is tried a third time.
    int calls = 0;
    fake.on("POST", FakeSuwayomi::GRAPHQL, [&](const test::RecordedRequest&) {
        ++calls;
        // The counter is already raised here, so 1 means the first attempt. Its x.jar was never
        // created, which shows that the retry doesn't depend on a file having been deleted.
        return ScriptedReply::json({{"errors", {{{"message", calls == 1 ? "FileAlreadyExists x.jar" : "still bad"}}}}});
    });
    auto o = install({});
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error(), "still bad");
    EXPECT_EQ(calls, 2);
}

TEST(InstallJarName, FromErrorTable) {
    // The name starts after the last separator or blank before it and ends at .jar, so trailing
    // words are dropped and the first of two jars is taken.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/a/b/c.jar", "c.jar"},
        {"x\\y\\z.jar rest", "z.jar"},
        {"  spaced.jar", "spaced.jar"},
        {"/.jar", ".jar"},  // four bytes are enough
        {"/x/ \t", std::nullopt},
        {"no jar here", std::nullopt},
        {"one.jar two.jar", "one.jar"},
    };
    for (const auto& [text, expect] : cases) EXPECT_EQ(jar_name_from_error(text), expect) << text;
}

}  // namespace
}  // namespace kavrel::suwayomi
