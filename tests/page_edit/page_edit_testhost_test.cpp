// The two reading commands through the test host.
#include <gtest/gtest.h>

#include "page_edit/edit_fixture.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

// Sends JSON requests to a running test host over a two-chapter series and checks the replies as a
// client receives them. The units list is asked for first, then the page info of both units by
// index, then two requests that must be refused. The order of the JSON keys is checked along with
// the values.
TEST(PageEditTesthost, UnitsAndInfoAnswer) {
    test::TempDir dir;
    auto series = dir / "Series";
    test::cbz_chapter(series / "Chapter 1.cbz", 3);
    test::make_rar(series / "Chapter 2.cbr", test::jpeg_pages(2));
    test::TesthostProcess host;

    auto units = host.call("page_edit_units", Json{{"path", series.string()}}.dump());
    ASSERT_EQ(units.status, 200) << units.body;
    auto u = Json::parse(units.body);
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0]["label"], "Chapter 1.cbz");
    EXPECT_EQ(u[1]["convert"], true);
    // Sorted keys would put "convert" ahead of "label", so this holds because Json keeps insertion
    // order.
    EXPECT_EQ(u[0].begin().key(), "label");

    auto info = host.call("page_edit_info", Json{{"path", series.string()}, {"indices", {0, 1}}}.dump());
    ASSERT_EQ(info.status, 200) << info.body;
    auto i = Json::parse(info.body);
    std::vector<std::string> keys;
    for (auto it = i.begin(); it != i.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sig", "pages", "chapters", "chapterFiles", "editable", "reason", "note"}));
    ASSERT_EQ(i["pages"].size(), 5u);
    EXPECT_EQ(i["pages"][0]["width"], 10);
    // Page 4 is the second RAR page, after three from the CBZ, and RAR pages report width 0.
    EXPECT_EQ(i["pages"][4]["width"], 0);
    EXPECT_EQ(i["chapterFiles"], Json({"Chapter 1", "Chapter 2"}));

    // The series has units 0 and 1, so index 7 selects nothing.
    auto bad = host.call("page_edit_info", Json{{"path", series.string()}, {"indices", {7}}}.dump());
    EXPECT_EQ(bad.body, "Nothing to edit here");
    auto missing = host.call("page_edit_units", Json{{"path", (dir / "none").string()}}.dump());
    EXPECT_EQ(missing.body, "Not a folder: " + (dir / "none").string());
}

}  // namespace
}  // namespace kavrel
