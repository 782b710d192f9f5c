// Track records: which files a scan collects, what comes from tags, and cover art.
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "music/audio_fixtures.h"
#include "music/music.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using music::Track;

// Keeps the order of the scan, so a test can check where a path came as well as whether it came.
std::vector<std::string> paths_of(const std::vector<Track>& tracks) {
    std::vector<std::string> out;
    for (const auto& t : tracks) out.push_back(t.path);
    return out;
}

// Works on its own copy, so the caller's list keeps its order. It is used where the expected set
// matters and the order within the walk does not.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(MusicScan, CollectsAudioFilesByNameAndOwnType) {
    test::TempDir dir;
    auto root = dir / "music", outside = dir / "elsewhere";
    // "Song.MP3" must be found although its extension is in capitals. Names starting with a dot,
    // and files below such folders, are left out, and so is "mp3", which has no dot and therefore
    // no extension. The contents are not audio, so the choice cannot depend on reading them.
    for (auto name : {"Song.MP3", ".hidden.mp3", ".stash/in-stash.mp3", "notes.txt", "noext", "mp3",
                      "Album/Disc 1/01.flac", "Album/cover.opus", "Album/.cache/x.ogg"})
        test::write_file(root / name, "not really audio");
    test::write_file(outside / "away.mp3", "x");
    // Both links lead to a real .mp3, yet neither adds a path to the expected list: a scan passes
    // over linked files and linked folders alike.
    fs::create_symlink(outside / "away.mp3", root / "link.mp3");
    fs::create_symlink(outside, root / "linked folder");

    auto tracks = music::music_scan({root.string()});
    EXPECT_EQ(sorted(paths_of(tracks)), (std::vector<std::string>{(root / "Album/Disc 1/01.flac").string(),
                                                                  (root / "Album/cover.opus").string(),
                                                                  (root / "Song.MP3").string()}));
    // A folder's files come where the folder was met: Album's two stay together.
    auto paths = paths_of(tracks);
    auto first = std::find_if(paths.begin(), paths.end(), [](auto& p) { return p.find("/Album/") != p.npos; });
    ASSERT_NE(first, paths.end());
    // Guards the next line, which would otherwise dereference the end iterator if the Album file
    // came last.
    EXPECT_NE(std::next(first), paths.end());
    EXPECT_NE(std::next(first)->find("/Album/"), std::string::npos);

    // Nested roots list the inner files twice, the second time in the inner root's walk.
    auto twice = music::music_scan({root.string(), (root / "Album").string()});
    // Three files from the outer root plus two from Album make five; duplicates are kept. The
    // first three must equal the earlier scan record by record, not just by path.
    ASSERT_EQ(twice.size(), 5u);
    EXPECT_EQ(std::vector(twice.begin(), twice.begin() + 3), tracks);
    EXPECT_EQ(sorted(paths_of({twice.begin() + 3, twice.end()})),
              (std::vector<std::string>{(root / "Album/Disc 1/01.flac").string(), (root / "Album/cover.opus").string()}));

    EXPECT_TRUE(music::music_scan({}).empty());
    // A root that does not exist and an empty root add nothing, and neither makes the scan fail.
    EXPECT_TRUE(music::music_scan({(dir / "missing").string(), ""}).empty());
}

struct FormatCase {
    const char* name;
    test::AudioKind kind;
    // Decides whether a picture is embedded and also whether the track should carry an art
    // address.
    bool picture;
    const char* album_artist;  // the WAV muxer writes a RIFF INFO list, which has no album artist
    std::uint32_t disc;
    // nullptr means the art request must answer 404.
    const char* art_type;
};

TEST(ReadTrack, TagsDurationAndPictureOfEachFormat) {
    test::TempDir dir;
    auto png = dir / "pic.png";
    test::make_picture(png);
    const FormatCase cases[] = {
        {"t.mp3", test::AudioKind::Mp3, true, "AA", 2, "image/png"},
        {"t.flac", test::AudioKind::Flac, true, "AA", 2, "image/png"},
        {"t.m4a", test::AudioKind::M4a, true, "AA", 2, "image/png"},
        {"t.ogg", test::AudioKind::Ogg, true, "AA", 2, "image/png"},
        {"t.opus", test::AudioKind::Opus, true, "AA", 2, "image/png"},
        {"t.aiff", test::AudioKind::Aiff, false, "AA", 2, nullptr},
        {"t.wav", test::AudioKind::Wav, false, "", 0, nullptr},
        {"bare.ogg", test::AudioKind::Ogg, false, "AA", 2, nullptr},
    };
    // scheme_response serves only files below these roots, so they must be set before the art
    // requests in the loop.
    music::music_set_roots({dir.path().string()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each file gets a folder of its own, so no neighbouring image can stand in for a picture
        // missing from its tags.
        auto folder = dir / (std::string("f-") + c.name);
        auto file = folder / c.name;
        // The title is written with a space on each side and must come back as "Title".
        test::make_tone(file, c.kind, test::tag_args(" Title "), c.picture ? &png : nullptr);
        Track t = music::read_track(file);
        std::string id = music::music_id(file.string());
        EXPECT_EQ(t.path, file.string());
        EXPECT_EQ(t.src, "music://localhost/?p=" + id);
        EXPECT_EQ(t.title, "Title");
        EXPECT_EQ(t.artist, "A");
        EXPECT_EQ(t.album, "Al");
        EXPECT_EQ(t.album_artist, c.album_artist);
        EXPECT_EQ(t.track, 3u);
        EXPECT_EQ(t.disc, c.disc);
        // Encoders may pad the sound to whole frames, so the length is compared with a tolerance.
        EXPECT_NEAR(t.duration, 1.0, 0.1);
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The record holds whole seconds; the nanosecond part of the file time is dropped.
        EXPECT_EQ(t.mtime, std::uint64_t(st.st_mtim.tv_sec));
        EXPECT_EQ(t.art, c.picture ? t.src + "&art=1" : "");

        SchemeRequest art{"music://localhost/?p=" + id + "&art=1", "GET", {}};
        auto r = music::scheme_response(art);
        if (c.art_type) {
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.headers, (decltype(r.headers){{"Content-Type", c.art_type}, {"Cache-Control", "max-age=86400"}}));
            EXPECT_EQ(std::string(r.body.begin(), r.body.end()), test::read_file(png));
        } else {
            EXPECT_EQ(r.status, 404);
        }
    }
    // The root list outlives the test, so it is emptied for the tests that run after it.
    music::music_set_roots({});
}

TEST(ReadTrack, FallsBackToTheFileNameAndFolderCover) {
    test::TempDir dir;
    auto spaces = dir / "tagged" / "Intro.mp3";
    // A tag of nothing but spaces counts as absent, so the title falls back to the file name
    // without its extension, while "  Bob  " is merely trimmed.
    test::make_tone(spaces, test::AudioKind::Mp3, test::tag_args("   ", "  Bob  ", "", "", "", ""));
    Track t = music::read_track(spaces);
    EXPECT_EQ(t.title, "Intro");
    EXPECT_EQ(t.artist, "Bob");
    EXPECT_EQ(t.album, "");
    EXPECT_EQ(t.track, 0u);
    EXPECT_EQ(t.art, "");

    auto covered = dir / "covered";
    // The capitals show that cover names match whatever their case.
    test::make_picture(covered / "COVER.JPG");
    test::make_untagged_mp3(covered / "Plain Song.mp3");
    t = music::read_track(covered / "Plain Song.mp3");
    EXPECT_EQ(t.title, "Plain Song");
    EXPECT_EQ(t.artist, "");
    EXPECT_NEAR(t.duration, 1.0, 0.1);
    EXPECT_EQ(t.art, t.src + "&art=1");

    // These bytes cannot be read as FLAC. The record must still be usable: a title from the file
    // name, zeros for the numbers, and the folder's cover as art.
    test::write_file(covered / "broken.flac", std::string(3000, '\x5a'));
    t = music::read_track(covered / "broken.flac");
    EXPECT_EQ(t.title, "broken");
    EXPECT_EQ(t.duration, 0);
    EXPECT_EQ(t.track, 0u);
    EXPECT_EQ(t.art, t.src + "&art=1");

    test::write_file(dir / "bare" / "broken.mp3", "junk");
    EXPECT_EQ(music::read_track(dir / "bare" / "broken.mp3").art, "");
}

TEST(FolderArt, PicksByNamePriority) {
    struct Case {
        std::vector<const char*> files;
        const char* expected;  // nullptr: no folder art
    };
    // The name decides before the extension or the listing order: cover.png wins over front.jpg,
    // and FOLDER.PNG over album.jpg. "cover.jpeg" yields nothing, as that extension is not
    // accepted.
    const Case cases[] = {
        {{"front.png", "Cover.jpg"}, "Cover.jpg"},
        {{"cover.jpeg"}, nullptr},
        {{"album.jpg", "FOLDER.PNG", "other.jpg"}, "FOLDER.PNG"},
        {{"front.jpg", "cover.png"}, "cover.png"},
        {{"album.png"}, "album.png"},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // The case with no files writes nothing, so the folder is created here to tell an empty
        // folder from a missing one.
        fs::create_directories(dir.path());
        for (auto f : c.files) test::write_file(dir / f, "x");
        auto got = music::folder_art(dir.path());
        if (c.expected) {
            ASSERT_TRUE(got) << c.expected;
            // The result carries the name as it is on disk, capitals included.
            EXPECT_EQ(got->filename(), c.expected);
        } else {
            EXPECT_FALSE(got) << (c.files.empty() ? "" : c.files[0]);
        }
    }
    EXPECT_FALSE(music::folder_art("/nonexistent-music-folder"));
}

TEST(MusicId, NonUtf8NameGivesTextPathWhoseIdNamesNoFile) {
    test::TempDir dir;
    // \xe9 followed by a dot is not valid UTF-8. In the record it becomes U+FFFD, the bytes ef bf
    // bd, so the id made from that text points to a different name and the request ends in 404.
    auto file = dir / "caf\xe9.mp3";
    test::write_file(file, "junk");
    auto tracks = music::music_scan({dir.path().string()});
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].path, (dir / "caf\xef\xbf\xbd.mp3").string());
    EXPECT_EQ(tracks[0].title, "caf\xef\xbf\xbd");

    music::music_set_roots({dir.path().string()});
    SchemeRequest request{tracks[0].src, "GET", {}};
    EXPECT_EQ(music::scheme_response(request).status, 404);
    music::music_set_roots({});
}

TEST(MusicId, IsUrlSafeBase64WithoutPadding) {
    EXPECT_EQ(music::music_id("/m/a.mp3"), "L20vYS5tcDM");
    // The bits 11111011 11111111 split into 62, 63 and 60, which are '-', '_' and '8' in the
    // URL-safe alphabet. Plain base64 would give "+/8=".
    EXPECT_EQ(music::music_id("\xfb\xff"), "-_8");
}

TEST(MusicScheme, RangeHeaderWithBytesOutsideVisibleAsciiIsIgnored) {
    test::TempDir dir;
    auto file = dir / "k.ogg";
    test::write_file(file, std::string(1000, 'k'));
    music::music_set_roots({dir.path().string()});
    std::string uri = "music://localhost/?p=" + music::music_id(file.string());
    struct Case {
        const char* range;
        int status;
        std::size_t body;
    };
    // A value with \x80 or a newline is treated as if no range was sent, so all 1000 bytes come
    // with 200. Tabs around the value are trimmed, and 0 to 9 gives 10 bytes.
    const Case cases[] = {{"bytes=0-9\x80", 200, 1000}, {"bytes=0-9\n", 200, 1000}, {"\tbytes=0-9\t", 206, 10}};
    for (const auto& c : cases) {
        auto r = music::scheme_response({uri, "GET", {{"range", c.range}}});
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.body.size(), c.body) << c.range;
        // The file holds no Ogg data, so the type must come from its extension.
        EXPECT_EQ(r.header("Content-Type"), "audio/ogg");
    }
    music::music_set_roots({});
}

}  // namespace
}  // namespace kavrel
