// Margin suggestions: paper levels, blank and thin pages, small and large margins, halves, and
// the command's refusals through the test host.
#include <gtest/gtest.h>

#include <functional>

#include "image/image.h"
#include "page_edit/edit_fixture.h"
#include "page_edit/trim.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

using namespace page_edit;

// A grey PNG of w × h whose pixel (x, y) is f(x, y).
std::vector<std::uint8_t> png(std::uint32_t w, std::uint32_t h, const std::function<std::uint8_t(int, int)>& f) {
    std::vector<std::uint8_t> px(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) px[std::size_t(y) * w + x] = f(int(x), int(y));
    return image::Image::from_pixels(px, w, h, 1).value().encode_png().value();
}

// Paper of level `paper` with a block of the opposite ink inside [x0, x1) × [y0, y1).
std::vector<std::uint8_t> block(std::uint8_t paper, int x0, int y0, int x1, int y1, std::uint32_t w = 600,
                                std::uint32_t h = 600) {
    std::uint8_t ink = paper > 127 ? 0 : 255;
    return png(w, h, [=](int x, int y) { return x >= x0 && x < x1 && y >= y0 && y < y1 ? ink : paper; });
}

TEST(DetectMargins, Table) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Margins want;
    };
    Margins none{0, 0, 0, 0};
    const float m = 60.0f / 600 - 0.01f;  // a 60-pixel margin
    std::vector<Case> cases = {
        {"paper 59 is examined", block(59, 60, 60, 540, 540), {m, m, m, m}},
        {"paper 60 is not", block(60, 60, 60, 540, 540), none},
        {"paper 194 is not", block(194, 60, 60, 540, 540), none},
        {"paper 195 is examined", block(195, 60, 60, 540, 540), {m, m, m, m}},
        {"blank white", block(255, 0, 0, 0, 0), none},
        {"blank black", block(0, 0, 0, 0, 0), none},
        {"thin rule", block(255, 0, 300, 600, 301), {0, 0.25f, 0, 0.25f}},
        {"1 % and 26 %", block(255, 6, 156, 600 - 6, 600 - 156), {0, 0.25f, 0, 0.25f}},
        {"tiny, enlarged", png(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 0 : 255; }),
         {0.25f, 0.25f, 0.25f, 0.25f}},
        {"thin", block(255, 2, 100, 8, 1900, 10, 2000), none},
        {"not an image", {1, 2, 3}, none},
    };
    for (const auto& c : cases) {
        auto got = detect_margins(c.bytes, std::nullopt);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-4) << c.what << " side " << i;
    }
}

TEST(PageTrimSuggest, ThroughTheTestHost) {
    test::TempDir dir;
    auto series = dir / "S";
    auto page = block(255, 400, 100, 500, 500);
    test::write_file(series / "Ch 1" / "p1.png", std::string(page.begin(), page.end()));
    test::TesthostProcess host;
    auto call = [&](const Json& items) {
        return host.call("page_trim_suggest",
                         Json{{"path", series.string()}, {"indices", {0}}, {"items", items}}.dump());
    };
    auto r = call(Json::parse(R"([{"id":0,"half":"left"},{"id":0,"half":"Left"},{"id":0}])"));
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = Json::parse(r.body);
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0], Json::parse("[0,0,0,0]"));  // the left half is blank
    EXPECT_EQ(j[1], j[2]);                      // a capital letter is the whole page
    EXPECT_FLOAT_EQ(j[2][0].get<float>(), 0.25f);
    EXPECT_EQ(call(Json::parse(R"([{"id":0},{"id":1}])")).body, "Invalid page");
    EXPECT_EQ(call(Json::array()).body, "[]");
}

}  // namespace
}  // namespace kavrel
