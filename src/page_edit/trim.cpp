/*
 * Suggests how much blank margin to cut from pages. trim_impl reads the requested pages one after
 * another, then measures them in parallel with detect_margins. That function shrinks a page to a
 * small grey copy, takes the paper tone from its outer edge and looks inward for the first rows
 * and columns that differ. The results are fractions of the sides, so they apply to the full-size
 * page as well.
 */
#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "page_edit/apply.h"
#include "page_edit/sources.h"
#include "page_edit/trim.h"
#include "page_edit/unit.h"

namespace kavrel::page_edit {

using args_detail::Convert;

// The id is required and half may be absent. Neither the id's range nor the half's spelling is
// checked here; trim_impl deals with both.
Result<std::vector<TrimItem>> read_trim_items(const Args& args, std::string_view key) {
    return read_list<TrimItem>(args, key, [](const Args&, const Json& v, const std::string&) -> Result<TrimItem> {
        if (!v.is_object())
            return fail(fmt::format("invalid type: {}, expected struct TrimItem", args_detail::json_type_name(v)));
        if (!v.contains("id")) return fail("missing field `id`");
        TrimItem item;
        item.id = TRY(Convert<std::uint64_t>::from(v.at("id")));
        if (v.contains("half")) item.half = TRY(Convert<std::optional<std::string>>::from(v.at("half")));
        return item;
    });
}

namespace {

constexpr std::uint32_t SIDE = 600;

Result<std::vector<std::uint8_t>> grey_pixels(std::span<const std::uint8_t> bytes, std::optional<Half> half,
                                              image::Box& size) {
    auto img = TRY(image::Image::decode(bytes));
    if (half) img = TRY(page_half(img, *half));
    size = image::fit_size(img.width(), img.height(), {SIDE, SIDE});
    auto small = TRY(img.reduce_box(size));
    auto grey = TRY(small.to_grey8());
    auto px = TRY(grey.pixels8());
    int bands = grey.bands();
    if (bands == 1) return px;
    std::vector<std::uint8_t> out(px.size() / bands);
    // Pixels are interleaved, so with two bands the grey values sit at 0, 2, 4 and so on; the
    // other bands are dropped.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = px[i * bands];
    return out;
}

}  // namespace

// A page that can't be decoded or judged gets four zeros, meaning no trim, so it does not fail the
// whole request.
Margins detect_margins(std::span<const std::uint8_t> bytes, std::optional<Half> half) {
    image::ensure_vips();
    image::Box size;
    auto pixels = grey_pixels(bytes, half, size);
    if (!pixels) return {0, 0, 0, 0};
    const std::size_t w = size.width, h = size.height;
    // The size test also protects the indexing in the lambda below.
    if (w < 8 || h < 8 || pixels->size() != w * h) return {0, 0, 0, 0};
    const auto& px = *pixels;
    auto at = [&](std::size_t x, std::size_t y) { return px[y * w + x]; };

    std::vector<std::uint8_t> border;
    border.reserve(2 * w + 2 * h);
    for (std::size_t x = 0; x < w; ++x) {
        border.push_back(at(x, 0));
        border.push_back(at(x, h - 1));
    }
    for (std::size_t y = 0; y < h; ++y) {
        border.push_back(at(0, y));
        border.push_back(at(w - 1, y));
    }
    std::sort(border.begin(), border.end());
    // The median is the paper tone, so artwork that touches less than half of the edge does not
    // change it. A median from 60 to 194 is neither clearly dark nor clearly light, and nothing is
    // suggested.
    int paper = border[border.size() / 2];
    if (paper >= 60 && paper <= 194) return {0, 0, 0, 0};

    std::vector<std::uint32_t> rows(h, 0), cols(w, 0);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            if (std::abs(int(at(x, y)) - paper) > 40) {
                ++rows[y];
                ++cols[x];
            }
    // A few specks don't count: a row 500 pixels wide needs at least 3 differing pixels, since 0.5
    // percent is 2.5.
    auto row_content = [&](std::size_t y) { return float(rows[y]) > 0.005f * float(w); };
    auto col_content = [&](std::size_t x) { return float(cols[x]) > 0.005f * float(h); };

    std::size_t top = 0;
    while (top < h && !row_content(top)) ++top;
    if (top == h) return {0, 0, 0, 0};
    // The scan upwards needs no bound, because it stops at the top content row at the latest.
    std::size_t last_row = h - 1;
    while (!row_content(last_row)) --last_row;
    std::size_t left = 0, right = 0;
    std::size_t first_col = 0;
    while (first_col < w && !col_content(first_col)) ++first_col;
    // Rows can have content while no column does: one thin line across a page 600 high adds just 1
    // to each column. Left and right then stay 0.
    if (first_col < w) {
        left = first_col;
        std::size_t last_col = w - 1;
        while (!col_content(last_col)) --last_col;
        right = w - 1 - last_col;
    }
    std::size_t bottom = h - 1 - last_row;

    auto frac = [](std::size_t v, std::size_t side) {
        // Leaves 1 percent of the side as space around the content and caps the cut at a quarter:
        // 60 of 600 gives 0.09, 3 of 600 gives 0, and 240 of 600 gives 0.25.
        return std::clamp(float(v) / float(side) - 0.01f, 0.0f, 0.25f);
    };
    return {frac(left, w), frac(top, h), frac(right, w), frac(bottom, h)};
}

Result<std::vector<Margins>> trim_impl(const std::filesystem::path& series, const std::vector<std::uint64_t>& indices,
                                       const std::vector<TrimItem>& items) {
    auto unit = TRY(collect_unit(series, indices));
    Sources sources;
    // Only the requested pages are held, read one after another through one set of sources.
    std::vector<std::pair<std::vector<std::uint8_t>, std::optional<Half>>> work;
    work.reserve(items.size());
    for (const auto& item : items) {
        if (item.id >= unit.pages.size()) return fail("Invalid page");
        std::optional<Half> half;
        // An absent half, or other text, means the whole page is measured.
        if (item.half == "left") half = Half::Left;
        else if (item.half == "right") half = Half::Right;
        auto bytes = TRY(sources.read(unit.pages[item.id]));
        work.emplace_back(std::move(bytes), half);
    }
    std::vector<Margins> out(work.size());
    // Each task writes only its own slot, so no lock is needed and results keep the order of the
    // items.
    tbb::parallel_for(std::size_t(0), work.size(),
                      [&](std::size_t i) { out[i] = detect_margins(work[i].first, work[i].second); });
    return out;
}

}  // namespace kavrel::page_edit
