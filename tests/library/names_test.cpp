/*
 * Pins down the helpers for names, numbers and text with tables of inputs and expected results:
 * sorting names into kinds, pulling numbers out of them, slugs, escaping, reading JSON numbers
 * that may come as strings, and system error text. The tests share no state and can run in any
 * order. Error messages are compared in full, so a change of wording fails here.
 */
#include "library/names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/float_text.h"
#include "library/io_error.h"
#include "lib/text.h"

using namespace kavrel;
using namespace kavrel::library;

// Only the ending counts, in any case and with its dot. A bare ".jpg" passes, though ext_lower
// sees no extension in a name like ".hidden".
TEST(Names, ImageNames) {
    for (const char* yes : {"PAGE.JPG", "a.Webp", "x.jpeg", "x.png", "x.gif", "x.avif", "x.bmp", ".jpg", "dir/p.JPG"})
        EXPECT_TRUE(is_image_name(yes)) << yes;
    for (const char* no : {"page.jpg.txt", "jpg", "scan.tiff", "", "x.jpgx", "x.pn"}) EXPECT_FALSE(is_image_name(no)) << no;
}

// A leading dot starts a hidden name, not an extension, and a dot in a parent folder does not
// count. A trailing slash is ignored, and an extension that is not valid UTF-8 comes back empty.
TEST(Names, ExtLowerAndZip) {
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {{"Vol.1.CBZ", "cbz"}, {".hidden", ""},   {"folder", ""}, {"name.", ""}, {"a/b.Zip", "zip"},
                 {"a.b/c", ""},        {"dir/x.7Z/", "7z"}, {"..", ""},   {"x\xff.cb\xfe", ""}};
    for (auto& c : cases) EXPECT_EQ(ext_lower(c.path), c.ext) << c.path;
    EXPECT_TRUE(is_zip_archive("a.CBZ"));
    EXPECT_TRUE(is_zip_archive("a.zip"));
    for (const char* no : {"a.cbr", "a.rar", "a.7z", "cbz", ".cbz"}) EXPECT_FALSE(is_zip_archive(no)) << no;
}

// Reading starts at the first digit and runs over digits and dots, with a dot at the end dropped.
// So ".5" is 5, "x-3" is 3 without its sign, and "1.2.3" is no number at all instead of 1.2.
TEST(Names, ParseNum) {
    struct Case {
        const char* name;
        std::optional<double> num;
    } cases[] = {{"Chapter 12.5", 12.5}, {"Vol.3", 3},          {"1.2.3", std::nullopt}, {"abc", std::nullopt},
                 {"0012", 12},           {"Ch. 5.", 5},         {"Ch.5", 5},             {".5", 5},
                 {"ch1.2.3", std::nullopt}, {"10.", 10},        {"Vol 2.5 (1)", 2.5},    {"", std::nullopt},
                 {"x-3", 3}};
    for (auto& c : cases) EXPECT_EQ(parse_num(c.name), c.num) << c.name;
    // 400 nines are beyond the largest double, about 1.8e308, and give infinity rather than no
    // number.
    auto huge = parse_num(std::string(400, '9'));
    ASSERT_TRUE(huge);
    EXPECT_TRUE(std::isinf(*huge));
}

// A number after "vol" beats an earlier one. The bracketed number is used only when the main one
// is 0: "Book 0 (12)" gives 12, "Book 3 (12)" stays 3. The first bracket wins, even unclosed, and
// the fallback serves names with no number.
TEST(Names, ParseVolumeNum) {
    struct Case {
        const char* name;
        std::uint32_t fallback;
        double num;
    } cases[] = {{"Series 2 vol05", 0, 5}, {"Book 0 (12)", 0, 12}, {"Book 00 (03)", 0, 3}, {"Book 0 (x)", 0, 0},
                 {"Cover", 7, 7},          {"Book 3 (12)", 0, 3},  {"Book 0 (4) (5)", 0, 4}, {"Book 0 (6", 0, 6}};
    for (auto& c : cases) EXPECT_EQ(parse_volume_num(c.name, c.fallback), c.num) << c.name;
}

// Both a chapter word and a number are needed. The word need not stand alone: "Chronicles 2"
// passes.
TEST(Names, ChapterLike) {
    for (const char* yes : {"Capítulo 3", "Chronicles 2", "Chapter 1", "ch5", "Episode 4", "episodio 9", "Cap 1"})
        EXPECT_TRUE(is_chapter_like_name(yes)) << yes;
    for (const char* no : {"Episode", "Berserk 3", "Chapter", "Vol 2"}) EXPECT_FALSE(is_chapter_like_name(no)) << no;
}

// Each run of other characters becomes one hyphen, with none left at the ends. Non-ASCII letters
// are dropped, not transliterated, and an empty result becomes "series", so different names can
// share an id.
TEST(Names, Slugify) {
    struct Case {
        const char* name;
        const char* id;
    } cases[] = {{"", "series"},     {"One Piece!!", "one-piece"}, {"  Vol. 2", "vol-2"}, {"--A--", "a"},
                 {"Ärger 2", "rger-2"}, {"日本語", "series"},       {"A  B", "a-b"},      {"Ab3", "ab3"}};
    for (auto& c : cases) EXPECT_EQ(slugify(c.name), c.id) << c.name;
}

TEST(Names, EscapeXml) {
    EXPECT_EQ(escape_xml("5 < 6 & 7"), "5 &lt; 6 &amp; 7");
    // Text that is already escaped gets escaped again, so callers must pass raw text, and only
    // once. Apostrophes stay as they are.
    EXPECT_EQ(escape_xml("&amp;"), "&amp;amp;");
    EXPECT_EQ(escape_xml("\"a\" > 'b'"), "&quot;a&quot; &gt; 'b'");
}

TEST(Names, DeU32) {
    EXPECT_EQ(de_u32(Json(12)), 12u);
    EXPECT_EQ(de_u32(Json("12")), 12u);
    EXPECT_EQ(de_u32(Json(" 12 ")), 12u);
    EXPECT_EQ(de_u32(Json("+7")), 7u);
    EXPECT_EQ(de_u32(Json(4294967295u)), 4294967295u);
    struct Case {
        Json value;
        const char* message;
    } cases[] = {
        {Json(12.0), "data did not match any variant of untagged enum NumOrStr"},
        {Json(12.5), "data did not match any variant of untagged enum NumOrStr"},
        {Json(-1), "data did not match any variant of untagged enum NumOrStr"},
        {Json(4294967296ull), "data did not match any variant of untagged enum NumOrStr"},
        {Json(true), "data did not match any variant of untagged enum NumOrStr"},
        {Json(nullptr), "data did not match any variant of untagged enum NumOrStr"},
        {Json::array(), "data did not match any variant of untagged enum NumOrStr"},
        {Json(""), "cannot parse integer from empty string"},
        {Json("   "), "cannot parse integer from empty string"},
        {Json("-1"), "invalid digit found in string"},
        {Json("1x"), "invalid digit found in string"},
        {Json("+"), "invalid digit found in string"},
        {Json("4294967296"), "number too large to fit in target type"},
        {Json("99999999999x"), "number too large to fit in target type"},
    };
    // A JSON number must be an integer within 32 bits, so even 12.0 fails to match, while a string
    // is trimmed and parsed with its own messages. Digits are read from the left: "99999999999x"
    // overflows before the x is reached.
    for (auto& c : cases) {
        auto r = de_u32(c.value);
        ASSERT_FALSE(r) << c.value.dump();
        EXPECT_EQ(r.error(), c.message) << c.value.dump();
    }
}

TEST(Names, DeF64Vec) {
    // Unlike de_u32, this takes negative values, fractions and exponents.
    auto ok = de_f64_vec(Json::parse(R"([1, "2.5", " 3 ", "1e2", -4, "+.5"])"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, (std::vector<double>{1, 2.5, 3, 100, -4, 0.5}));
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {{R"([1, true])", "data did not match any variant of untagged enum NumOrStr"},
                 {R"([null])", "data did not match any variant of untagged enum NumOrStr"},
                 {R"([""])", "cannot parse float from empty string"},
                 {R"(["1.2.3"])", "invalid float literal"},
                 {R"(["1e"])", "invalid float literal"},
                 {R"(["x", true])", "invalid float literal"}};
    // The first bad element decides the message: in the last case "x" is reported, not the true
    // after it.
    for (auto& c : cases) {
        auto r = de_f64_vec(Json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error(), c.message) << c.json;
    }
}

TEST(Names, DigitsAndHex) {
    EXPECT_EQ(leading_digits("12a3"), "12");
    EXPECT_EQ(leading_digits("a12"), "");
    const std::uint8_t bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(lower_hex(bytes), "0aff");
    // The length is given because the text starts with a zero byte, which would otherwise end it
    // at once.
    EXPECT_EQ(lower_hex(std::string_view("\x00\x10", 2)), "0010");
}

TEST(Names, PlainNumbers) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {{2, "2"}, {2.5, "2.5"}, {0.1, "0.1"}, {1e-7, "0.0000001"}, {1e300, "9223372036854775807"}};
    // No exponent is ever expected here: 1e-7 is written out, and 1e300 is held at the largest
    // signed 64-bit integer.
    for (auto& c : cases) EXPECT_EQ(format_plain_number(c.v), c.text);
    EXPECT_EQ(format_plain_number(std::numeric_limits<double>::infinity()), "inf");
}

TEST(Names, TrimAndUtf8) {
    // The ideographic and no-break spaces go along with the tab; the space between the letters
    // stays.
    EXPECT_EQ(trim_unicode_ws("\u3000 a b\u00a0\t"), "a b");
    EXPECT_EQ(trim_unicode_ws("  "), "");
    EXPECT_TRUE(is_valid_utf8("Ärger"));
    // In order: a byte that UTF-8 never uses, an overlong zero, a surrogate, and a three-byte
    // character cut short.
    for (const char* bad : {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xe2\x82"}) EXPECT_FALSE(is_valid_utf8(bad));
}

TEST(Names, IoErrorText) {
    // The numbers are Linux errno values; a plain int and an error_code give the same form of
    // text.
    EXPECT_EQ(io_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(io_error_text(std::error_code(13, std::system_category())), "Permission denied (os error 13)");
}
