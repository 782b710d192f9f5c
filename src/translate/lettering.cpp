/*
 * Measures how the text in a box of the page is drawn: ink and paper colours, lean, stroke width,
 * letter height and line pitch. page_pixels turns a page into RGB and grey pixels of one size,
 * which the box functions then read. lettering takes the paper's grey from background_tone, marks
 * pixels far enough from it as ink, and hands that one table of flags to the slant, stroke and
 * line measures. Connected groups of ink are tried when the rows give no letter height. Nothing is
 * kept between calls.
 */
#include "translate/lettering.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kavrel::translate {

namespace {

// Fraction cut off, NaN and negatives to 0, large values to the top of the range.
std::uint32_t saturate_u32(double v) {
    // Written as a negation because comparisons with NaN are false, so NaN leaves here too instead
    // of reaching the cast.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// The pixels a box covers, cut to the page.
struct Rect {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // A box that starts beyond the page has x0 above x1, since only the far corner is cut to the
    // page; the test gives 0 where unsigned subtraction would wrap.
    std::uint32_t width() const { return x1 > x0 ? x1 - x0 : 0; }
    std::uint32_t height() const { return y1 > y0 ? y1 - y0 : 0; }
    std::uint64_t area() const { return std::uint64_t(width()) * height(); }
};

Rect pixel_rect(const GreyImage& grey, const PageBox& box) {
    const double W = grey.width, H = grey.height;
    Rect r;
    r.x0 = saturate_u32(box[0] * W);
    r.y0 = saturate_u32(box[1] * H);
    r.x1 = std::min(saturate_u32((box[0] + box[2]) * W), grey.width);
    r.y1 = std::min(saturate_u32((box[1] + box[3]) * H), grey.height);
    return r;
}

template <class F>
void each_pixel(const Rect& r, F&& f) {
    for (std::uint32_t py = r.y0; py < r.y1; ++py)
        for (std::uint32_t px = r.x0; px < r.x1; ++px) f(px, py);
}

// Position ⌊n/2⌋ of the sorted list: the upper middle for an even count.
template <class T>
T median(std::vector<T> values) {
    // The list must not be empty, or the next line reads past its end; callers test for that
    // first. It is a copy, so sorting leaves the caller's order alone.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each channel is sorted on its own, so the result can be a colour no pixel has: (10,0,0),
// (0,10,0) and (0,0,10) give black.
Rgb channel_median(const std::vector<Rgb>& colours) {
    Rgb out{};
    std::vector<std::uint8_t> channel(colours.size());
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < colours.size(); ++i) channel[i] = colours[i][c];
        out[c] = median(channel);
    }
    return out;
}

// Bins of vertical ink after shearing each band of rows by `a`; upright strokes pile into few
// bins, so the candidate matching the lean scores highest.
double shear_score(const std::vector<std::uint8_t>& ink, std::int64_t bw, std::int64_t bh, std::int64_t s, float a) {
    double score = 0;
    const std::int64_t bins = s + bw + 2;
    std::vector<std::uint64_t> hist(bins);
    for (std::int64_t first = 0; first < bh; first += s) {
        const std::int64_t end = std::min(first + s, bh);
        const float centre = float(first + end) / 2.0f;
        // Bins start afresh for each band of s rows, so strokes of different text lines never add
        // up.
        std::fill(hist.begin(), hist.end(), 0);
        for (std::int64_t r = first; r < end; ++r) {
            const auto shift = std::int64_t(std::round((float(r) - centre) * a));
            const std::uint8_t* row = ink.data() + r * bw;
            for (std::int64_t j = 0; j < bw; ++j) {
                if (!row[j]) continue;
                const std::int64_t bin = s / 2 + shift + j + 1;
                if (bin >= 0 && bin < bins) ++hist[bin];
            }
        }
        // Squaring rewards piling up: ten ink pixels in one bin score 100, but spread over five
        // bins only 20.
        for (auto n : hist) score += double(n * n);
    }
    return score;
}

float slant_of(const std::vector<std::uint8_t>& ink, std::int64_t bw, std::int64_t bh, std::int64_t s) {
    static constexpr float CANDIDATES[] = {0.0f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.45f};
    double scores[std::size(CANDIDATES)];
    for (std::size_t i = 0; i < std::size(CANDIDATES); ++i) scores[i] = shear_score(ink, bw, bh, s, CANDIDATES[i]);
    scores[0] = std::max(scores[0], 1.0);
    // Ties keep the smaller lean, and the winner must beat upright by more than 5%: against an
    // upright score of 1000, 1040 still counts as upright and 1060 as slanted.
    std::size_t best = 0;
    for (std::size_t i = 1; i < std::size(CANDIDATES); ++i)
        if (scores[i] > scores[best]) best = i;
    // Index 2 is 0.15: a best guess of 0.1 is too weak to call italic.
    if (scores[best] > 1.05 * scores[0] && best >= 2) return CANDIDATES[best];
    return 0.0f;
}

float stroke_of(const std::vector<std::uint8_t>& ink, std::int64_t bw, std::int64_t bh, double L) {
    std::vector<std::int64_t> kept;
    for (std::int64_t r = 0; r < bh; ++r) {
        const std::uint8_t* row = ink.data() + r * bw;
        for (std::int64_t j = 0; j < bw;) {
            if (!row[j]) {
                ++j;
                continue;
            }
            std::int64_t n = 0;
            while (j < bw && row[j]) ++n, ++j;
            // Long runs are bars or merged letters rather than stroke widths. With L = 30, runs of
            // 3, 4, 4 and 20 lose the 20, and the median 4 gives about 0.13 of the line height.
            if (double(n) < 0.4 * L) kept.push_back(n);
        }
    }
    if (kept.empty()) return 0.0f;
    return float(double(median(kept)) / L);
}

// Ink height and pitch in pixels from the runs of rows holding ink.
std::pair<double, double> line_metrics(const std::vector<std::uint8_t>& ink, std::int64_t bw, std::int64_t bh,
                                       double L) {
    struct Line {
        std::int64_t start, end;
    };
    std::vector<Line> lines;
    std::int64_t start = -1;
    // Goes one row past the end, where ink_row stays false, so a line touching the bottom edge is
    // closed as well.
    for (std::int64_t r = 0; r <= bh; ++r) {
        bool ink_row = false;
        if (r < bh) {
            const std::uint8_t* row = ink.data() + r * bw;
            ink_row = std::count(row, row + bw, 1) >= 2;
        }
        if (ink_row && start < 0) start = r;
        if (!ink_row && start >= 0) {
            if (double(r - start) >= 0.3 * L) lines.push_back({start, r});
            start = -1;
        }
    }
    if (lines.empty()) return {0, 0};
    std::vector<std::int64_t> heights;
    for (const auto& l : lines) heights.push_back(l.end - l.start);
    const double m = double(median(heights));
    // A median height outside this range means the runs are not single lines. With L = 40, heights
    // from 18 to 42 pass; two lines merged into a run of 80 give zeros, which sends lettering to
    // glyph_height.
    if (m < 0.45 * L || m > 1.05 * L) return {0, 0};
    if (lines.size() < 2) return {m, 0};
    const double first = double(lines.front().start + lines.front().end) / 2;
    const double last = double(lines.back().start + lines.back().end) / 2;
    // Mean distance between line centres: centres at 20, 60 and 100 give 80 / 2 = 40. Beside a
    // height of 30 that is kept, being within 30 to 66; otherwise only the height is returned.
    const double p = (last - first) / double(lines.size() - 1);
    return {m, (p >= m && p <= 2.2 * m) ? p : 0};
}

// Letter heights from 4-connected groups of ink, for lettering whose lines run together.
double glyph_height(const std::vector<std::uint8_t>& ink, std::int64_t bw, std::int64_t bh, double L) {
    std::vector<std::uint8_t> seen(ink.size());
    std::vector<std::int64_t> stack, kept;
    for (std::int64_t start = 0; start < std::int64_t(ink.size()); ++start) {
        if (!ink[start] || seen[start]) continue;
        seen[start] = 1;
        stack.assign(1, start);
        std::int64_t top = bh, bottom = -1, left = bw, right = -1, count = 0;
        while (!stack.empty()) {
            const std::int64_t i = stack.back();
            stack.pop_back();
            const std::int64_t r = i / bw, c = i % bw;
            ++count;
            top = std::min(top, r), bottom = std::max(bottom, r);
            left = std::min(left, c), right = std::max(right, c);
            auto visit = [&](std::int64_t j) {
                // Marked when pushed, not when popped, so a pixel with several ink neighbours
                // enters the stack once and is counted once.
                if (ink[j] && !seen[j]) seen[j] = 1, stack.push_back(j);
            };
            if (c > 0) visit(i - 1);
            if (c + 1 < bw) visit(i + 1);
            if (r > 0) visit(i - bw);
            if (r + 1 < bh) visit(i + bw);
        }
        const std::int64_t ch = bottom - top + 1, cw = right - left + 1;
        // Drops specks and groups wider or taller than a third of the box, such as outlines. The
        // floor of 12 lets a group 4 pixels high pass even in a lower box.
        if (ch >= 4 && count >= 6 && 3 * cw <= bw && 3 * ch <= std::max<std::int64_t>(bh, 12)) kept.push_back(ch);
    }
    if (kept.size() < 8) return 0;
    std::sort(kept.begin(), kept.end());
    const double h70 = double(kept[7 * kept.size() / 10]);
    // Accepted only when the letters are under a quarter of L, so L must span several lines: with
    // L = 100, a height of 20 is returned but 30 gives 0.
    return 4 * h70 < L ? h70 : 0;
}

}  // namespace

Result<PagePixels> page_pixels(const image::Image& page) {
    auto srgb = TRY(page.to_srgb8());
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(srgb.vips(), &size);
    if (!memory) {
        vips_error_clear();
        return fail("cannot read the page's pixels");
    }
    PagePixels out;
    const std::uint32_t W = srgb.width(), H = srgb.height();
    const auto* bytes = static_cast<const std::uint8_t*>(memory);
    out.rgb = {W, H, std::vector<std::uint8_t>(bytes, bytes + size)};
    // The buffer belongs to the caller of vips_image_write_to_memory, and its bytes have been
    // copied by now.
    g_free(memory);
    // The grey loop below reads three bytes per pixel, so any other layout has to stop here.
    if (out.rgb.pixels.size() != std::size_t(W) * H * 3) return fail("cannot read the page's pixels");
    out.grey = {W, H, std::vector<std::uint8_t>(std::size_t(W) * H)};
    // Rec. 601 luma in integers, so grey pixels keep their value exactly.
    for (std::size_t i = 0; i < out.grey.pixels.size(); ++i) {
        const auto* p = &out.rgb.pixels[3 * i];
        // The weights add up to 1000 and the 500 rounds to nearest: for 120 in all channels,
        // 120500 / 1000 gives 120.
        out.grey.pixels[i] = std::uint8_t((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
    }
    return out;
}

bool dark_background(const GreyImage& grey, const PageBox& box) {
    const Rect r = pixel_rect(grey, box);
    if (r.area() == 0) return false;
    std::uint64_t dark = 0;
    each_pixel(r, [&](std::uint32_t x, std::uint32_t y) { dark += grey.at(x, y) < 100; });
    // Strictly more than 58%: of 100 pixels, 59 must be darker than 100.
    return 100 * dark > 58 * r.area();
}

std::uint8_t background_tone(const GreyImage& grey, const PageBox& box, bool dark) {
    const Rect r = pixel_rect(grey, box);
    std::array<std::uint64_t, 256> hist{};
    std::uint64_t total = 0;
    each_pixel(r, [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t g = grey.at(x, y);
        // Counts only greys on the paper's side, so the letters cannot pull the median towards the
        // ink.
        if (dark ? g <= 99 : g >= 155) ++hist[g], ++total;
    });
    if (total == 0) return dark ? 0 : 255;
    std::uint64_t below = 0;
    for (int v = 0; v < 256; ++v) {
        below += hist[v];
        // Stops at the lower middle: for 200, 240, 250 and 255 the count reaches half at 240.
        if (2 * below >= total) return std::uint8_t(v);
    }
    return 255;
}

Lettering lettering(const RgbImage& rgb, const GreyImage& grey, const PageBox& box, bool dark, double line_h) {
    const Rect rect = pixel_rect(grey, box);
    const int tone = background_tone(grey, box, dark);
    // Half the way from the paper to the opposite extreme: on paper of 240 the threshold is 120,
    // so greys up to 120 are ink.
    const int threshold = std::max(std::abs(tone - (dark ? 255 : 0)) / 2, 40);
    const std::int64_t bw = rect.width(), bh = rect.height();
    // Colours are read only from an RGB image of the grey one's size; another size is no page.
    const bool colour = rgb.width == grey.width && rgb.height == grey.height &&
                        rgb.pixels.size() == std::size_t(rgb.width) * rgb.height * 3;

    // Ink flags of the rectangle, row by row, reused by every measure below.
    std::vector<std::uint8_t> ink(std::size_t(bw * bh));
    std::vector<Rgb> ink_colours, paper_colours;
    each_pixel(rect, [&](std::uint32_t x, std::uint32_t y) {
        const int d = std::abs(int(grey.at(x, y)) - tone);
        const bool is_ink = d >= threshold;
        // Must be exactly 0 or 1, because line_metrics counts entries equal to 1.
        ink[std::size_t(y - rect.y0) * bw + (x - rect.x0)] = is_ink;
        // Pixels between paper and ink, like the soft edges of letters, go into neither colour
        // list.
        if (!colour || (!is_ink && d > 25)) return;
        const auto* p = &rgb.pixels[(std::size_t(y) * rgb.width + x) * 3];
        (is_ink ? ink_colours : paper_colours).push_back({p[0], p[1], p[2]});
    });

    Lettering out;
    out.ink = ink_colours.empty() ? (dark ? Rgb{255, 255, 255} : Rgb{17, 17, 17}) : channel_median(ink_colours);
    const auto t = std::uint8_t(tone);
    out.paper = paper_colours.empty() ? Rgb{t, t, t} : channel_median(paper_colours);
    if (bw < 8 || bh < 8) return out;

    const double H = grey.height;
    const double L = std::fmax(line_h * H, 1.0);
    const double rounded = std::round(L);
    // Band height for the shear, kept from 4 to bh: L = 25.4 gives 25, and L = 400 in a box of 60
    // rows gives 60. Comparing as doubles first keeps huge values out of the cast.
    const std::int64_t s = rounded >= 4 ? (rounded >= double(bh) ? bh : std::int64_t(rounded)) : 4;

    out.slant = slant_of(ink, bw, bh, s);
    out.stroke = stroke_of(ink, bw, bh, L);
    auto [ink_height, pitch] = line_metrics(ink, bw, bh, L);
    if (ink_height == 0) ink_height = glyph_height(ink, bw, bh, L), pitch = 0;
    out.ink_h = ink_height / H;
    out.pitch = pitch / H;
    return out;
}

}  // namespace kavrel::translate
