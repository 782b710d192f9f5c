// The Suwayomi client against the fake server, through the command table as the front end calls it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <future>
#include <latch>
#include <thread>

#include "http/client.h"
#include "image/image.h"
#include "image/test_images.h"
#include "lib/cancel_flags.h"
#include "lib/dispatcher.h"
#include "lib/dispatcher_commands.h"
#include "support/dispatch.h"
#include "support/fake_suwayomi.h"
#include "suwayomi/download.h"
#include "suwayomi/suwayomi.h"

namespace kavrel::suwayomi {
namespace {

using test::FakeSuwayomi;
using test::ScriptedReply;

// Declaration order matters here: the table has to be filled before the dispatcher is built from
// it. The fake server lives as long as one test, so replies and recorded requests don't carry over
// to the next.
struct SuwayomiTest : ::testing::Test {
    FakeSuwayomi fake;
    CommandTable table = [] {
        CommandTable t;
        register_suwayomi_commands(t);
        return t;
    }();
    Dispatcher dispatcher{table, Runtime::instance()};

    // Both credentials are blank by default, which means no authorization header is sent. A key in
    // extra replaces the default of the same name.
    Json conn_args(Json extra = Json::object()) const {
        Json a = {{"baseUrl", fake.base_url()}, {"username", ""}, {"password", ""}};
        for (auto& [k, v] : extra.items()) a[k] = v;
        return a;
    }
    Outcome call(const std::string& name, const Json& args) { return test::call_json(dispatcher, name, args); }
    // A failure is recorded without ending the test, so callers go on to compare whatever JSON
    // comes back.
    Json ok(const std::string& name, const Json& args) {
        auto o = call(name, args);
        EXPECT_TRUE(o) << name << ": " << (o ? "" : o.error());
        return test::json_of(o);
    }
    // The streamed text is evaluated only when the expectation fails, that is, when there is an
    // answer to print. The empty string returned in that case then fails the caller's own
    // comparison too.
    std::string err(const std::string& name, const Json& args) {
        auto o = call(name, args);
        EXPECT_FALSE(o) << name << " answered " << test::json_of(o).dump();
        return o ? std::string() : o.error();
    }
};

// All trailing slashes go, so that request paths, which begin with one, can be appended directly.
// Spaces may be part of a password and are kept. Either half alone counts as credentials, but a
// user name of blanks is trimmed to nothing first.
TEST(Conn, TrimsBaseAndUserButNotPassword) {
    Conn c("  http://h:4567///  ", " me ", " pw ");
    EXPECT_EQ(c.base_url, "http://h:4567");
    EXPECT_EQ(c.user, "me");
    EXPECT_EQ(c.pass, " pw ");
    EXPECT_TRUE(c.has_credentials());
    EXPECT_FALSE(Conn("http://h", " ", "").has_credentials());
    EXPECT_TRUE(Conn("http://h", "", "x").has_credentials());
}

TEST(Readers, IdsIntegersAndExtensions) {
    Json j = Json::parse(R"({"n":12,"s":"12","neg":-3,"f":7.0,"big":18446744073709551615,"max":9223372036854775807,
        "plus":"+7","minus":"-3","space":" 7","frac":"7.5","empty":"","sign":"+","pm":"+-7","letters":"7a",
        "null":null,"t":true,"arr":[1],"obj":{},"huge":"99999999999999999999"})");
    // Strings and numbers give an id, a number in its JSON spelling, so 7.0 stays "7.0". Other
    // types and missing keys give an empty string.
    const std::pair<const char*, const char*> ids[] = {
        {"n", "12"}, {"s", "12"}, {"neg", "-3"}, {"f", "7.0"}, {"null", ""}, {"t", ""},
        {"arr", ""}, {"obj", ""}, {"missing", ""},
    };
    for (auto [key, want] : ids) EXPECT_EQ(v_id(j, key), want) << key;
    // The array does have an element at index 0, but keys are looked up in objects only.
    EXPECT_EQ(v_id(Json::array({1}), "0"), "");

    // Zero stands for anything unreadable. A string must be a whole integer with at most one sign,
    // so " 7" and "+-7" fail. A JSON float is refused even when integral, and values beyond the
    // signed 64-bit range, such as big and huge, give 0 instead of wrapping.
    const std::pair<const char*, std::int64_t> ints[] = {
        {"n", 12},     {"s", 12},     {"neg", -3},     {"f", 0},   {"big", 0},     {"max", INT64_MAX},
        {"plus", 7},   {"minus", -3}, {"space", 0},    {"frac", 0}, {"empty", 0},  {"sign", 0},
        {"pm", 0},     {"letters", 0}, {"null", 0},    {"t", 0},   {"missing", 0}, {"huge", 0},
    };
    for (auto [key, want] : ints) EXPECT_EQ(v_i64(j, key), want) << key;

    // Case and parameters don't matter, and jpg is the answer for unknown or empty types. When a
    // value contains both webp and png, png wins.
    const std::pair<const char*, const char*> exts[] = {
        {"image/png", "png"},   {"IMAGE/WEBP; q=1", "webp"}, {"image/avif", "avif"}, {"image/gif", "gif"},
        {"image/jpeg", "jpg"},  {"application/octet-stream", "jpg"}, {"", "jpg"}, {"image/webp+png", "png"},
    };
    for (auto [value, want] : exts) EXPECT_EQ(ext_from_content_type(value), want) << value;
}

TEST_F(SuwayomiTest, BaseWithAPathAndBasicAuthorization) {
    fake.on("/suwayomi/api/v1/source/list", ScriptedReply::json(Json::array()));
    struct Case {
        const char* user;
        const char* pass;
        std::optional<std::string> header;
    };
    // The header is missing only when both halves are blank; a lone user or a lone password still
    // produces one. The last case shows the user trimmed and the password sent with its spaces.
    const Case cases[] = {
        {"", "", std::nullopt},
        {"", "secret", http::basic_authorization("", "secret")},
        {"me", "", http::basic_authorization("me", "")},
        {"  me  ", " pw ", http::basic_authorization("me", " pw ")},
    };
    for (const auto& c : cases) {
        fake.clear_requests();
        // The blanks and three slashes around the base must vanish while its /suwayomi prefix
        // stays, giving the single-slash target checked below.
        Json args = {{"baseUrl", " " + fake.base_url() + "/suwayomi/// "}, {"username", c.user}, {"password", c.pass}};
        EXPECT_EQ(ok("suwayomi_sources", args), Json::array());
        auto seen = fake.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, "/suwayomi/api/v1/source/list");
        EXPECT_EQ(seen[0].authorization, c.header) << c.user << ":" << c.pass;
        EXPECT_EQ(seen[0].user_agent, "Kavrel-Desktop");
    }
}

// A failure takes one of three forms: the server answered with an error status, its answer could
// not be read, or it could not be reached. The first two name the request path, the third the
// cause.
TEST_F(SuwayomiTest, TheThreeMessages) {
    ScriptedReply missing = ScriptedReply::bytes("<html>no</html>", "text/html");
    missing.status = 404;
    fake.on(FakeSuwayomi::manga_path(12), missing);
    EXPECT_EQ(err("suwayomi_manga_meta", conn_args({{"mangaId", 12}})), "Suwayomi returned 404 Not Found for /api/v1/manga/12");

    // 599 has no standard reason phrase, so the placeholder text takes its place in the message.
    fake.on(FakeSuwayomi::SOURCE_LIST, ScriptedReply::status_only(599));
    EXPECT_EQ(err("suwayomi_sources", conn_args()), "Suwayomi returned 599 <unknown status code> for /api/v1/source/list");

    // A login page delivered with a success status gets past the status check and is only caught
    // by the JSON parser.
    fake.on(FakeSuwayomi::SOURCE_LIST, ScriptedReply::bytes("<html>login</html>", "text/html"));
    auto html = err("suwayomi_sources", conn_args());
    EXPECT_TRUE(html.starts_with("Bad Suwayomi response for /api/v1/source/list: [json.exception.parse_error")) << html;

    // The body breaks off after the reply has begun. That counts as a bad response, not as an
    // unreachable server, because a status had already arrived.
    ScriptedReply cut = ScriptedReply::json(Json::array({1, 2, 3, 4, 5, 6, 7, 8}));
    cut.cut_after = 4;
    fake.on(FakeSuwayomi::SOURCE_LIST, cut);
    EXPECT_TRUE(err("suwayomi_sources", conn_args()).starts_with("Bad Suwayomi response for /api/v1/source/list: "));

    // The inner server is created only to obtain a port. Once its scope ends nothing of this test
    // listens there, so the connection is refused.
    int closed_port;
    {
        FakeSuwayomi gone;
        closed_port = gone.port();
    }
    Json closed = conn_args();
    closed["baseUrl"] = "http://127.0.0.1:" + std::to_string(closed_port);
    auto unreachable = err("suwayomi_sources", closed);
    EXPECT_TRUE(unreachable.starts_with("Could not reach Suwayomi: ")) << unreachable;
    // The prefix alone isn't enough; the underlying cause has to follow it.
    EXPECT_GT(unreachable.size(), std::string("Could not reach Suwayomi: ").size());

    Json no_scheme = conn_args();
    no_scheme["baseUrl"] = "127.0.0.1:" + std::to_string(fake.port());
    fake.clear_requests();
    EXPECT_TRUE(err("suwayomi_sources", no_scheme).starts_with("Could not reach Suwayomi: "));
    EXPECT_TRUE(fake.requests().empty()) << "no scheme is added";

    fake.on(FakeSuwayomi::SOURCE_LIST, ScriptedReply::json(nullptr));
    EXPECT_EQ(ok("suwayomi_sources", conn_args()), Json::array()) << "null is an answer, not an error";
}

TEST_F(SuwayomiTest, SourcesDropTheLocalSourceAndIdlessOnes) {
    // An entry is dropped for the id 0, as text or number, for the exact language localsourcelang,
    // or for lacking a usable id. Both comparisons are exact, so "00" with LocalSourceLang stays.
    fake.on(FakeSuwayomi::SOURCE_LIST, ScriptedReply::json(Json::parse(R"J([
        {"id":"0","name":"Local source","lang":"localsourcelang"},
        {"id":123,"name":"Local by lang","lang":"localsourcelang"},
        {"id":0,"name":"Local by number"},
        {"id":"00","name":"Double zero","lang":"LocalSourceLang"},
        {"id":6247824327199706550,"name":"Big","lang":"en","displayName":"Big (EN)","iconUrl":"/icon/big","baseUrl":"https://big.example","extra":1},
        {"name":"No id"},
        {"id":null,"name":"Null id"},
        {"id":true},
        {"id":"abc","lang":7},
        {"id":"abc","lang":7},
        "not an object"
    ])J")));
    // Ids become strings, which keeps all 19 digits of the large one; a double could not hold
    // them. Absent or wrongly typed fields turn into empty strings, unknown ones such as extra
    // disappear, and the duplicate abc entries both remain.
    Json want = Json::parse(R"J([
        {"id":"00","name":"Double zero","lang":"LocalSourceLang","display_name":"","icon_url":"","base_url":""},
        {"id":"6247824327199706550","name":"Big","lang":"en","display_name":"Big (EN)","icon_url":"/icon/big","base_url":"https://big.example"},
        {"id":"abc","name":"","lang":"","display_name":"","icon_url":"","base_url":""},
        {"id":"abc","name":"","lang":"","display_name":"","icon_url":"","base_url":""}
    ])J");
    Json got = ok("suwayomi_sources", conn_args());
    EXPECT_EQ(got, want) << got.dump();
    EXPECT_EQ(got[0].begin().key(), "id") << "fields in their documented order";

    // An object where a list belongs counts as an empty list, not as an error.
    fake.on(FakeSuwayomi::SOURCE_LIST, ScriptedReply::json({{"sources", Json::array()}}));
    EXPECT_EQ(ok("suwayomi_sources", conn_args()), Json::array());
}

TEST(SearchRows, KeepsUsableIdsInOrder) {
    // An id must read as a nonzero integer, so 12.5, "x", 0, null and a missing id drop the row,
    // while "12" and -4 are kept. Repeated ids aren't merged. inLibrary has to be a real boolean;
    // the string "true" reads as false.
    Json answer = Json::parse(R"({"hasNextPage":true,"mangaList":[
        {"id":5,"title":"A","url":"/a","thumbnailUrl":"/t/a","inLibrary":true},
        {"id":"12","title":"B","inLibrary":"true"},
        {"id":-4,"title":"Negative"},
        {"title":"No id"},{"id":null},{"id":12.5},{"id":"x"},{"id":0},
        {"id":5,"title":"A again"}
    ]})");
    Json got = Json(search_rows(answer));
    Json want = Json::parse(R"J([
        {"id":5,"title":"A","url":"/a","thumbnail_url":"/t/a","in_library":true},
        {"id":12,"title":"B","url":"","thumbnail_url":"","in_library":false},
        {"id":-4,"title":"Negative","url":"","thumbnail_url":"","in_library":false},
        {"id":5,"title":"A again","url":"","thumbnail_url":"","in_library":false}
    ])J");
    EXPECT_EQ(got, want) << got.dump();
    // Without a mangaList array there are no rows, whatever the outer type is.
    EXPECT_TRUE(search_rows(Json::object()).empty());
    EXPECT_TRUE(search_rows(Json{{"mangaList", Json::object()}}).empty());
    EXPECT_TRUE(search_rows(Json::array()).empty());
}

TEST_F(SuwayomiTest, SearchSendsTheTrimmedTermAndTheFirstPage) {
    fake.on(FakeSuwayomi::source_path("77", "search"), ScriptedReply::json({{"mangaList", {{{"id", 1}, {"title", "X"}}}}}));
    Json got = ok("suwayomi_search", conn_args({{"sourceId", "77"}, {"query", "  one piece [x] "}}));
    EXPECT_EQ(got.size(), 1u);
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The outer blanks are gone, inner spaces are written as plus signs and the brackets are
    // percent-encoded.
    EXPECT_EQ(seen[0].target, "/api/v1/source/77/search?searchTerm=one+piece+%5Bx%5D&pageNum=1");

    fake.clear_requests();
    // A blank term is still sent, with searchTerm empty. The author search differs: it answers a
    // blank author without asking the server.
    ok("suwayomi_search", conn_args({{"sourceId", "77"}, {"query", "   "}}));
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].query, (test::Pairs{{"searchTerm", ""}, {"pageNum", "1"}}));
}

TEST_F(SuwayomiTest, AHostileSourceIdStaysOnePathSegment) {
    fake.clear_requests();
    // Dots are encoded along with the slashes, because a bare .. segment could be resolved away
    // before the request is sent. No reply is set for this path, so the 404 shows which one was
    // asked for.
    EXPECT_EQ(err("suwayomi_search", conn_args({{"sourceId", "../../manga/1?x=#"}, {"query", "a"}})),
              "Suwayomi returned 404 Not Found for /api/v1/source/%2E%2E%2F%2E%2E%2Fmanga%2F1%3Fx%3D%23/search");
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/v1/source/%2E%2E%2F%2E%2E%2Fmanga%2F1%3Fx%3D%23/search");
    // The question mark and hash inside the id started neither a query nor a fragment, so the real
    // parameters arrive whole.
    EXPECT_EQ(seen[0].query, (test::Pairs{{"searchTerm", "a"}, {"pageNum", "1"}}));
}

TEST_F(SuwayomiTest, AuthorSearchPicksTheFirstTextAuthorFilter) {
    const std::string filters = FakeSuwayomi::source_path("9", "filters");
    const std::string quick = FakeSuwayomi::source_path("9", "quick-search");
    // Index 1 has the right name but the wrong type, and index 2 fails because the type is
    // compared with its case. Index 3 is the first Text filter whose name contains author, so it
    // is chosen over the exact match at 4.
    fake.on(filters, ScriptedReply::json(Json::parse(R"J([
        {"type":"Header","filter":{"name":"Filters"}},
        {"type":"Select","filter":{"name":"Author"}},
        {"type":"TEXT","filter":{"name":"Author"}},
        {"type":"Text","filter":{"name":"AUTHOR'S NAME"}},
        {"type":"Text","filter":{"name":"Author"}}
    ])J")));
    fake.on("POST", quick, ScriptedReply::json({{"mangaList", {{{"id", 3}, {"title", "Hit"}}}}}));
    Json got = ok("suwayomi_search_author", conn_args({{"sourceId", "9"}, {"author", "  Oda Eiichirō "}}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["title"], "Hit");
    auto posted = fake.requests_to(quick);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].method, "POST");
    EXPECT_EQ(posted[0].target, quick + "?pageNum=1");
    EXPECT_EQ(posted[0].content_type, "application/json");
    // The position counts all filters in the server's list, not just the text ones, hence 3. The
    // author goes into the filter's state, trimmed, and searchTerm stays empty.
    EXPECT_EQ(posted[0].body, R"({"filter":[{"position":3,"state":"Oda Eiichirō"}],"searchTerm":""})");

    // The name is lower-cased before the look-up, so the word counts in any case, but only as itself.
    fake.on(filters, ScriptedReply::json(Json::parse(R"J([{"type":"Text","filter":{"name":"ÄUTHOR"}},
        {"type":"Text","filter":{"name":"Name des AUTHORS"}}])J")));
    fake.clear_requests();
    ok("suwayomi_search_author", conn_args({{"sourceId", "9"}, {"author", "x"}}));
    ASSERT_EQ(fake.requests_to(quick).size(), 1u);
    // The first name begins with Ä and so doesn't contain author once lower-cased. The second
    // holds it inside AUTHORS, which gives position 1.
    EXPECT_EQ(Json::parse(fake.requests_to(quick)[0].body)["filter"][0]["position"], 1);

    // The second entry's filter is a bare string with no name to read, so it can't qualify
    // although its text would match.
    fake.on(filters, ScriptedReply::json(Json::parse(R"J([{"type":"Text","filter":{"name":"Title"}},
        {"type":"Text","filter":"Author"}])J")));
    fake.clear_requests();
    EXPECT_EQ(ok("suwayomi_search_author", conn_args({{"sourceId", "9"}, {"author", "x"}})), Json::array());
    EXPECT_EQ(fake.requests().size(), 1u) << "no quick search without a qualifying filter";

    fake.clear_requests();
    EXPECT_EQ(ok("suwayomi_search_author", conn_args({{"sourceId", "9"}, {"author", " \t "}})), Json::array());
    EXPECT_TRUE(fake.requests().empty()) << "a blank author asks nothing";

    // The filter look-up succeeds here, so the error has to name the path of the second request.
    fake.on(filters, ScriptedReply::json(Json::parse(R"J([{"type":"Text","filter":{"name":"Author"}}])J")));
    fake.on("POST", quick, ScriptedReply::status_only(500));
    EXPECT_EQ(err("suwayomi_search_author", conn_args({{"sourceId", "9"}, {"author", "x"}})),
              "Suwayomi returned 500 Internal Server Error for /api/v1/source/9/quick-search");
}

TEST_F(SuwayomiTest, MangaMetaAndTheOnlineRefresh) {
    fake.on(FakeSuwayomi::manga_path(42), ScriptedReply::json({{"title", "T"}, {"artist", "A"}, {"realUrl", nullptr}}));
    // Absent and null both mean an online refresh. Only an explicit false leaves the parameter
    // out.
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), "/api/v1/manga/42?onlineFetch=true"},
        {{{"online", nullptr}}, "/api/v1/manga/42?onlineFetch=true"},
        {{{"online", true}}, "/api/v1/manga/42?onlineFetch=true"},
        {{{"online", false}}, "/api/v1/manga/42"},
    };
    for (const auto& [extra, target] : cases) {
        fake.clear_requests();
        Json args = conn_args(extra);
        args["mangaId"] = 42;
        // The missing author and the null realUrl both come back as empty strings.
        EXPECT_EQ(ok("suwayomi_manga_meta", args), Json::parse(R"({"title":"T","author":"","artist":"A","real_url":""})"));
        ASSERT_EQ(fake.requests().size(), 1u);
        EXPECT_EQ(fake.requests()[0].target, target) << extra.dump();
    }
    fake.clear_requests();
    // Arguments of the wrong type are refused before anything is sent: a string is no boolean, and
    // 4.5 is no manga id. The empty request list below confirms it.
    EXPECT_TRUE(err("suwayomi_manga_meta", conn_args({{"mangaId", 42}, {"online", "no"}}))
                    .starts_with("invalid args `online` for command `suwayomi_manga_meta`: "));
    EXPECT_TRUE(err("suwayomi_chapter_pages", conn_args({{"mangaId", 4.5}}))
                    .starts_with("invalid args `mangaId` for command `suwayomi_chapter_pages`: "));
    EXPECT_TRUE(fake.requests().empty());

    // An answer that isn't an object still succeeds, with all four fields blank.
    fake.on(FakeSuwayomi::manga_path(43), ScriptedReply::json(Json::array()));
    EXPECT_EQ(ok("suwayomi_manga_meta", conn_args({{"mangaId", 43}})),
              Json::parse(R"({"title":"","author":"","artist":"","real_url":""})"));
}

TEST_F(SuwayomiTest, ChapterListKeepsParsableNumbersInServerOrder) {
    // A chapter number may be fractional, signed or written as a string, but the whole string must
    // parse, so "7a", " 7" and "7 " are dropped. So are missing and null numbers. Zero is a valid
    // chapter, which means it can't double as the mark for an unreadable number.
    fake.on(FakeSuwayomi::chapters_path(7), ScriptedReply::json(Json::parse(R"J([
        {"chapterNumber":12.5,"pageCount":20,"name":"Ch 12.5"},
        {"chapterNumber":"7","pageCount":"18"},
        {"chapterNumber":"7a","pageCount":1},
        {"chapterNumber":" 7","pageCount":1},
        {"chapterNumber":"7 ","pageCount":1},
        {"pageCount":1},
        {"chapterNumber":null},
        {"chapterNumber":0,"pageCount":-1,"name":"Zero"},
        {"chapterNumber":"+3.5","name":"Plus"},
        {"chapterNumber":"-1"},
        {"chapterNumber":12.5,"name":"Again"}
    ])J")));
    Json got = ok("suwayomi_chapter_pages", conn_args({{"mangaId", 7}, {"online", false}}));
    // Page counts read as integers: "18" becomes 18, a missing one becomes 0 and -1 passes
    // unchanged. Neither sorting nor merging takes place, so 12.5 appears first and last.
    Json want = Json::parse(R"J([
        {"number":12.5,"page_count":20,"name":"Ch 12.5"},
        {"number":7.0,"page_count":18,"name":""},
        {"number":0.0,"page_count":-1,"name":"Zero"},
        {"number":3.5,"page_count":0,"name":"Plus"},
        {"number":-1.0,"page_count":0,"name":""},
        {"number":12.5,"page_count":0,"name":"Again"}
    ])J");
    EXPECT_EQ(got, want) << got.dump();
    EXPECT_EQ(fake.requests().back().target, "/api/v1/manga/7/chapters");

    fake.on(FakeSuwayomi::chapters_path(8), ScriptedReply::json({{"chapters", Json::array()}}));
    EXPECT_EQ(ok("suwayomi_chapter_pages", conn_args({{"mangaId", 8}})), Json::array());
}

TEST_F(SuwayomiTest, PingReportsVersionSourcesAndTheListFailure) {
    // Three entries, of which the local source isn't counted, so the expected count is 2.
    const Json two_sources = Json::parse(R"J([{"id":"0","lang":"localsourcelang"},{"id":"1"},{"id":2}])J");
    struct Case {
        const char* name;
        ScriptedReply about;
        ScriptedReply list;
        Json want;
    };
    // The source list alone decides whether the server counts as connected: a 404 from the about
    // request costs only the version, whereas a 401 from the list also discards a version already
    // received. A revision is added only when it is a string, so 5 is ignored, and with an empty
    // version the text is " (r9)" including its leading space.
    const Case cases[] = {
        {"version and revision", ScriptedReply::json({{"version", "v1.1.1"}, {"revision", "r1540"}}),
         ScriptedReply::json(two_sources), {{"connected", true}, {"version", "v1.1.1 (r1540)"}, {"sources", 2}, {"message", nullptr}}},
        {"numeric revision", ScriptedReply::json({{"version", "v1"}, {"revision", 5}}), ScriptedReply::json(two_sources),
         {{"connected", true}, {"version", "v1"}, {"sources", 2}, {"message", nullptr}}},
        {"empty version", ScriptedReply::json({{"version", ""}, {"revision", "r9"}}), ScriptedReply::json(Json::array()),
         {{"connected", true}, {"version", " (r9)"}, {"sources", 0}, {"message", nullptr}}},
        {"neither", ScriptedReply::json(Json::object()), ScriptedReply::json(Json::array({{{"id", "0"}}})),
         {{"connected", true}, {"version", nullptr}, {"sources", 0}, {"message", nullptr}}},
        {"about 404", ScriptedReply::status_only(404), ScriptedReply::json(Json::object()),
         {{"connected", true}, {"version", nullptr}, {"sources", 0}, {"message", nullptr}}},
        {"list 401", ScriptedReply::json({{"version", "v1"}}), ScriptedReply::status_only(401),
         {{"connected", false}, {"version", nullptr}, {"sources", 0},
          {"message", "Suwayomi returned 401 Unauthorized for /api/v1/source/list"}}},
    };
    for (const auto& c : cases) {
        fake.on(FakeSuwayomi::ABOUT, c.about);
        fake.on(FakeSuwayomi::SOURCE_LIST, c.list);
        fake.clear_requests();
        Json got = ok("suwayomi_ping", conn_args());
        EXPECT_EQ(got, c.want) << c.name << ": " << got.dump();
        auto seen = fake.requests();
        // Both requests are made in each case, the about request first, even when it fails.
        ASSERT_EQ(seen.size(), 2u) << c.name;
        EXPECT_EQ(seen[0].path, FakeSuwayomi::ABOUT);
        EXPECT_EQ(seen[1].path, FakeSuwayomi::SOURCE_LIST);
    }

    Json closed = conn_args();
    closed["baseUrl"] = "http://127.0.0.1:1";
    // An unreachable server is an ordinary answer of this command, with connected false and the
    // reason in message. Only malformed arguments, as in the last check, make the call itself
    // fail.
    Json got = ok("suwayomi_ping", closed);
    EXPECT_FALSE(got["connected"]);
    EXPECT_TRUE(got["message"].get<std::string>().starts_with("Could not reach Suwayomi: ")) << got.dump();
    EXPECT_TRUE(err("suwayomi_ping", {{"baseUrl", "x"}, {"username", ""}})
                    .starts_with("invalid args `password` for command `suwayomi_ping`: "));
}

TEST_F(SuwayomiTest, AStalledServerFailsAtTheLoweredLimit) {
    // The limits are shared by the process. They are restored straight after the call and before
    // its result is checked, so later tests get the usual ones back.
    http::Limits saved = http::default_limits();
    http::set_default_limits({std::chrono::seconds(30), std::chrono::seconds(1)});
    ScriptedReply silent;
    // The server accepts the request but sends nothing, so the connection succeeds and it is the
    // one-second limit, not the 30-second one, that ends the wait.
    silent.hang = true;
    fake.on(FakeSuwayomi::SOURCE_LIST, silent);
    auto message = err("suwayomi_sources", conn_args());
    http::set_default_limits(saved);
    EXPECT_TRUE(message.starts_with("Could not reach Suwayomi: Operation too slow")) << message;
}

// Icons: a decoded image's size and bands, and the data URL around it.
struct Icon {
    std::uint32_t width = 0, height = 0;
    int bands = 0;
};
// Takes a data URL apart and decodes the picture inside, so that tests can compare real dimensions
// and bands instead of encoded bytes. Problems are recorded as expectations of the calling test.
Icon decode_icon(const Json& answer) {
    const std::string prefix = "data:image/png;base64,";
    std::string text = answer.get<std::string>();
    EXPECT_TRUE(text.starts_with(prefix)) << text.substr(0, 40);
    std::string b64 = text.substr(prefix.size());
    // Base64 text is longer than the bytes it stands for, so a buffer of the text's own length is
    // large enough.
    std::string raw(b64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), int(b64.size()));
    EXPECT_GT(n, 0);
    // EVP_DecodeBlock counts padding as decoded zero bytes, so its result is a multiple of three.
    // For "TQ==" it returns 3, and taking off 2 leaves the one real byte.
    raw.resize(std::size_t(n) - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0));
    // The prefix only claims to be PNG; this checks the bytes themselves.
    EXPECT_EQ(image::sniff_format(test::bytes_of(raw)), image::Format::Png);
    auto img = image::Image::decode(test::bytes_of(raw));
    EXPECT_TRUE(img) << (img ? "" : img.error());
    // A picture that can't be decoded becomes a zero-sized Icon, which then fails the size
    // comparisons in the caller.
    return img ? Icon{img->width(), img->height(), img->bands()} : Icon{};
}

TEST_F(SuwayomiTest, IconsComeBackAsPngDataFittedTo64) {
    struct Case {
        int w, h;
        const char* suffix;
        const char* served_as;
        int bands;
        std::uint32_t want_w, want_h;
    };
    // The longer side becomes 64 and the other follows in proportion: 200 by 50 gives 64 by 16.
    // For 1000 by 3 the height would be about 0.19 and is held at 1. Smaller icons are enlarged,
    // as 16 by 16 shows. Two cases are served under a content type that doesn't fit, so the format
    // has to come from the bytes.
    const Case cases[] = {
        {96, 96, ".png", "image/png", 4, 64, 64},        {200, 50, ".png", "image/png", 3, 64, 16},
        {1000, 3, ".png", "image/png", 3, 64, 1},        {16, 16, ".png", "image/png", 4, 64, 64},
        {128, 64, ".jpg", "image/jpeg", 3, 64, 32},      {40, 20, ".png", "image/jpeg", 2, 64, 32},
        {30, 30, ".webp", "application/octet-stream", 3, 64, 64},
    };
    for (const auto& c : cases) {
        std::string path = "/api/v1/extension/icon/" + std::to_string(c.w) + "x" + std::to_string(c.h) + c.suffix;
        fake.on(path, ScriptedReply::bytes(test::encoded_picture(c.w, c.h, c.suffix, c.bands), c.served_as));
        Json answer = ok("suwayomi_icon_data", conn_args({{"path", path}}));
        // decode_icon reads the answer as a string, which would throw on null and cut off the
        // remaining cases.
        if (answer.is_null()) continue;
        Icon icon = decode_icon(answer);
        EXPECT_EQ(icon.width, c.want_w) << path;
        EXPECT_EQ(icon.height, c.want_h) << path;
        EXPECT_EQ(icon.bands, c.bands) << path << ": alpha and grey are kept";
    }
}

TEST_F(SuwayomiTest, IconFailuresAndRefusedPaths) {
    fake.clear_requests();
    // A blank path is refused before any request is made.
    EXPECT_EQ(err("suwayomi_icon_data", conn_args({{"path", "   "}})), "No icon");
    EXPECT_TRUE(fake.requests().empty());

    EXPECT_EQ(err("suwayomi_icon_data", conn_args({{"path", "/icon/none"}})),
              "Suwayomi returned 404 Not Found for /icon/none");

    // The content type says PNG, so it is the decoding that has to fail. The wording of that error
    // is left open.
    fake.on("/icon/html", ScriptedReply::bytes("<html>sign in</html>", "image/png"));
    EXPECT_FALSE(err("suwayomi_icon_data", conn_args({{"path", "/icon/html"}})).empty());

    // Credentials go to the base's own origin only: anything that would leave it makes no request.
    FakeSuwayomi other;
    std::string other_host = "127.0.0.1:" + std::to_string(other.port());
    fake.clear_requests();
    // Each path lacks the leading slash and would change the host part when appended to the base.
    // After a base ending in a port, @ turns the base's host and port into user information and
    // makes the other server the host; icon.png and the colon form spoil the port.
    for (std::string path : {"@" + other_host + "/x", std::string("icon.png"), ":" + std::to_string(other.port()) + "/x"}) {
        Json args = conn_args({{"path", path}});
        // Real credentials are given so that a request to the wrong place would matter. Both
        // servers must have seen nothing.
        args["username"] = "me";
        args["password"] = "pw";
        EXPECT_EQ(err("suwayomi_icon_data", args), http::unusable_url_message()) << path;
    }
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(other.requests().empty());

    // The counterpart: a path with a leading slash stays on the base's origin and does receive the
    // credentials, even with only a password set.
    fake.on("/icon/ok", ScriptedReply::bytes(test::encoded_picture(8, 8, ".png"), "image/png"));
    ok("suwayomi_icon_data", conn_args({{"path", "/icon/ok"}, {"password", "pw"}}));
    ASSERT_EQ(fake.requests_to("/icon/ok").size(), 1u);
    EXPECT_EQ(fake.requests_to("/icon/ok")[0].authorization, http::basic_authorization("", "pw"));
}

TEST(SuwayomiCommands, RunAsyncAndAnswerLater) {
    CommandTable t;
    register_suwayomi_commands(t);
    for (const char* name : {"suwayomi_ping", "suwayomi_sources", "suwayomi_search", "suwayomi_search_author",
                             "suwayomi_manga_meta", "suwayomi_chapter_pages", "suwayomi_icon_data"}) {
        const CommandRow* row = t.find(name);
        // The pointer is dereferenced next, so a missing row has to end the test here.
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->mode, RunMode::Async) << name;
        EXPECT_TRUE(row->deferred) << name << ": network work leaves the executor";
    }
}

TEST(DownloadCancel, ACancelRightAfterTheRequestStopsItThoughItsArgumentsAreReadLater) {
    // Pausing a download the moment it shows as started: the cancel is answered at once while the
    // download's arguments wait for a thread of the busy executor; the cancel must still hold.
    CommandTable table;
    register_dispatcher_commands(table);
    register_download_commands(table);
    Dispatcher dispatcher{table, Runtime::instance()};
    SUWA_CANCEL = true;  // a cancel left from an earlier download is cleared by the next one

    // hardware_concurrency may return 0 when the number is unknown, so at least four blockers are
    // started. The executor needs to have this many threads: with fewer, some blockers would never
    // start and the wait on the latch would not end.
    const unsigned threads = std::max(4u, std::thread::hardware_concurrency());
    std::latch busy(threads);
    std::promise<void> release;
    // All the blockers wait for the same signal, so each holds its own copy of a shared future.
    std::shared_future<void> released = release.get_future().share();
    for (unsigned i = 0; i < threads; ++i)
        Runtime::instance().spawn([&busy, released] {
            busy.count_down();
            released.wait();
        });
    // Returns once each blocker is running, not merely queued. From here until the release, the
    // download's arguments can't be read.
    busy.wait();

    // The plan is empty, the server address has nothing to offer and the library folder doesn't
    // exist; the test is about the cancel flag, not about what gets downloaded.
    Json args = {{"baseUrl", "http://127.0.0.1:1"}, {"username", ""},        {"password", ""},
                 {"mangaId", 7},                      {"libraryRoot", "/nonexistent"}, {"seriesName", "Early"},
                 {"plan", Json::array()},             {"format", "cbz"},      {"deleteLoose", false},
                 {"raw", false},                      {"chaptersFolder", true}, {"volumesInRoot", false}};
    // The callback runs later on another thread. Sharing the promise keeps it alive until then and
    // lets the callback be copied, which a promise itself doesn't allow.
    auto answered = std::make_shared<std::promise<Outcome>>();
    auto download = answered->get_future();
    dispatcher.invoke("suwayomi_download_series", Payload::of_json(args),
                      [answered](Outcome o) { answered->set_value(std::move(o)); });
    // The blockers still hold their threads, so the old cancel must have been cleared within
    // invoke itself. If the clearing waited for the arguments, it would wipe out the cancel sent
    // next.
    EXPECT_FALSE(SUWA_CANCEL.load());
    // This has to be answered while the executor is blocked; a cancel that waited for one of those
    // threads would hang here, before the release.
    ASSERT_TRUE(test::call(dispatcher, "suwayomi_cancel_download").has_value());
    release.set_value();
    // The wait is bounded so that a download that never answers fails the test instead of hanging
    // it.
    ASSERT_EQ(download.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    download.get();
    // The download's outcome is not judged. What counts is that the flag is still set after the
    // delayed part ran, so nothing there cleared it again.
    EXPECT_TRUE(SUWA_CANCEL.load());
    // The flag is global to the process, so it is put back for the tests that follow.
    SUWA_CANCEL = false;
}

}  // namespace
}  // namespace kavrel::suwayomi
