/*
 * Checks the companion side of the OPDS server from both ends: the app's commands that publish
 * state and take queued requests, and the HTTP routes a remote device calls. A typical test starts
 * the server on a free loopback port, sets state through a command and reads it back over HTTP, or
 * posts a request and takes it from the queue with a command. The first tests cover the record
 * reader, target comparison and volume numbers without a server. Server, event sink, reveal hook
 * and test clock are shared by the whole process, so the fixture resets them after each test.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "image/test_images.h"
#include "lib/command_table.h"
#include "lib/event_sink.h"
#include "open_files/open_files.h"
#include "opds/companion.h"
#include "opds/loopback_client.h"
#include "reader/thumbs_fixture.h"
#include "support/capture_sink.h"
#include "support/temp_dir.h"

namespace kavrel::opds {
namespace {

namespace fs = std::filesystem;
using kavrel::test::write_file;

TEST(CompanionRecords, ReadingRules) {
    // Only the id is required; the other fields fall back to their defaults and are still written
    // out.
    auto req = parse_record<DownloadReq>(R"({"id":"x"})");
    ASSERT_TRUE(req) << req.error();
    EXPECT_EQ(Json(*req).dump(), R"({"id":"x","title":"","vol":null,"chapters":null,"at":0})");
    // A record may also be an array, whose values fill the fields in their written order: id,
    // title, vol. Fields past its end keep their defaults.
    auto arr = parse_record<DownloadReq>(R"(["x","T",2])");
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(Json(*arr).dump(), R"({"id":"x","title":"T","vol":2,"chapters":null,"at":0})");
    // Keys may come in any order, an unknown key is ignored, and null for an optional field means
    // it is not set. The whole number 1 is accepted where a double is kept.
    auto full = parse_record<DownloadReq>(R"({"chapters":[1,2.5],"vol":null,"id":"y","extra":{}})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->chapters, (std::vector<double>{1, 2.5}));
    EXPECT_FALSE(full->vol);

    // Each of these refuses the record.
    const char* refused[] = {
        R"(["x","T",2,[1],5,"more"])",  // more values than fields
        R"({"id":"x","vol":-1})",       R"({"id":"x","vol":2.5})",
        R"({"id":"x","title":null})",   // null is not absent for a text
        R"({"id":"x","id":"y"})",       // a repeated key
        R"({"title":"no id"})",         R"({"id":5})",
        R"({"id":"x"} x)",              R"({"id":"x","chapters":[1,"2"]})",
        R"({"id":"x","chapters":3})",   R"({"id":"x","at":1e3})",
        R"("x")",
    };
    // Numbers are judged by how they are written: 1e3 is a whole value but is refused for "at",
    // just as 2.5 is for "vol". One bad element refuses a whole list.
    for (const char* body : refused) EXPECT_FALSE(parse_record<DownloadReq>(body)) << body;

    auto cmd = parse_record<RemoteCmd>(R"({"action":"seek"})");
    ASSERT_TRUE(cmd);
    EXPECT_EQ(Json(*cmd).dump(), R"({"action":"seek","value":null})");
    EXPECT_FALSE(parse_record<RemoteCmd>(R"({"value":1})"));
    EXPECT_FALSE(parse_record<RemoteCmd>("{}"));

    // Takes JSON that is already parsed, where parse_record starts from text. The progress 1 comes
    // back as 1.0 because the field is a double.
    auto status = read_record<DownloadStatus>(Json::parse(R"({"id":"d","progress":1})"));
    ASSERT_TRUE(status);
    EXPECT_EQ(Json(*status).dump(),
              R"({"id":"d","title":"","vol":null,"status":"","progress":1.0,"chapters":null,"reason":""})");
    // The result is kept as whatever JSON was given, while the typed fields around it are
    // converted.
    auto task = read_record<TaskStatus>(Json::parse(R"({"id":"t","result":{"n":[1]},"run_at":5})"));
    ASSERT_TRUE(task);
    EXPECT_EQ(Json(*task).dump(),
              R"({"id":"t","kind":"","title":"","status":"","progress":0.0,"message":"","result":{"n":[1]},"run_at":5.0})");
    // An empty array is a record with no values, so it only passes where no field is required.
    auto activity = read_record<ActivityRecord>(Json::array());
    ASSERT_TRUE(activity) << "an activity record has no required key";
    EXPECT_EQ(Json(*activity).dump(), R"({"kind":"","title":"","detail":"","at":0})");
}

TEST(CompanionRecords, DownloadTargets) {
    using Chapters = std::optional<std::vector<double>>;
    // NaN is not equal to itself, so a chapter list that contains it matches no other list, not
    // even an identical one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<std::uint64_t> vol_a, vol_b;
        Chapters ch_a, ch_b;
        bool same;
    };
    // Volume not set and volume 0 are different targets, and chapter lists are compared in order,
    // so 1, 2 differs from 2, 1. A list also differs from no list.
    const Case cases[] = {
        {2, 2, {}, {}, true},
        {{}, 0, {}, {}, false},
        {{}, {}, std::vector<double>{1, 2}, std::vector<double>{1, 2}, true},
        {{}, {}, std::vector<double>{1, 2}, std::vector<double>{2, 1}, false},
        {{}, {}, std::vector<double>{1}, {}, false},
        {{}, {}, std::vector<double>{nan}, std::vector<double>{nan}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_target("d", c.vol_a, c.ch_a, "d", c.vol_b, c.ch_b), c.same);
    }
    // Ids are compared with their case.
    EXPECT_FALSE(same_target("d", {}, {}, "D", {}, {}));

    // Both entries have the same id, but only the first shares volume 2 with the new control. The
    // action is not part of the target, so the pause goes and the cancel for volume 3 stays.
    std::vector<DownloadControl> queue = {{"d1", 2, {}, "pause"}, {"d1", 3, {}, "cancel"}};
    const DownloadControl resume{"d1", 2, {}, "resume"};
    // Only removes entries; adding the new one is left to the caller, which puts it at the end of
    // the queue.
    drop_same_target(queue, resume);
    queue.push_back(resume);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].action, "cancel");
    EXPECT_EQ(queue[1].action, "resume");
}

TEST(CompanionLibrary, VolumeNumbers) {
    // The word "vol" or "volume" must not follow a letter such as the "re" of "revolution", nor
    // run on into "volumes". A failed match does not end the search: "vol.x vol 5" gives 5. The
    // largest 32-bit value is accepted and a larger number gives none instead of wrapping round.
    // Names without a file extension give none; in "Vol.3" the 3 itself stands where the extension
    // would be.
    const std::pair<std::string, std::optional<std::uint32_t>> names[] = {
        {"Vol.3.cbz", 3},
        {"Volume 12.cbz", 12},
        {"My Series vol_007.pdf", 7},
        {"vol.x vol 5.cbz", 5},
        {"revolution 2.cbz", {}},
        {"volumes 3.cbz", {}},
        {"vol99999999999.cbz", {}},
        {"vol4294967295.cbz", 4294967295u},
        {"Series V01.cbz", {}},
        {"Vol.3", {}},
        {"Vol 4", {}},
        {"日本vol 8.cbz", 8},
        {"x-VOL-9.cbz", 9},
    };
    for (const auto& [name, want] : names) EXPECT_EQ(stem_volume_number(name), want) << name;
}

// Commands called as the bridge calls them.
struct Commands {
    CommandTable table;
    Commands() {
        register_opds_commands(table);
        register_companion_commands(table);
    }
    // The lookup result is used unchecked, so the name must be one that the constructor
    // registered.
    Outcome call(const std::string& name, const Json& args = Json::object()) {
        const Payload payload = Payload::of_json(args);
        return table.find(name)->body(Args(name, payload));
    }
    // For commands expected to succeed. A refusal is recorded with its message, and the text
    // "failed" is returned so that later comparisons fail too instead of the test crashing.
    Json json(const std::string& name, const Json& args = Json::object()) {
        auto out = call(name, args);
        EXPECT_TRUE(out) << name << ": " << (out ? "" : out.error());
        return out ? std::get<Json>(*out) : Json("failed");
    }
};

// Nothing is served until a test calls start, so commands can also be tried against a stopped
// server. The port is 0 until then.
struct CompanionApi : ::testing::Test {
    kavrel::test::TempDir lib;
    Commands commands;
    std::uint16_t port = 0;
    std::shared_ptr<kavrel::test::CaptureSink> events = std::make_shared<kavrel::test::CaptureSink>();

    // May be called again within a test: each call takes a free port and begins with empty server
    // state. The assertion only leaves this helper, so after a failed start the port keeps its
    // former value.
    void start() {
        auto s = opds_start({lib.path().string()}, kavrel::test::free_loopback_port(), "", "", "local");
        ASSERT_TRUE(s) << s.error();
        port = s->port;
        set_event_sink(events);
    }
    void TearDown() override {
        // The server stops before the sink, the hook and the clock are reset, so no request is
        // served with half of them gone.
        opds_stop();
        set_event_sink(nullptr);
        set_reveal_main({});
        set_test_clock(std::nullopt);
    }
    httplib::Client client() const { return kavrel::test::loopback_client(port); }
    // Without any answer the test fails and the status is 0, which equals none of the expected
    // replies.
    std::pair<int, std::string> post(const std::string& path, const std::string& body, httplib::Headers h = {}) {
        auto r = client().Post(path, h, body, "application/json");
        EXPECT_TRUE(r) << path;
        return r ? std::pair(r->status, r->body) : std::pair(0, std::string());
    }
    std::pair<int, std::string> get(const std::string& path, httplib::Headers h = {}) {
        auto r = client().Get(path, h);
        EXPECT_TRUE(r) << path;
        return r ? std::pair(r->status, r->body) : std::pair(0, std::string());
    }
};

const std::pair<int, std::string> OK{200, R"({"ok":true})"};
// The body was read as text, but its JSON, a field or a value is not acceptable.
const std::pair<int, std::string> BAD_REQUEST{400, "bad request"};
// The body is refused before its JSON matters, because it is too long or not valid UTF-8.
const std::pair<int, std::string> BAD_BODY{400, "bad body"};

TEST_F(CompanionApi, SetAndTakeWhileStoppedAndRunning) {
    // While the server is stopped a set succeeds without keeping anything, and a take gives an
    // empty list instead of an error.
    EXPECT_EQ(commands.json("opds_set_tools", {{"tools", {{"a", 1}}}}), nullptr);
    EXPECT_EQ(commands.json("opds_set_library_meta", {{"organizable", {"s"}}}), nullptr);
    EXPECT_EQ(commands.json("opds_take_downloads"), Json::array());
    EXPECT_EQ(commands.json("opds_take_tasks"), Json::array());

    start();
    EXPECT_EQ(get("/opds/library-meta").second, R"({"organizable":[],"tools":null})") << "nothing set while stopped";
    for (auto path : {"/opds/downloads", "/opds/tasks", "/opds/activity"}) EXPECT_EQ(get(path).second, "[]");

    // The keys go in unsorted at several depths. They come out sorted at each level, while the
    // arrays, here and in "organizable", keep their order.
    commands.json("opds_set_tools", Json::parse(R"({"tools":{"z":1,"b":{"y":[{"d":1,"c":2}],"a":0}}})"));
    commands.json("opds_set_library_meta", {{"organizable", {"s2", "s1"}}});
    auto meta = client().Get("/opds/library-meta");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->body, R"({"organizable":["s2","s1"],"tools":{"b":{"a":0,"y":[{"c":2,"d":1}]},"z":1}})");
    EXPECT_EQ(meta->get_header_value("Content-Type"), "application/json");

    // Leaving the key out is an error, whereas an explicit null is accepted and clears the tools,
    // as the next call shows.
    auto missing = commands.call("opds_set_tools");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `tools` for command `opds_set_tools`: command opds_set_tools missing required key tools");
    commands.json("opds_set_tools", {{"tools", nullptr}});
    EXPECT_EQ(get("/opds/library-meta").second, R"({"organizable":["s2","s1"],"tools":null})");

    commands.json("opds_set_downloads", Json::parse(R"({"items":[{"id":"d","progress":0.5,"chapters":[1]}]})"));
    // The set is refused as a whole, with the parser's own reason after the name of the argument.
    auto no_id = commands.call("opds_set_downloads", Json::parse(R"({"items":[{"title":"x"}]})"));
    ASSERT_FALSE(no_id);
    EXPECT_EQ(no_id.error(), "invalid args `items` for command `opds_set_downloads`: missing field `id`");
    EXPECT_EQ(get("/opds/downloads").second,
              R"([{"id":"d","title":"","vol":null,"status":"","progress":0.5,"chapters":[1.0],"reason":""}])")
        << "a refused set keeps the old list";
    // The commands accept the array form too: the two values become the id and the kind.
    commands.json("opds_set_tasks", Json::parse(R"({"items":[["t","flow"]]})"));
    EXPECT_EQ(get("/opds/tasks").second,
              R"([{"id":"t","kind":"flow","title":"","status":"","progress":0.0,"message":"","result":null,"run_at":0.0}])");
    commands.json("opds_set_activity", Json::parse(R"({"items":[{"kind":"k","at":17}]})"));
    EXPECT_EQ(get("/opds/activity").second, R"([{"kind":"k","title":"","detail":"","at":17}])");

    EXPECT_EQ(post("/opds/download", R"({"id":"a"})"), OK);
    EXPECT_EQ(commands.json("opds_take_downloads").size(), 1u);
    EXPECT_EQ(commands.json("opds_take_downloads"), Json::array()) << "the second take finds nothing new";

    // A new start begins empty.
    start();
    EXPECT_EQ(get("/opds/library-meta").second, R"({"organizable":[],"tools":null})");
    EXPECT_EQ(get("/opds/downloads").second, "[]");
}

TEST_F(CompanionApi, QueueRules) {
    start();
    // Fixes the time, so the "at" of queued entries can be compared exactly. It also shows that
    // the server stamps them itself: the 99 sent by the client becomes 1234.
    set_test_clock(1234);
    EXPECT_EQ(post("/opds/download", R"({"id":"x","at":99})"), OK);
    // Answered as a success but not queued: the first request stays, with its empty title, and
    // "other" does not appear below.
    EXPECT_EQ(post("/opds/download", R"({"id":"x","title":"other"})"), OK) << "the same target again";
    EXPECT_EQ(post("/opds/download", R"({"id":"x","vol":0})"), OK);
    EXPECT_EQ(post("/opds/download", R"({"id":"x","chapters":[1,2]})"), OK);
    EXPECT_EQ(post("/opds/download", R"({"id":"x","chapters":[2,1]})"), OK);
    // An id of nothing but spaces counts as empty. Spaces around a real id are kept, so " a " is
    // queued just as it was sent.
    EXPECT_EQ(post("/opds/download", R"({"id":"   "})"), BAD_REQUEST);
    EXPECT_EQ(post("/opds/download", R"({"id":" a "})"), OK);
    EXPECT_EQ(post("/opds/download", R"({"id":"y",)"), BAD_REQUEST);
    // The byte 0xff can't occur in UTF-8, so this gets the other error text than the broken JSON
    // above it.
    EXPECT_EQ(post("/opds/download", "{\"id\":\"\xff\"}"), BAD_BODY);
    // The title alone has the maximum length, so the JSON around it takes the body over the limit.
    EXPECT_EQ(post("/opds/download", R"({"id":"big","title":")" + std::string(MAX_BODY_BYTES, 'a') + "\"}"), BAD_BODY);
    EXPECT_EQ(commands.json("opds_take_downloads").dump(),
              R"([{"id":"x","title":"","vol":null,"chapters":null,"at":1234},)"
              R"({"id":"x","title":"","vol":0,"chapters":null,"at":1234},)"
              R"({"id":"x","title":"","vol":null,"chapters":[1.0,2.0],"at":1234},)"
              R"({"id":"x","title":"","vol":null,"chapters":[2.0,1.0],"at":1234},)"
              R"({"id":" a ","title":"","vol":null,"chapters":null,"at":1234}])");
    EXPECT_EQ(post("/opds/download", R"({"id":"x"})"), OK);
    EXPECT_EQ(commands.json("opds_take_downloads").size(), 1u) << "after a take the same request queues again";

    // Controls work the other way round from downloads: a later one for the same target replaces
    // the earlier one and moves to the end. The pause for volume 2 is gone, and the resume comes
    // after the cancel.
    EXPECT_EQ(post("/opds/control", R"({"id":"d","vol":2,"action":"pause"})"), OK);
    EXPECT_EQ(post("/opds/control", R"({"id":"d","vol":3,"action":"cancel"})"), OK);
    EXPECT_EQ(post("/opds/control", R"({"id":"d","vol":2,"action":"resume"})"), OK);
    // Actions are matched with their case, and "stop" is not one of them.
    EXPECT_EQ(post("/opds/control", R"({"id":"d","action":"Pause"})"), BAD_REQUEST);
    EXPECT_EQ(post("/opds/control", R"({"id":"d","action":"stop"})"), BAD_REQUEST);
    EXPECT_EQ(commands.json("opds_take_controls").dump(),
              R"([{"id":"d","vol":3,"chapters":null,"action":"cancel"},{"id":"d","vol":2,"chapters":null,"action":"resume"}])");

    EXPECT_EQ(post("/opds/task", R"({"id":"t1","kind":"dedup_delete","params":{"selections":[]}})"), OK);
    // Tasks are told apart by id alone. The second t1 has another kind and other params, yet it is
    // dropped and the first stays as it was.
    EXPECT_EQ(post("/opds/task", R"({"id":"t1","kind":"flow","params":1})"), OK) << "the same id again";
    EXPECT_EQ(post("/opds/task", R"({"id":"t2","kind":"dedupe"})"), BAD_REQUEST);
    EXPECT_EQ(post("/opds/task", R"({"id":"t3"})"), BAD_REQUEST) << "an empty kind";
    EXPECT_EQ(commands.json("opds_take_tasks").dump(),
              R"([{"id":"t1","kind":"dedup_delete","series":"","title":"","params":{"selections":[]},"at":1234}])");

    auto get_post = client().Get("/opds/download");
    ASSERT_TRUE(get_post);
    EXPECT_EQ(get_post->status, 404) << "a POST route asked with GET";
}

TEST_F(CompanionApi, TaskPathsStayInsideTheLibrary) {
    const auto series = lib / "Series";
    write_file(series / "ch1" / "001.jpg", "x");
    write_file(series / "ch2.cbz", "x");
    kavrel::test::TempDir outside;
    write_file(outside / "001.jpg", "x");
    // By its text this path lies inside the library, but it leads out of it, so comparing path
    // prefixes alone would accept it.
    fs::create_directory_symlink(outside.path(), lib / "link-out");
    start();
    const std::string ch1 = (series / "ch1").string(), page = (series / "ch1" / "001.jpg").string(),
                      cbz = (series / "ch2.cbz").string(), out = outside.path().string(), root = lib.path().string();
    // Builds params with one selection in the object form, and the next helper builds the same
    // selection as an array. Both forms reach the task runners, so both must have their paths
    // checked.
    auto sel = [](const std::string& chapter, const std::string& entry, bool in_archive) {
        return Json{{"selections", Json::array({{{"chapterPath", chapter}, {"entry", entry}, {"inArchive", in_archive}}})}};
    };
    auto triple = [](const std::string& chapter, const std::string& entry, bool in_archive) {
        return Json{{"selections", Json::array({Json::array({chapter, entry, in_archive})})}};
    };
    struct Case {
        const char* what;
        const char* kind;
        Json params;
        bool queued;
    };
    // A loose page is a full path and must lie in the library, even if the file is gone by now; an
    // archive entry is only a name, so a leading slash does no harm. In the cases about
    // chapterPath the entry is one that a good chapter accepts, so the refusal comes from the
    // chapter. A flow may write into a library root, but a root is no chapter. "Series/../../etc"
    // climbs one folder above the library. Without "inArchive" an entry counts as a loose page.
    const Case cases[] = {
        // What the task runners send.
        {"a loose page", "dedup_delete", sel(ch1, page, false), true},
        {"a page gone since, still inside", "dedup_delete", sel(ch1, (series / "ch1" / "gone.jpg").string(), false), true},
        {"an archive page", "dedup_delete", sel(cbz, "001.jpg", true), true},
        {"an archive entry is a name, not a file", "dedup_delete", sel(cbz, "/x/001.jpg", true), true},
        {"the array form", "dedup_delete", triple(ch1, page, false), true},
        {"the array form in an archive", "dedup_delete", triple(cbz, "p.jpg", true), true},
        {"a flow into the library", "flow", {{"flowId", "f1"}, {"destDir", (lib / "Moved").string()}}, true},
        {"a flow into a root itself", "flow", {{"flowId", "f1"}, {"destDir", root}}, true},
        {"optimize settings", "optimize", {{"format", "webp"}, {"quality", 80}, {"profile", "fast"}, {"direction", "rtl"}}, true},
        {"organize", "organize", {{"perVolume", 8}, {"runAt", 5}}, true},
        {"a source", "source_link", {{"sourceId", "12345"}}, true},
        {"a number under a path key", "flow", {{"path", 5}}, true},
        // Paths that lead out of the library, at every place a task carries one.
        {"chapterPath outside", "dedup_delete", sel(out, page, false), false},
        {"chapterPath through ..", "dedup_delete", sel((series / ".." / ".." / "etc").string(), "001.jpg", true), false},
        {"chapterPath through a planted link", "dedup_delete", sel((lib / "link-out").string(), page, false), false},
        {"chapterPath the root itself", "dedup_delete", sel(root, page, false), false},
        {"chapterPath relative", "dedup_delete", sel("ch1", page, false), false},
        {"chapterPath empty", "dedup_delete", sel("", page, false), false},
        {"chapterPath with a NUL", "dedup_delete", sel(ch1 + std::string(1, '\0') + "x", page, false), false},
        {"a loose entry outside", "dedup_delete", sel(ch1, "/etc/passwd", false), false},
        {"a loose entry relative to the working folder", "dedup_delete", sel(ch1, "001.jpg", false), false},
        {"an entry without inArchive", "dedup_delete", {{"selections", {{{"chapterPath", ch1}, {"entry", out}}}}}, false},
        {"the array form outside", "dedup_delete", triple("/etc/x", "p.jpg", false), false},
        {"the array form, entry outside", "dedup_delete", triple(ch1, "/etc/x", false), false},
        {"a flow out of the library", "flow", {{"flowId", "f1"}, {"destDir", "/etc"}}, false},
        {"a flow's snake-case folder", "flow", {{"dest_dir", out}}, false},
        {"a flow's target path", "flow", {{"targets", {{{"title", "T"}, {"path", out}}}}}, false},
        {"seriesPath", "organize", {{"seriesPath", out}}, false},
        {"deep inside", "flow", {{"a", {{"b", Json::array({{{"path", out}}})}}}}, false},
        {"a list under a path key", "flow", {{"paths", {out}}}, false},
        {"an object under a path key", "flow", {{"destDir", {{"to", "/etc"}}}}, false},
        {"an absolute text under any key", "optimize", {{"target", "/etc/cron.d"}}, false},
        {"a home-relative text", "flow", {{"x", "~/Documents"}}, false},
        {"a file URL", "flow", {{"x", "file:///etc/passwd"}}, false},
    };
    int n = 0;
    std::vector<std::string> queued;
    for (const auto& c : cases) {
        // Each case needs an id of its own, because a repeated id is answered with success and
        // dropped, which would hide a refusal.
        const std::string id = fmt::format("t{}", n++);
        const auto reply = post("/opds/task", Json{{"id", id}, {"kind", c.kind}, {"params", c.params}}.dump());
        EXPECT_EQ(reply, c.queued ? OK : BAD_REQUEST) << c.what;
        if (c.queued) queued.push_back(id);
    }
    std::vector<std::string> taken;
    for (const auto& t : commands.json("opds_take_tasks")) taken.push_back(t["id"]);
    // The replies alone do not show what was queued: the accepted tasks, and no refused one, must
    // come out in the order they were sent.
    EXPECT_EQ(taken, queued);
}

TEST_F(CompanionApi, FullQueueIsBusy) {
    start();
    for (std::size_t i = 0; i < MAX_QUEUE; ++i) {
        // Doubled braces are how fmt writes a single one, so the first body is
        // {"id":"t0","kind":"flow"}.
        ASSERT_EQ(post("/opds/task", fmt::format(R"({{"id":"t{}","kind":"flow"}})", i)), OK);
    }
    EXPECT_EQ(post("/opds/task", R"({"id":"one more","kind":"flow"})"), (std::pair<int, std::string>{503, "Server busy"}));
    // Duplicates are looked for before the queue's size, so a client that repeats a request is not
    // told to wait.
    EXPECT_EQ(post("/opds/task", R"({"id":"t0","kind":"flow"})"), OK) << "a duplicate is dropped as usual";
    EXPECT_EQ(commands.json("opds_take_tasks").size(), MAX_QUEUE);
    // Taking the tasks empties the queue, so the id refused above now gets in. A refusal leaves no
    // trace of the id.
    EXPECT_EQ(post("/opds/task", R"({"id":"one more","kind":"flow"})"), OK);
}

TEST_F(CompanionApi, LibraryRoutesAndDisconnect) {
    const auto vols = lib / "Alpha" / "volumes cbz";
    // Volume 1 exists in two formats but is listed once, "volume_2.pdf" adds 2, and "extra.cbz"
    // has no number, which gives [1,2].
    for (auto name : {"Vol 1.cbz", "Vol 1.epub", "volume_2.pdf", "extra.cbz"}) write_file(vols / name, "x");
    // The files of this series lie directly in its folder. "Vol.01" and "Vol 1" are the same
    // number, so the list is just [1].
    write_file(lib / "Beta" / "Beta Vol.01.cbz", "x");
    write_file(lib / "Beta" / "Beta Vol 1.cbz", "x");
    // A series without any numbered volume is still listed, with an empty list.
    write_file(lib / "Gamma" / "volumes cbz" / "special.cbz", "x");
    start();
    EXPECT_EQ(get("/opds/volumes").second,
              R"([{"id":"alpha","title":"Alpha","vols":[1,2]},{"id":"beta","title":"Beta","vols":[1]},)"
              R"({"id":"gamma","title":"Gamma","vols":[]}])");
    const std::string caps = R"({"features":["music","chapters","clear","volumes","rejected"]})";
    EXPECT_EQ(get("/opds/caps").second, caps);
    EXPECT_EQ(post("/opds/caps", "").second, caps);

    EXPECT_EQ(post("/opds/disconnect", ""), OK) << "a client never seen";
    // Both requests come from the loopback address, but the device header makes the first a client
    // of its own, so two are counted.
    EXPECT_EQ(get("/opds", {{"X-Kavrel-Device", "Phone"}}).first, 200);
    EXPECT_EQ(get("/opds").first, 200);
    EXPECT_EQ(opds_clients()->size(), 2u);
    EXPECT_EQ(post("/opds/disconnect", ""), OK);
    auto left = opds_clients();
    ASSERT_EQ(left->size(), 1u) << "only the bare address goes";
    EXPECT_EQ(left->front().name, "Phone");
    // With the header, the disconnect finds the named client that the bare one left alone.
    EXPECT_EQ(post("/opds/disconnect", "", {{"X-Kavrel-Device", "Phone"}}), OK);
    EXPECT_TRUE(opds_clients()->empty());
    EXPECT_EQ(get("/opds/caps").first, 200);
    EXPECT_TRUE(opds_clients()->empty()) << "companion routes are not recorded";
}

TEST_F(CompanionApi, RemoteReaderStateAndCommands) {
    start();
    // Records each call of the reveal hook, so the comparison at the end also proves that "next"
    // did not call it.
    std::vector<std::string> order;
    set_reveal_main([&] { order.push_back("reveal"); });
    auto remote = client().Get("/opds/remote");
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->body, R"({"reader":null})");
    EXPECT_EQ(remote->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(get("/opds/remote/cover?i=0"), (std::pair<int, std::string>{404, "no cover"}));
    EXPECT_EQ(get("/opds/remote/page"), (std::pair<int, std::string>{404, "no page"}));
    EXPECT_EQ(get("/opds/remote/other"), (std::pair<int, std::string>{404, "Not found"}));

    // File paths must not reach the remote device: "path" is removed from the reader and from the
    // entries of "recent", while elements that aren't objects pass unchanged.
    commands.json("opds_set_reader_state",
                  Json::parse(R"({"reader":{"path":"/lib/A","page":3,"recent":[{"title":"B","path":"/lib/B"},"x"]}})"));
    // The trailing slash leads to the same route.
    EXPECT_EQ(get("/opds/remote/").second, R"({"reader":{"page":3,"recent":[{"title":"B"},"x"]}})");
    commands.json("opds_set_reader_state", {{"reader", "text"}});
    EXPECT_EQ(get("/opds/remote").second, R"({"reader":"text"})");
    commands.json("opds_set_reader_state", {{"reader", nullptr}});
    EXPECT_EQ(get("/opds/remote").second, R"({"reader":null})");

    const std::pair<int, std::string> unknown{400, R"({"error":"unknown action"})"};
    EXPECT_EQ(post("/opds/remote", R"({"action":"next"})"), OK);
    EXPECT_EQ(post("/opds/remote", R"({"action":"Next"})"), unknown);
    EXPECT_EQ(post("/opds/remote", R"({"action":"stop"})"), unknown);
    EXPECT_EQ(post("/opds/remote", "{}"), unknown);
    // Text that is not JSON counts as an unknown action here; only a body that isn't valid UTF-8,
    // like the next one, is a bad body.
    EXPECT_EQ(post("/opds/remote", "not json"), unknown);
    EXPECT_EQ(post("/opds/remote", "\xc3("), (std::pair<int, std::string>{400, R"({"error":"bad body"})"}));
    // The first event must have arrived before the hook below is set, since the hook expects to
    // count exactly one.
    ASSERT_TRUE(events->wait_count("remote:command", 1));
    // Runs while "open" is handled. Still seeing one event means the window was revealed before
    // the second was sent.
    set_reveal_main([&] {
        order.push_back("reveal");
        EXPECT_EQ(events->named("remote:command").size(), 1u) << "the window comes first";
    });
    EXPECT_EQ(post("/opds/remote", R"({"action":"open","value":{"series":"s"}})"), OK);
    ASSERT_TRUE(events->wait_count("remote:command", 2));
    auto sent = events->named("remote:command");
    EXPECT_EQ(sent[0].payload.dump(), R"({"action":"next","value":null})");
    EXPECT_EQ(sent[1].payload.dump(), R"({"action":"open","value":{"series":"s"}})");
    EXPECT_EQ(order, std::vector<std::string>{"reveal"});
}

TEST_F(CompanionApi, RemoteImagesFollowTheState) {
    // Starts without stored thumbnails, so the images must be made from the files written below.
    kavrel::test::fresh_thumbs_dir();
    using kavrel::test::jpeg;
    const auto a = lib / "A", b = lib / "B", c = lib / "C";
    // The sizes are chosen so that each page has its own size after scaling, which tells the test
    // which one was served. Pages are fitted into 720 by 1080: 1440x1080 becomes 720x540, and
    // 1000x2000 becomes 540x1080. Covers become 300 wide, so 600x300 gives 300x150.
    kavrel::test::make_series(a, {{"ch1", {jpeg("001.jpg", 1440, 1080), jpeg("002.jpg", 1080, 1080)}},
                                  {"ch2", {jpeg("001.jpg", 720, 2160), jpeg("002.jpg", 1000, 2000)}}});
    kavrel::test::make_series(b, {{"ch1", {jpeg("001.jpg", 600, 300)}}});
    kavrel::test::make_series(c, {{"ch1", {jpeg("001.jpg", 900, 300)}}});
    start();
    // Gives the size of a served image, or the reply's text if the status is not 200, so one table
    // can list both outcomes.
    auto size_of = [&](const std::string& path) {
        auto r = client().Get(path);
        if (!r || r->status != 200) return r ? r->body : std::string("no answer");
        auto id = kavrel::test::identify_bytes(r->body);
        return fmt::format("{} {}", id.width, id.height);
    };
    // Takes the page as JSON so that a test can also pass values of the wrong type. Of the four
    // recent entries only the first two have a path that a cover could come from.
    auto state = [&](Json page) {
        commands.json("opds_set_reader_state",
                      {{"reader",
                        {{"path", a.string()},
                         {"chapter", 1},
                         {"page", page},
                         {"recent", {{{"path", b.string()}}, {{"path", c.string()}}, {{"title", "no path"}}, "x"}}}}});
    };
    // Chapter and page count from 0, so this is the second page of "ch2", which is 1000x2000.
    state(1);
    // A query value replaces the one in the state, and one that is absent or not a number leaves
    // the state's in force: "c=0" alone gives page 1 of chapter 0, the 1080x1080 one. A number
    // past the end gives no page. Covers have no such fallback, and the first "i" counts, so
    // "i=x&i=0" finds nothing.
    const std::pair<std::string, std::string> cases[] = {
        {"/opds/remote/page", "540 1080"},        {"/opds/remote/page?c=0&p=0", "720 540"},
        {"/opds/remote/page?c=0", "720 720"},     {"/opds/remote/page?p=0", "360 1080"},
        {"/opds/remote/page?c=x&p=0", "360 1080"}, {"/opds/remote/page?c=9&p=0", "no page"},
        {"/opds/remote/cover?i=0", "300 150"},    {"/opds/remote/cover?x=1&i=1", "300 100"},
        {"/opds/remote/cover?i=x&i=0", "no cover"}, {"/opds/remote/cover?i=2", "no cover"},
        {"/opds/remote/cover?i=3", "no cover"},   {"/opds/remote/cover?i=4", "no cover"},
        {"/opds/remote/cover?i=-1", "no cover"},  {"/opds/remote/cover?i=", "no cover"},
        {"/opds/remote/cover", "no cover"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(size_of(path), want) << path;
    auto page = client().Get("/opds/remote/page");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->get_header_value("Cache-Control"), "max-age=300");
    auto cover = client().Get("/opds/remote/cover?i=0");
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->get_header_value("Cache-Control"), "max-age=600");

    // The page in the state must be a whole number that isn't negative. The text "1" is not
    // converted, although page 1 exists.
    for (Json bad : {Json(5.0), Json(-1), Json("1")}) {
        state(bad);
        EXPECT_EQ(size_of("/opds/remote/page"), "no page") << bad.dump();
        EXPECT_EQ(size_of("/opds/remote/page?p=1"), "540 1080") << "the query's page stands in";
    }
    // The series comes only from the state, so without a usable path there the query's chapter and
    // page can't help.
    commands.json("opds_set_reader_state", {{"reader", {{"path", 5}, {"chapter", 0}, {"page", 0}}}});
    EXPECT_EQ(size_of("/opds/remote/page?c=0&p=0"), "no page");
}

TEST_F(CompanionApi, RemoteMusic) {
    start();
    auto empty = client().Get("/opds/music");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->body, R"({"music":null})");
    EXPECT_EQ(empty->get_header_value("Cache-Control"), "no-store");
    // Holds each kind of art once: a local path, an https address, a number and a plain http
    // address. Only the https one is kept, and "path" is removed both from the track and from the
    // "upNext" entries.
    commands.json("opds_set_music_state", Json::parse(R"({"music":{"title":"T","path":"/m/a.mp3","art":"/m/a.jpg",)"
                                                      R"("upNext":[{"path":"/m/b.mp3","art":"https://x/b.jpg"},)"
                                                      R"({"art":5},"raw",{"art":"http://x/c.jpg"}]}})"));
    EXPECT_EQ(get("/opds/music").second,
              R"({"music":{"title":"T","upNext":[{"art":"https://x/b.jpg"},{},"raw",{}]}})");
    commands.json("opds_set_music_state", Json::parse(R"({"music":[{"path":"/p"}]})"));
    EXPECT_EQ(get("/opds/music").second, R"({"music":[{"path":"/p"}]})") << "only an object is cleaned";
    commands.json("opds_set_music_state", Json::object());
    EXPECT_EQ(get("/opds/music").second, R"({"music":null})") << "an absent state clears it";

    const std::pair<int, std::string> unknown{400, R"({"error":"unknown action"})"};
    EXPECT_EQ(post("/opds/music", R"({"action":"Play"})"), unknown);
    EXPECT_EQ(post("/opds/music", R"({"action":"stop"})"), unknown);
    EXPECT_EQ(post("/opds/music", R"({"action":)"), unknown) << "malformed JSON is not a bad body";
    // The JSON is valid and the action known, since spaces may follow it, so the length is the
    // only reason for the refusal.
    EXPECT_EQ(post("/opds/music", R"({"action":"next"} )" + std::string(MAX_BODY_BYTES, ' ')),
              (std::pair<int, std::string>{400, R"({"error":"bad body"})"}));
    // The value may be any JSON and is handed on as it came.
    EXPECT_EQ(post("/opds/music", R"({"action":"seek","value":[1.5,"x"]})"), OK);
    ASSERT_TRUE(events->wait_count("music:command", 1));
    auto sent = events->named("music:command");
    // Exactly one event: the refused requests above must not have sent any.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.dump(), R"({"action":"seek","value":[1.5,"x"]})");
}

}  // namespace
}  // namespace kavrel::opds
