#include "translate/bubble_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>

#include "image/image.h"
#include "lib/digest.h"

namespace kavrel::translate {

namespace {

using i64 = std::int64_t;

// Fraction cut off, saturating at the integer range; NaN gives 0.
i64 saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<i64>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<i64>::min();
    return static_cast<i64>(v);
}

// A box in page pixels, rounded outwards and cut to the page.
struct PixelBox {
    i64 x0, y0, x1, y1;
};

PixelBox pixel_box(const GreyImage& grey, const PageBox& box) {
    const double W = grey.width, H = grey.height;
    return {std::max<i64>(saturate_i64(std::floor(box[0] * W)), 0),
            std::max<i64>(saturate_i64(std::floor(box[1] * H)), 0),
            std::min<i64>(saturate_i64(std::ceil((box[0] + box[2]) * W)), grey.width),
            std::min<i64>(saturate_i64(std::ceil((box[1] + box[3]) * H)), grey.height)};
}

// A box as floats: left, top, right, bottom.
using Edges = std::array<double, 4>;

// How far p lies outside [lo, hi], squared. The squared distance of a point to a box is this
// across plus this down, so tables of both, per column and per row, give it with one addition.
double outside2(double lo, double hi, double p) {
    const double d = std::max({lo - p, p - hi, 0.0});
    return d * d;
}

// Squared distances to one box from the centres of a window's columns and rows.
struct DistanceTable {
    std::vector<double> across, down;
    DistanceTable(const Edges& b, i64 columns, i64 rows) : across(std::size_t(columns)), down(std::size_t(rows)) {
        for (i64 c = 0; c < columns; ++c) across[std::size_t(c)] = outside2(b[0], b[2], double(c) + 0.5);
        for (i64 r = 0; r < rows; ++r) down[std::size_t(r)] = outside2(b[1], b[3], double(r) + 0.5);
    }
    double at(i64 c, i64 r) const { return across[std::size_t(c)] + down[std::size_t(r)]; }
};

// A rectangle of window pixels, right and bottom exclusive.
struct Rect {
    i64 l, t, r, b;
    i64 area() const { return (r - l) * (b - t); }
    bool holds(i64 c, i64 row) const { return c >= l && c < r && row >= t && row < b; }
    bool operator==(const Rect&) const = default;
    Rect shrunk() const {
        const i64 dx = (r - l) / 20, dy = (b - t) / 20;
        return {l + dx, t + dy, r - dx, b - dy};
    }
};

// A row's filled columns, first and last inclusive; absent when first > last.
struct Span {
    i64 first = std::numeric_limits<i64>::max();
    i64 last = std::numeric_limits<i64>::min();
    bool present() const { return first <= last; }
};

// A mask of window pixels, stored over one rectangle and unset everywhere outside it. The masks
// hold only filled pixels and the text fill between them, so the fill's extent is all they
// need: a small part of the window, which is mostly paper the fill never reaches. A ring of
// unset pixels around the area is stored too, so the neighbours of its pixels can be read
// without bounds checks.
class Mask {
public:
    explicit Mask(const Rect& area)
        : area_(area), stride_(area.r - area.l + 2), bits_(std::size_t(stride_ * (area.b - area.t + 2)), 0) {}
    const Rect& area() const { return area_; }
    i64 stride() const { return stride_; }
    bool at(i64 c, i64 r) const { return area_.holds(c, r) && *pixel(c, r); }
    // The byte of a pixel of the area or of the ring around it; the row goes on to the right.
    const std::uint8_t* pixel(i64 c, i64 r) const { return &bits_[index(c, r)]; }
    std::uint8_t* pixel(i64 c, i64 r) { return &bits_[index(c, r)]; }

private:
    std::size_t index(i64 c, i64 r) const { return std::size_t((r - area_.t + 1) * stride_ + (c - area_.l + 1)); }
    Rect area_;
    i64 stride_;
    std::vector<std::uint8_t> bits_;
};

// The search around one box: the page cut to a window of a margin around it.
class Trace {
public:
    Trace(const GreyImage& grey, const PageBox& box, const std::vector<PageBox>& page_boxes, bool dark)
        : grey_(grey), dark_(dark) {
        for (int g = 0; g < 256; ++g) paper_[std::size_t(g)] = dark ? g <= 28 : g >= 200;
        const PixelBox p = pixel_box(grey, box);
        x0_ = p.x0, y0_ = p.y0, x1_ = p.x1, y1_ = p.y1;
        bw_ = x1_ - x0_, bh_ = y1_ - y0_;
        if (bw_ < 4 || bh_ < 4) return;
        margin_ = 3 * std::max(bw_, bh_) / 2 + 40;
        sx0_ = std::max<i64>(x0_ - margin_, 0), sy0_ = std::max<i64>(y0_ - margin_, 0);
        const i64 sx1 = std::min<i64>(x1_ + margin_, grey.width), sy1 = std::min<i64>(y1_ + margin_, grey.height);
        sw_ = sx1 - sx0_, sh_ = sy1 - sy0_;
        bl_ = x0_ - sx0_, bt_ = y0_ - sy0_;
        br_ = std::min(x1_ - sx0_, sw_), bb_ = std::min(y1_ - sy0_, sh_);
        // The window's sides that lie inside the page, where a fill leaks out.
        inner_left_ = x0_ - margin_ > 0, inner_top_ = y0_ - margin_ > 0;
        inner_right_ = x1_ + margin_ < i64(grey.width), inner_bottom_ = y1_ + margin_ < i64(grey.height);
        const Edges own = window_edges(box);
        for (const auto& other : page_boxes) {
            const Edges e = window_edges(other);
            if (e[2] > 0 && e[3] > 0 && e[0] < double(sw_) && e[1] < double(sh_) && e != own)
                others_.emplace_back(e, sw_, sh_);
        }
        if (!others_.empty()) own_.emplace(own, sw_, sh_), nearby_.resize(std::size_t(sh_));
        state_.assign(std::size_t(sw_ * sh_), UNKNOWN);
        spans_.assign(std::size_t(sh_), Span{});
        usable_ = true;
    }

    std::optional<Shape> run();

private:
    // What is known of a window pixel: whether it is open is decided when the fill first
    // reaches it, and open pixels are then filled.
    static constexpr std::uint8_t UNKNOWN = 0, CLOSED = 1, OPEN = 2, FILLED = 3;

    Edges window_edges(const PageBox& b) const {
        const double W = grey_.width, H = grey_.height;
        return {b[0] * W - double(sx0_), b[1] * H - double(sy0_), (b[0] + b[2]) * W - double(sx0_),
                (b[1] + b[3]) * H - double(sy0_)};
    }
    std::size_t cell(i64 c, i64 r) const { return std::size_t(r * sw_ + c); }
    bool inside(i64 c, i64 r) const { return c >= 0 && r >= 0 && c < sw_ && r < sh_; }
    std::uint8_t grey_at(i64 c, i64 r) const { return grey_.at(std::uint32_t(c + sx0_), std::uint32_t(r + sy0_)); }
    bool paper_like(std::uint8_t g) const { return paper_[g]; }
    bool ink_like(i64 c, i64 r) const {
        const std::uint8_t g = grey_at(c, r);
        return dark_ ? g >= 156 : g <= 99;
    }
    // Open and not filled yet.
    bool fillable(i64 c, i64 r) {
        const std::uint8_t state = state_[cell(c, r)];
        if (state == UNKNOWN) [[unlikely]]
            return decide(c, r);
        return state == OPEN;
    }
    bool decide(i64 c, i64 r) {
        const bool open = decide_open(c, r);
        state_[cell(c, r)] = open ? OPEN : CLOSED;
        return open;
    }
    // Paper-like with its four neighbours in the window, and no nearer to another box than to
    // this one.
    bool decide_open(i64 c, i64 r) {
        const std::size_t stride = grey_.width;
        const std::uint8_t* g = &grey_.pixels[std::size_t(r + sy0_) * stride + std::size_t(c + sx0_)];
        if (!paper_like(*g) || (c > 0 && !paper_like(g[-1])) || (c + 1 < sw_ && !paper_like(g[1])) ||
            (r > 0 && !paper_like(*(g - stride))) || (r + 1 < sh_ && !paper_like(g[stride])))
            return false;
        if (!own_) return true;
        const double own = own_->at(c, r);
        // A box whose distance down alone is no less than this one's distance cannot be nearer,
        // nor can any after it.
        for (const Nearby& o : nearby(r)) {
            if (o.down >= own) break;
            if (o.across[c] + o.down < own) return false;
        }
        return true;
    }

    // The other boxes as seen from row r, nearest by their distance down first.
    struct Nearby {
        double down;
        const double* across;
    };
    const std::vector<Nearby>& nearby(i64 r) {
        std::vector<Nearby>& row = nearby_[std::size_t(r)];
        if (row.empty()) {
            for (const auto& o : others_) row.push_back({o.down[std::size_t(r)], o.across.data()});
            std::sort(row.begin(), row.end(), [](const Nearby& a, const Nearby& b) { return a.down < b.down; });
        }
        return row;
    }

    // The pixels of columns [a, b] of row r that lie on a side of the window inside the page.
    i64 edge_touches(i64 a, i64 b, i64 r) const {
        if ((r == 0 && inner_top_) || (r == sh_ - 1 && inner_bottom_)) return b - a + 1;
        return i64(a == 0 && inner_left_) + i64(b == sw_ - 1 && inner_right_);
    }

    bool fill();
    void add_filled(Mask& mask, i64 r0, i64 r1, i64 c0, i64 c1) const;
    double coverage(const Mask& mask, bool by_span) const;
    std::pair<i64, i64> run_of(const Mask& mask, i64 cx, i64 r) const;
    std::optional<std::string> mask_image(const Mask& mask, Rect& bounds) const;
    double col(i64 c) const { return double(c + sx0_) / double(grey_.width); }
    double row(i64 r) const { return double(r + sy0_) / double(grey_.height); }
    PageBox fraction(const Rect& r) const {
        return {col(r.l), row(r.t), col(r.r) - col(r.l), row(r.b) - row(r.t)};
    }

    const GreyImage& grey_;
    const bool dark_;
    std::array<bool, 256> paper_{};  // paper-like grey values
    bool usable_ = false;
    i64 x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0, bw_ = 0, bh_ = 0, margin_ = 0;
    i64 sx0_ = 0, sy0_ = 0, sw_ = 0, sh_ = 0, bl_ = 0, bt_ = 0, br_ = 0, bb_ = 0;
    bool inner_left_ = false, inner_top_ = false, inner_right_ = false, inner_bottom_ = false;
    std::optional<DistanceTable> own_;  // only when there are other boxes
    std::vector<DistanceTable> others_;
    std::vector<std::vector<Nearby>> nearby_;  // by window row, filled as the fill reaches it
    std::vector<std::uint8_t> state_;
    std::vector<Span> spans_;
    std::uint64_t filled_count_ = 0;
};

// Seeds from the middle of the box, then a fill over the open pixels connected to them. False
// when there is no seed or the fill leaks out through the window's inner sides, on its fourth
// pixel there.
//
// The fill goes a row stretch at a time. What it yields (the filled pixels, the spans, the
// count, and whether four pixels on the inner sides are reached) does not depend on the order
// in which it visits them.
bool Trace::fill() {
    const i64 sr0 = y0_ + bh_ / 5, sr1 = y1_ - bh_ / 5, sc0 = x0_ + bw_ / 5, sc1 = x1_ - bw_ / 5;
    if (sr0 >= sr1 || sc0 >= sc1) return false;
    std::vector<std::pair<i64, i64>> stack;
    for (i64 py = sr0; py < sr1; ++py)
        for (i64 px = sc0; px < sc1; ++px) {
            const i64 c = px - sx0_, r = py - sy0_;
            if (inside(c, r) && fillable(c, r) && (px == sc0 || c == 0 || !fillable(c - 1, r)))
                stack.emplace_back(c, r);
        }
    if (stack.empty()) return false;
    i64 touches = 0;
    while (!stack.empty()) {
        const auto [c, r] = stack.back();
        stack.pop_back();
        if (!fillable(c, r)) continue;  // filled since it was pushed
        i64 a = c, b = c;
        while (a > 0 && fillable(a - 1, r)) --a;
        while (b + 1 < sw_ && fillable(b + 1, r)) ++b;
        std::fill(&state_[cell(a, r)], &state_[cell(b, r)] + 1, FILLED);
        filled_count_ += std::uint64_t(b - a + 1);
        Span& span = spans_[std::size_t(r)];
        span.first = std::min(span.first, a), span.last = std::max(span.last, b);
        touches += edge_touches(a, b, r);
        if (touches >= 4) return false;
        // One push for each stretch of fillable pixels above and below.
        for (const i64 next : {r - 1, r + 1}) {
            if (next < 0 || next >= sh_) continue;
            bool after_fillable = false;
            for (i64 x = a; x <= b; ++x) {
                const bool here = fillable(x, next);
                if (here && !after_fillable) stack.emplace_back(x, next);
                after_fillable = here;
            }
        }
    }
    return true;
}

// Adds the filled pixels of rows [r0, r1) and columns [c0, c1); there are none outside the
// mask's area.
void Trace::add_filled(Mask& mask, i64 r0, i64 r1, i64 c0, i64 c1) const {
    const Rect& a = mask.area();
    r0 = std::max(r0, a.t), r1 = std::min(r1, a.b), c0 = std::max(c0, a.l), c1 = std::min(c1, a.r);
    for (i64 r = r0; r < r1; ++r) {
        const std::uint8_t* state = &state_[cell(c0, r)];
        std::uint8_t* bits = mask.pixel(c0, r);
        for (i64 i = 0; i < c1 - c0; ++i) bits[i] |= state[i] == FILLED;
    }
}

// Share of the ink-like pixels of the box's rows that the mask covers: over the box's columns,
// or over each row's part of the fill where the row has one.
double Trace::coverage(const Mask& mask, bool by_span) const {
    std::uint64_t ink = 0, covered = 0;
    for (i64 r = bt_; r < bb_; ++r) {
        i64 c0 = bl_, c1 = std::min(br_, sw_);
        const Span& span = spans_[std::size_t(r)];
        if (by_span && span.present()) c0 = std::max(span.first, bl_), c1 = std::min({br_, sw_, span.last + 1});
        for (i64 c = c0; c < c1; ++c) {
            if (!ink_like(c, r)) continue;
            ++ink;
            covered += mask.at(c, r);
        }
    }
    return ink == 0 ? 1.0 : double(covered) / double(ink);
}

// The stretch [a, b) of mask pixels in row r that holds column cx.
std::pair<i64, i64> Trace::run_of(const Mask& mask, i64 cx, i64 r) const {
    i64 a = cx, b = cx + 1;
    while (a > 0 && mask.at(a - 1, r)) --a;
    while (b < sw_ && mask.at(b, r)) ++b;
    return {a, b};
}

// The mask as a data URL of a grey + alpha PNG over its bounding box: 255 inside, 190 on its
// border, 0 elsewhere.
std::optional<std::string> Trace::mask_image(const Mask& mask, Rect& bounds) const {
    const Rect& area = mask.area();
    bounds = {sw_, sh_, -1, -1};
    const i64 width = area.r - area.l;
    for (i64 r = area.t; r < area.b; ++r) {
        const std::uint8_t* row = mask.pixel(area.l, r);
        const std::uint8_t* first = std::find(row, row + width, 1);
        if (first == row + width) continue;
        const i64 last = width - 1 - (std::find(std::make_reverse_iterator(row + width), std::make_reverse_iterator(row), 1) -
                                      std::make_reverse_iterator(row + width));
        bounds = {std::min(bounds.l, area.l + (first - row)), std::min(bounds.t, r), std::max(bounds.r, area.l + last),
                  std::max(bounds.b, r)};
    }
    if (bounds.r < 0) return std::nullopt;
    bounds.r += 1, bounds.b += 1;
    const i64 w = bounds.r - bounds.l, h = bounds.b - bounds.t;
    std::vector<std::uint8_t> pixels(std::size_t(w * h * 2), 0);
    for (i64 r = bounds.t; r < bounds.b; ++r) {
        const std::uint8_t* p = mask.pixel(bounds.l, r);
        const std::uint8_t *up = p - mask.stride(), *down = p + mask.stride();
        std::uint8_t* out = &pixels[std::size_t((r - bounds.t) * w * 2)];
        for (i64 i = 0; i < w; ++i) {
            if (!p[i]) continue;
            const bool inner = p[i - 1] && p[i + 1] && up[i] && down[i];
            out[2 * i + 1] = inner ? 255 : 190;
        }
    }
    auto image = image::Image::from_pixels(pixels, std::uint32_t(w), std::uint32_t(h), 2);
    if (!image) return std::nullopt;
    auto png = image->encode_png();
    if (!png) return std::nullopt;
    return "data:image/png;base64," + base64_encode(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

std::optional<Shape> Trace::run() {
    if (!usable_ || !fill()) return std::nullopt;

    // The paper must reach to within a quarter of the box size of each side of the box.
    i64 leftmost = std::numeric_limits<i64>::max(), right = std::numeric_limits<i64>::min(), top = -1, bottom = -1;
    std::uint64_t span_total = 0;
    for (i64 r = 0; r < sh_; ++r) {
        const Span& s = spans_[std::size_t(r)];
        if (!s.present()) continue;
        leftmost = std::min(leftmost, s.first), right = std::max(right, s.last + 1);
        if (top < 0) top = r;
        bottom = r;
        span_total += std::uint64_t(s.last - s.first + 1);
    }
    if (top < 0) return std::nullopt;
    if (leftmost > bl_ + bw_ / 4 || right + bw_ / 4 < br_ || top > bt_ + bh_ / 4 || bottom + 1 + bh_ / 4 < bb_)
        return std::nullopt;
    const Rect interior{leftmost, top, right, bottom + 1};
    // A fill that covers most of its rows' extent is a plain balloon, not paper threading
    // between artwork.
    const bool solid = span_total > 0 && !dark_ && 100 * filled_count_ >= 85 * span_total;

    Mask mask_a(interior);
    if (solid) {
        add_filled(mask_a, 0, sh_, 0, sw_);
    } else {
        const i64 pv = 8 + i64(0.3 * double(bh_));
        const i64 ph = 8 + i64(std::max(0.4 * double(bw_), 0.3 * double(bh_)));
        add_filled(mask_a, bt_ - pv, bb_ + pv, bl_ - ph, br_ + ph);
    }
    // Close the holes the letters leave in the fill.
    const i64 tv = bh_ / 10 + 3, th = bw_ / 20 + 3;
    for (i64 r = std::max<i64>(bt_ - tv, 0); r < std::min(bb_ + tv, sh_); ++r) {
        const Span& s = spans_[std::size_t(r)];
        if (!s.present()) continue;
        const i64 c0 = std::max(s.first, bl_ - th), c1 = std::min({s.last, br_ + th, sw_ - 1});
        if (c0 <= c1) std::fill(mask_a.pixel(c0, r), mask_a.pixel(c1, r) + 1, 1);
    }

    // The mask must hide the letters; a wider second region then lets the text use the balloon.
    i64 R0 = 0, R1 = sh_, C0 = 0, C1 = sw_;
    if (coverage(mask_a, false) < 0.8) {
        if (!solid || coverage(mask_a, true) < 0.8) return std::nullopt;
    } else if (!solid) {
        const i64 qv = 12 + i64(0.8 * double(bh_));
        const i64 qh = 12 + i64(std::max(0.9 * double(bw_), 0.6 * double(bh_)));
        R0 = std::max<i64>(bt_ - qv, 0), R1 = std::min(bb_ + qv, sh_);
        C0 = std::max<i64>(bl_ - qh, 0), C1 = std::min(br_ + qh, sw_);
    }
    Mask mask_b = mask_a;
    add_filled(mask_b, R0, R1, C0, C1);

    // Rectangles through the box's middle, widest first narrowing as they grow up and down.
    // The inner pass meets the same rows again for every top row, so each row's run is found once.
    const i64 cx = std::min((bl_ + br_) / 2, sw_ - 1);
    const i64 cy = std::clamp((bt_ + bb_) / 2, R0, R1 - 1);
    const i64 step = std::max<i64>((R1 - R0) / 48, 1);
    auto set_b = [&](i64 r) { return mask_b.at(cx, r); };
    std::vector<std::optional<std::pair<i64, i64>>> runs(static_cast<std::size_t>(sh_));
    auto run_b = [&](i64 r) {
        auto& known = runs[std::size_t(r)];
        if (!known) known = run_of(mask_b, cx, r);
        return *known;
    };
    std::optional<Rect> best;
    std::map<i64, Rect> by_height;
    i64 lo = 0, hi = sw_;
    for (i64 t = cy; t >= R0; t -= step) {
        if (!set_b(t)) break;
        const auto [a, b] = run_b(t);
        lo = std::max(lo, a), hi = std::min(hi, b);
        if (hi <= lo) break;
        i64 ilo = lo, ihi = hi;
        for (i64 bottom_row = cy; bottom_row < R1; bottom_row += step) {
            if (!set_b(bottom_row)) break;
            const auto [ra, rb] = run_b(bottom_row);
            ilo = std::max(ilo, ra), ihi = std::min(ihi, rb);
            if (ihi <= ilo) break;
            const Rect candidate{ilo, t, ihi, bottom_row + 1};
            if (!best || candidate.area() > best->area()) best = candidate;
            auto [it, added] = by_height.try_emplace(candidate.b - candidate.t, candidate);
            if (!added && it->second.r - it->second.l < candidate.r - candidate.l) it->second = candidate;
        }
    }
    if (!best || 5 * best->area() < 2 * bw_ * bh_) return std::nullopt;

    Shape shape;
    shape.fit = fraction(best->shrunk());
    std::vector<Rect> heights;
    for (const auto& [height, rect] : by_height) heights.push_back(rect);
    std::vector<Rect> fits;
    const i64 n = i64(heights.size());
    for (i64 i = 0; i <= 7; ++i) {
        const Rect& rect = heights[std::size_t((n - 1) * i / 7)];
        if (2 * rect.area() >= bw_ * bh_ && std::find(fits.begin(), fits.end(), rect) == fits.end())
            fits.push_back(rect);
    }
    for (const auto& rect : fits) shape.fits.push_back(fraction(rect.shrunk()));

    i64 room_top = cy, room_bottom = cy;
    while (room_top - 1 >= R0 && set_b(room_top - 1)) --room_top;
    while (room_bottom + 1 < R1 && set_b(room_bottom + 1)) ++room_bottom;
    const i64 room_step = std::max<i64>((room_bottom + 1 - room_top) / 60, 1);
    for (i64 r = room_top; r <= room_bottom; r += room_step) {
        const auto [a, b] = run_b(r);
        shape.room.push_back({row(r), col(a), col(b)});
    }

    Rect bounds{};
    auto mask = mask_image(mask_a, bounds);
    if (!mask) return std::nullopt;
    shape.mask = std::move(*mask);
    shape.bbox = fraction(bounds);
    shape.interior = fraction(interior);
    return shape;
}

bool free_strip(const GreyImage& grey, std::uint8_t tone, const std::vector<PageBox>& others, i64 x0, i64 y0, i64 x1,
                i64 y1) {
    const double W = grey.width, H = grey.height;
    if (x0 < 0 || y0 < 0 || x1 > i64(grey.width) || y1 > i64(grey.height) || x0 >= x1 || y0 >= y1) return false;
    for (const auto& o : others)
        if (o[0] * W < double(x1) && (o[0] + o[2]) * W > double(x0) && o[1] * H < double(y1) &&
            (o[1] + o[3]) * H > double(y0))
            return false;
    std::uint64_t differing = 0;
    for (i64 y = y0; y < y1; ++y)
        for (i64 x = x0; x < x1; ++x)
            differing += std::abs(int(grey.at(std::uint32_t(x), std::uint32_t(y))) - int(tone)) >= 61;
    return 100 * differing <= std::uint64_t((x1 - x0) * (y1 - y0));
}

}  // namespace

std::optional<Shape> bubble_shape(const GreyImage& grey, const PageBox& box, const std::vector<PageBox>& page_boxes,
                                  bool dark) {
    Trace trace(grey, box, page_boxes, dark);
    return trace.run();
}

PageBox free_around(const GreyImage& grey, const PageBox& box, std::uint8_t tone, const std::vector<PageBox>& others) {
    auto [L, T, R, B] = pixel_box(grey, box);
    i64 bw = R - L, bh = B - T;
    if (bw < 2) bw = 1;
    if (bh < 2) bh = 1;
    const i64 max_w = i64(1.6 * double(bw)), max_h = i64(1.5 * double(bh));
    const i64 step = std::max<i64>(std::min(bw, bh) / 25, 2);
    auto free = [&](i64 x0, i64 y0, i64 x1, i64 y1) { return free_strip(grey, tone, others, x0, y0, x1, y1); };
    auto widen = [&] {
        bool grew = false;
        if (free(L - step, T, L, B)) L -= step, grew = true;
        if (R + step - L <= max_w && free(R, T, R + step, B)) R += step, grew = true;
        return grew;
    };

    // Every way at once while the height allows it, then sideways only.
    bool sideways = false;
    for (;;) {
        if (B + step - T > max_h) {
            sideways = true;
            break;
        }
        bool grew = R + step - L <= max_w && widen();
        if (free(L, T - step, R, T)) T -= step, grew = true;
        if (B + step - T > max_h) {
            if (grew) continue;
            break;
        }
        if (free(L, B, R, B + step)) B += step, grew = true;
        if (!grew) break;
    }
    while (sideways && R + step - L <= max_w && widen()) {
    }

    const double W = grey.width, H = grey.height;
    return {double(L) / W, double(T) / H, double(R - L) / W, double(B - T) / H};
}

}  // namespace kavrel::translate
