/*
 * Checks the steps from a catalogue reply to the files of a language pair, and the helpers for the
 * folders they go into. A reply is decoded to UTF-8 and parsed into records; a pair of language
 * tags is turned into up to two legs; for each leg the best record of each kind is picked. Most
 * tests are tables of input and expected result. Nothing here uses the network, and the folder
 * tests work on a temporary directory or on plain path values.
 */
#include "offline_mt/catalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "offline_mt/body_text.h"
#include "offline_mt/folder.h"
#include "support/temp_dir.h"

namespace kavrel::offline_mt {
namespace {

// The hash and location are fixed, since choosing a record depends on kind, languages and version;
// the name tells the test which one was chosen.
Record rec(std::string kind, std::string from, std::string to, std::string version, std::uint64_t size = 1,
           std::string name = "f") {
    Record r;
    r.name = std::move(name);
    r.file_type = std::move(kind);
    r.source_language = std::move(from);
    r.target_language = std::move(to);
    r.version = std::move(version);
    r.decompressed_hash = "00";
    r.attachment = {"loc", size};
    return r;
}

TEST(Catalogue, Codes) {
    // The Chinese tags are matched as written, before the general rule: "zh-TW" gives "zh-Hant",
    // but "ZH-TW" and "zh_TW" miss that match, so they are cut at the first - or _ and lower-cased
    // to "zh". Lower-casing reaches beyond ASCII, as the last row shows.
    const std::pair<const char*, const char*> cases[] = {
        {"zh-CN", "zh-Hans"}, {"zh-SG", "zh-Hans"}, {"zh-TW", "zh-Hant"}, {"zh-HK", "zh-Hant"},
        {"zh", "zh-Hans"},    {"zh-Hant", "zh-Hant"}, {"zh-MO", "zh-MO"}, {"ZH-TW", "zh"},
        {"zh_TW", "zh"},      {"en-US", "en"},      {"EN", "en"},       {"pt_BR", "pt"},
        {"", ""},             {"ÄB-x", "äb"},
    };
    for (auto [tag, want] : cases) EXPECT_EQ(code(tag), want) << tag;
}

TEST(Catalogue, Legs) {
    // A pair without English goes through it, so ja to fr needs two legs. Tags are reduced to
    // codes first: "en-GB" and "en" are the same language and need none.
    const struct {
        const char* s;
        const char* t;
        std::vector<Leg> want;
    } cases[] = {
        {"en-GB", "en", {}},
        {"ja", "fr", {{"ja", "en"}, {"en", "fr"}}},
        {"de", "EN", {{"de", "en"}}},
        {"en", "zh-TW", {{"en", "zh-Hant"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(legs(c.s, c.t), c.want) << c.s << "→" << c.t;
}

TEST(Catalogue, VersionKeys) {
    using K = std::vector<std::uint64_t>;
    // Each part between dots becomes a number, and a part that is empty, not wholly digits or too
    // big for 64 bits counts as 0. So "b3.1" gives {0, 1} and "3..1" gives {3, 0, 1}.
    const std::pair<const char*, K> cases[] = {
        {"3.1.0", {3, 1, 0}}, {"", {0}}, {"b3.1", {0, 1}}, {"3.0a", {3, 0}},
        {"99999999999999999999.2", {0, 2}}, {"3..1", {3, 0, 1}},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(version_key(v), want) << v;
    // Keys compare number by number and a shorter prefix sorts first: {3, 1} is before {3, 1, 0}.
    // As text, "3.10" would wrongly come before "3.9".
    EXPECT_LT(version_key("3.1"), version_key("3.1.0"));
    EXPECT_LT(version_key("3.9"), version_key("3.10"));
    EXPECT_TRUE(supported(rec("model", "en", "fr", "3.0")));
    EXPECT_FALSE(supported(rec("model", "en", "fr", "2.9")));
    // An empty version has the key {0}, so its major number is 0.
    EXPECT_FALSE(supported(rec("model", "en", "fr", "")));
}

TEST(Catalogue, PickAndLegFiles) {
    // Language codes are compared exactly: the "EN" row has version 3.99 and would beat 3.10 if
    // case were ignored.
    std::vector<Record> rs = {
        rec("model", "en", "fr", "3.9", 10, "a"),  rec("model", "en", "fr", "3.10", 11, "b"),
        rec("model", "en", "fr", "4.0", 12, "c"),  rec("vocab", "en", "fr", "3.1", 2, "v1"),
        rec("vocab", "en", "fr", "3.01", 2, "v2"), rec("model", "EN", "fr", "3.99", 1, "d"),
        rec("model", "en", "de", "3.0"),           rec("srcvocab", "en", "de", "3.0", 1, "s"),
        rec("model", "en", "it", "3.0"),           rec("srcvocab", "en", "it", "3.0", 1, "s"),
        rec("trgvocab", "en", "it", "3.0", 1, "t"), rec("lex", "en", "it", "3.5", 1, "l"),
    };
    EXPECT_EQ(pick(rs, "model", {"en", "fr"})->name, "b") << "3.10 beats 3.9, major 4 is never chosen";
    // Both "3.1" and "3.01" have the key {3, 1}.
    EXPECT_EQ(pick(rs, "vocab", {"en", "fr"})->name, "v2") << "equal keys: the later record";
    EXPECT_EQ(pick(rs, "lex", {"en", "fr"}), nullptr);

    // A leg needs a model and either one shared vocabulary or both a source and a target one. The
    // lex file is optional: en to fr has none and is still complete. Files come in a fixed order,
    // and their versions may differ, as with the 3.0 model and 3.5 lex of en to it.
    const struct {
        Leg leg;
        std::optional<std::vector<std::string>> names;
    } cases[] = {
        {{"en", "fr"}, std::vector<std::string>{"b", "v2"}},
        {{"en", "de"}, std::nullopt},  // a source vocabulary alone is not enough
        {{"en", "it"}, std::vector<std::string>{"f", "s", "t", "l"}},
        {{"en", "es"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto files = leg_files(rs, c.leg);
        ASSERT_EQ(files.has_value(), c.names.has_value()) << c.leg.second;
        if (!files) continue;
        std::vector<std::string> names;
        for (const auto& r : *files) names.push_back(r.name);
        EXPECT_EQ(names, *c.names) << c.leg.second;
    }
}

TEST(Catalogue, ParseRecords) {
    // Twelve entries go in and three come out: "m.bin", "v.spm" and "ok". A record may be an
    // object or an array with its fields in order, and unknown keys are ignored. A bad record is
    // dropped without failing the list. Names and codes become parts of paths, so "../a", ".." and
    // "a/b" are dropped too.
    auto parsed = parse_records(R"({"data": [
        {"name": "m.bin", "fileType": "model", "sourceLanguage": "en", "targetLanguage": "fr", "version": "3.1",
         "decompressedHash": null, "attachment": {"location": "x/m", "size": 5, "hash": "ignored"}, "id": 1},
        ["v.spm", "vocab", "en", "fr", "3.1", "ab", ["x/v", 7]],
        {"name": "a", "fileType": "model", "sourceLanguage": "en", "targetLanguage": "fr"},
        {"name": "a", "fileType": "model", "sourceLanguage": "en", "targetLanguage": "fr",
         "attachment": {"location": "l", "size": null}},
        {"name": "a", "fileType": "model", "sourceLanguage": "en", "targetLanguage": "fr", "version": 3,
         "attachment": {"location": "l"}},
        {"name": "a", "fileType": "model", "sourceLanguage": "en", "targetLanguage": "fr",
         "attachment": {"location": "l", "size": -1}},
        {"name": "a", "fileType": "model", "sourceLanguage": "en", "targetLanguage": "fr", "attachment": "l"},
        {"name": "../a", "fileType": "model", "sourceLanguage": "en", "targetLanguage": "fr",
         "attachment": {"location": "l"}},
        {"name": "..", "fileType": "model", "sourceLanguage": "en", "targetLanguage": "fr",
         "attachment": {"location": "l"}},
        {"name": "a", "fileType": "model", "sourceLanguage": "zh-../../x", "targetLanguage": "fr",
         "attachment": {"location": "l"}},
        {"name": "a", "fileType": "model", "sourceLanguage": "en", "targetLanguage": "a/b",
         "attachment": {"location": "l"}},
        {"name": "ok", "fileType": "lex", "sourceLanguage": "zh-Hans", "targetLanguage": "en",
         "attachment": {"location": "l"}}
    ], "extra": {}})");
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 3u);
    const Record& m = (*parsed)[0];
    EXPECT_EQ(m.name, "m.bin");
    EXPECT_EQ(m.decompressed_hash, std::nullopt);
    EXPECT_EQ(m.attachment.location, "x/m");
    EXPECT_EQ(m.attachment.size, 5u);
    const Record& v = (*parsed)[1];
    EXPECT_EQ(v.file_type, "vocab");
    EXPECT_EQ(v.decompressed_hash, "ab");
    EXPECT_EQ(v.attachment.size, 7u);
    // A missing version or size falls back to "" or 0, whereas a null size or a numeric version
    // drops the record.
    EXPECT_EQ((*parsed)[2].version, "");
    EXPECT_EQ((*parsed)[2].attachment.size, 0u);

    // Faults in the outer shape fail the whole parse, including a repeated key and text after the
    // end; the next check allows trailing white space.
    for (const char* bad : {"{}", R"({"data": {}})", R"({"data": []} x)", R"({"data": [], "data": []})", "[]", ""})
        EXPECT_FALSE(parse_records(bad)) << bad;
    EXPECT_TRUE(parse_records("{\"data\": []} \t\r\n"));
}

TEST(Catalogue, BodyDecoding) {
    // A byte order mark decides first, then the charset of the content type, then UTF-8 when that
    // is missing or unknown. Invalid bytes become U+FFFD and don't fail the decoding.
    const struct {
        // A std::string, because the UTF-16 rows contain zero bytes and need their length of 6
        // given. Splitting "a\xFF" from "b" keeps the b from being read as another hex digit.
        std::string bytes;
        const char* type;
        const char* want;
    } cases[] = {
        {"plain", "", "plain"},
        {"\xEF\xBB\xBF{}", "application/json; charset=iso-8859-2", "{}"},   // the mark wins
        {"caf\xE9", "application/json; charset=ISO-8859-1", "caf\u00E9"},  // Latin-1 is read as windows-1252
        {"\x80", "text/plain;charset=\"windows-1252\"", "\u20AC"},
        {"a\xFF" "b", "application/json", "a\uFFFD" "b"},                    // UTF-8 by default
        {"a\xFF" "b", "application/json; charset=no-such-thing", "a\uFFFD" "b"},
        {std::string("\xFF\xFE" "h\0i\0", 6), "", "hi"},
        {std::string("\xFE\xFF\0h\0i", 6), "application/json; charset=utf-8", "hi"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_body(c.bytes, c.type), c.want) << c.type;
}

TEST(Folder, CodesAndLegPaths) {
    // A code is made of letter and digit groups joined by single hyphens, so it can't hold a slash
    // or dot that would change the path.
    for (const char* good : {"en", "zh-Hans", "a1-b2-c3"}) EXPECT_TRUE(valid_code(good)) << good;
    for (const char* bad : {"", "-", "en-", "-en", "a--b", "zh-../../x", "a/b", "..", "en_US", "é"})
        EXPECT_FALSE(valid_code(bad)) << bad;
    std::filesystem::path dir = "/d/offline-mt";
    EXPECT_EQ(*leg_path(dir, {"en", "fr"}), dir / "en-fr");
    EXPECT_EQ(*leg_path(dir, {"en", "fr"}, true), dir / ".en-fr.new");
    EXPECT_FALSE(leg_path(dir, {"zh-../../x", "en"}));
    EXPECT_FALSE(leg_installed(dir, {"..", "en"}));
}

TEST(Folder, SizeCountsLinksAsThemselves) {
    test::TempDir t;
    test::write_file(t / "d/a", "12345");
    test::write_file(t / "d/sub/b", "123");
    test::write_file(t / "big", std::string(10000, 'x'));
    std::filesystem::create_symlink(t / "big", t / "d/link");
    // Points to the folder that contains d, so following it would lead back into d again and
    // again.
    std::filesystem::create_directory_symlink(t.path(), t / "d/loop");
    struct stat st;
    // The size of a link depends on the length of its target path, which varies with the temporary
    // folder, so it is measured here.
    ASSERT_EQ(::lstat((t / "d/link").c_str(), &st), 0);
    std::uint64_t links = std::uint64_t(st.st_size);
    ASSERT_EQ(::lstat((t / "d/loop").c_str(), &st), 0);
    links += std::uint64_t(st.st_size);
    // The 8 is 5 bytes in a and 3 in sub/b. The 10000 bytes behind the link are not counted.
    EXPECT_EQ(dir_size(t / "d"), 8 + links);
    EXPECT_EQ(dir_size(t / "none"), 0u);
    EXPECT_FALSE(leg_installed(t.path(), {"en", "fr"}));
    test::write_file(t / "en-fr/VERSION", "3.1");
    EXPECT_TRUE(leg_installed(t.path(), {"en", "fr"}));
}

}  // namespace
}  // namespace kavrel::offline_mt
