// The music scheme through the test host, driven by curl as a media element would drive it.
#include <httplib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "music/audio_fixtures.h"
#include "music/music.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// One parsed answer. A status of 0 means curl itself failed, which no expected status in these
// tests matches.
struct CurlAnswer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;

    // Header names are compared without regard to case and the first match wins. An absent header
    // gives an empty string, which lets a test expect "" for a header that must not be there.
    std::string header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
        return {};
    }
    bool has(std::string_view name) const {
        return std::ranges::any_of(headers, [&](auto& h) { return strcasecmp(h.first.c_str(), std::string(name).c_str()) == 0; });
    }
};

// Leaves head.txt and body.bin in the work folder, and the next call with the same folder
// overwrites them. A test that reads body.bin itself must do so before calling again.
CurlAnswer curl(const fs::path& work, const std::string& url, const std::string& range = "") {
    auto head = work / "head.txt", body = work / "body.bin";
    std::string cmd = "curl -s --max-time 20 -D " + test::sh_quote(head.string()) + " -o " + test::sh_quote(body.string());
    // The range goes out as a plain header, so malformed values such as "bytes =0-" reach the host
    // exactly as written.
    if (!range.empty()) cmd += " -H " + test::sh_quote("Range: " + range);
    cmd += " " + test::sh_quote(url);
    CurlAnswer a;
    if (test::run(cmd) != 0) return a;
    std::istringstream lines(test::read_file(head));
    std::string line;
    std::getline(lines, line);
    // In "HTTP/1.1 206 Partial Content" the text after the first space starts with 206, and atoi
    // stops at the space behind it.
    a.status = std::atoi(line.substr(line.find(' ') + 1).c_str());
    while (std::getline(lines, line)) {
        // getline removes the newline but leaves the carriage return that ends each header line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        // The blank line that closes the head has no colon and is skipped here.
        if (colon == std::string::npos) continue;
        // Two characters are skipped: the colon and the space after it.
        a.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    a.body = test::read_file(body);
    return a;
}

// The bytes of the file at [offset, offset + count), cut by dd.
std::string dd_slice(const fs::path& file, std::uint64_t offset, std::uint64_t count) {
    // The two iflag values make skip and count mean bytes, not blocks of 65536, so a slice can
    // start and end anywhere while dd still reads in large blocks.
    std::string out;
    test::run("dd status=none iflag=skip_bytes,count_bytes bs=65536 skip=" + std::to_string(offset) +
                  " count=" + std::to_string(count) + " if=" + test::sh_quote(file.string()),
              &out);
    return out;
}

// Each test gets its own host process and its own folder tree. Files are written straight to disk,
// while the roots have to be sent to the host by a call, since they live in the other process.
class MusicSchemeThroughHost : public ::testing::Test {
protected:
    void SetUp() override {
        // Five times the 2 MiB cap on one ranged answer, so an open-ended range cannot reach the
        // end from the start.
        test::write_random(root / "big.mp3", 10'485'760);
        test::write_random(root / "k.mp3", 1000);
        test::write_file(root / "empty.mp3", "");
        test::write_file(root / "notes.txt", "text");
        // "music2" begins with the text of the root "music" but is a different folder; a check by
        // string prefix would let it through.
        test::write_random(dir / "music2" / "a.mp3", 1000);
        test::write_random(dir / "outside" / "secret.mp3", 1000);
        // The link lies inside the root and its target outside, so its own path looks allowed
        // until the link is resolved.
        fs::create_symlink(dir / "outside" / "secret.mp3", root / "out.mp3");
        set_roots(Json::array({root.string()}));
    }

    void set_roots(const Json& roots) {
        ASSERT_EQ(host.call("music_set_roots", Json{{"roots", roots}}.dump()).status, 200);
    }
    // Builds an address from the path text alone, so it also works for files that do not exist or
    // may not be served.
    std::string url_of(const fs::path& p) const { return base() + "?p=" + music::music_id(p.string()); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(host.port()) + "/scheme/music/"; }

    // The order of these members matters: root is built from dir, and the host, declared last, is
    // destroyed first, before the folder it serves from.
    test::TempDir dir;
    fs::path root = dir / "music";
    test::TesthostProcess host;
};

TEST_F(MusicSchemeThroughHost, AnswersRangesAndRefusalsAsMade) {
    struct Case {
        const char* what;
        std::string url;
        std::string range;
        int status;
        std::string content_range;  // "" when absent
        std::uint64_t content_length;
        // An empty path means that the body must be empty too.
        fs::path file;                // the body is this file's slice [offset, offset + length)
        std::uint64_t offset = 0;
    };
    auto big = root / "big.mp3", k = root / "k.mp3";
    // The later window starts at 8388608 and takes 2097152 bytes, so it ends at 10485759, the last
    // byte of the file.
    const Case cases[] = {
        {"open-ended range is capped at 2 MiB", url_of(big), "bytes=0-", 206, "bytes 0-2097151/10485760", 2097152, big},
        {"a later 2 MiB window", url_of(big), "bytes=8388608-", 206, "bytes 8388608-10485759/10485760", 2097152, big,
         8388608},
        {"no range", url_of(k), "", 200, "", 1000, k},
        {"suffix", url_of(k), "bytes=-500", 206, "bytes 500-999/1000", 500, k, 500},
        {"clamped end", url_of(k), "bytes=900-5000", 206, "bytes 900-999/1000", 100, k, 900},
        {"inner range", url_of(k), "bytes=500-599", 206, "bytes 500-599/1000", 100, k, 500},
        {"two ranges answer the first", url_of(k), "bytes=0-9, 20-29", 206, "bytes 0-9/1000", 10, k},
        {"backwards", url_of(k), "bytes=500-100", 416, "bytes */1000", 0, {}},
        {"start at the end", url_of(k), "bytes=1000-", 416, "bytes */1000", 0, {}},
        {"empty suffix", url_of(k), "bytes=-0", 416, "bytes */1000", 0, {}},
        {"another unit", url_of(k), "items=0-5", 416, "bytes */1000", 0, {}},
        {"space before the equals sign", url_of(k), "bytes =0-", 416, "bytes */1000", 0, {}},
        {"empty file", url_of(root / "empty.mp3"), "bytes=0-", 416, "bytes */0", 0, {}},
        {"art=true is audio", url_of(k) + "&art=true", "", 200, "", 1000, k},
        {"padded p", url_of(k) + "==", "", 404, "", 0, {}},
        {"no p", base() + "?art=1", "", 403, "", 0, {}},
        {"not audio", url_of(root / "notes.txt"), "", 403, "", 0, {}},
        {"climbs with ..", url_of(root / ".." / "outside" / "secret.mp3"), "", 403, "", 0, {}},
        {"root compared by components", url_of(dir / "music2" / "a.mp3"), "", 403, "", 0, {}},
        {"outside the roots", url_of(dir / "outside" / "secret.mp3"), "", 403, "", 0, {}},
        {"a link leading out", url_of(root / "out.mp3"), "", 403, "", 0, {}},
        {"missing file", url_of(root / "gone.mp3"), "", 404, "", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = curl(dir.path(), c.url, c.range);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.header("Content-Range"), c.content_range);
        EXPECT_EQ(a.header("Content-Length"), std::to_string(c.content_length));
        if (!c.file.empty()) {
            EXPECT_EQ(a.header("Content-Type"), "audio/mpeg");
            EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of random
            // bytes.
            EXPECT_TRUE(a.body == dd_slice(c.file, c.offset, c.content_length)) << "body differs";
        } else {
            EXPECT_TRUE(a.body.empty());
        }
        // A refusal by address carries no type or range header. The 416 answers are left out, as
        // they report the file's length in Content-Range.
        if (c.status == 403 || c.status == 404) {
            EXPECT_EQ(a.headers.size(), 1u) << "only the framing length";
        }
    }

    // The headers leave in the order the scheme set them.
    auto ranged = curl(dir.path(), url_of(k), "bytes=0-1");
    std::vector<std::string> names;
    for (const auto& h : ranged.headers) names.push_back(h.first);
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Accept-Ranges", "Content-Range", "Content-Length"}));

    // With no roots, or a blank one, nothing is served.
    set_roots(Json::array());
    EXPECT_EQ(curl(dir.path(), url_of(k)).status, 403);
    // A blank root must match nothing; taken as a prefix, it would match every path.
    set_roots(Json::array({""}));
    EXPECT_EQ(curl(dir.path(), url_of(k)).status, 403);
    // A trailing slash on a root must make no difference.
    set_roots(Json::array({root.string() + "/"}));
    EXPECT_EQ(curl(dir.path(), url_of(k)).status, 200);
}

TEST_F(MusicSchemeThroughHost, ScanAddressesPlayAndShowArt) {
    auto png = dir / "pic.png";
    test::make_picture(png);
    test::make_tone(root / "Tagged" / "song.flac", test::AudioKind::Flac, test::tag_args("Song"), &png, 2.0);
    test::make_picture(root / "Covered" / "cover.png", "blue");
    test::make_untagged_mp3(root / "Covered" / "plain.mp3");
    test::make_tone(root / "Bare" / "none.ogg", test::AudioKind::Ogg, test::tag_args("None"));

    auto scanned = host.call("music_scan", Json{{"roots", {root.string()}}}.dump());
    ASSERT_EQ(scanned.status, 200) << scanned.body;
    std::map<std::string, Json> by_name;
    // Keyed by bare file name, which works because no two scanned files here share one.
    for (const auto& t : Json::parse(scanned.body)) by_name[fs::path(t["path"].get<std::string>()).filename()] = t;
    ASSERT_TRUE(by_name.count("song.flac") && by_name.count("plain.mp3") && by_name.count("none.ogg"));
    for (auto& [name, t] : by_name) ASSERT_TRUE(t["src"].get<std::string>().starts_with(base() + "?p=")) << name;

    // A whole served file decodes.
    auto song = curl(dir.path(), by_name["song.flac"]["src"]);
    ASSERT_EQ(song.status, 200);
    EXPECT_EQ(song.header("Content-Type"), "audio/flac");
    std::string frames;
    // Reads the body.bin that the curl call above left behind, so it must run before the next call
    // replaces it. A frame count above zero shows that the served bytes still decode.
    ASSERT_EQ(test::run("ffprobe -v error -count_frames -select_streams a -show_entries stream=nb_read_frames -of csv=p=0 " +
                            test::sh_quote((dir / "body.bin").string()),
                        &frames),
              0);
    EXPECT_GT(std::atoi(frames.c_str()), 0);

    auto tag_art = curl(dir.path(), by_name["song.flac"]["art"]);
    EXPECT_EQ(tag_art.status, 200);
    EXPECT_EQ(tag_art.header("Content-Type"), "image/png");
    EXPECT_EQ(tag_art.header("Cache-Control"), "max-age=86400");
    EXPECT_TRUE(tag_art.body == test::read_file(png));

    auto folder_art = curl(dir.path(), by_name["plain.mp3"]["art"]);
    EXPECT_EQ(folder_art.status, 200);
    EXPECT_EQ(folder_art.header("Content-Type"), "image/png");
    EXPECT_TRUE(folder_art.body == test::read_file(root / "Covered" / "cover.png"));

    EXPECT_EQ(by_name["none.ogg"]["art"], "");
    // The record offers no art, and asking for it all the same is answered with 404.
    EXPECT_EQ(curl(dir.path(), by_name["none.ogg"]["src"].get<std::string>() + "&art=1").status, 404);

    // A cover file that is a link out of the music folders is not handed out.
    fs::remove(root / "Covered" / "cover.png");
    // The picture lies in the test folder but above the root. The address from the earlier scan is
    // used again, so the cover must be looked up and checked on each request.
    fs::create_symlink(png, root / "Covered" / "cover.png");
    EXPECT_EQ(curl(dir.path(), by_name["plain.mp3"]["art"]).status, 404);
}

TEST_F(MusicSchemeThroughHost, SchemeAndOtherRequestsShareOneConnection) {
    // A browser keeps one connection for the page, its calls and its media: answers passed
    // through and answers of the HTTP library must follow each other on it.
    httplib::Client client("127.0.0.1", host.port());
    client.set_keep_alive(true);
    client.set_read_timeout(10, 0);
    // Cuts off scheme, host and port, leaving the "/scheme/music/?p=..." path that the client
    // expects.
    std::string path = url_of(root / "k.mp3").substr(std::string("http://127.0.0.1:").size() + std::to_string(host.port()).size());
    auto k = test::read_file(root / "k.mp3");
    // Each round mixes a partial body, a call and an empty refusal. A wrong length on one of them
    // would spoil the answer after it, and the repeats let the last kind be followed by the first.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto ranged = client.Get(path, {{"Range", "bytes=500-599"}});
        ASSERT_TRUE(ranged);
        EXPECT_EQ(ranged->status, 206);
        EXPECT_EQ(ranged->body, k.substr(500, 100));
        auto call = client.Post("/ipc/music_set_roots", Json{{"roots", {root.string()}}}.dump(), "application/json");
        ASSERT_TRUE(call);
        EXPECT_EQ(call->status, 200);
        // The call returns no value, which arrives as JSON null.
        EXPECT_EQ(call->body, "null");
        auto refused = client.Get(path, {{"Range", "bytes =0-"}});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 416);
        EXPECT_EQ(refused->get_header_value("Content-Range"), "bytes */1000");
    }
}

}  // namespace
}  // namespace kavrel
