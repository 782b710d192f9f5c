#pragma once
// Pages drawn straight into grey buffers: balloons, text-like strokes, artwork.
#include <cmath>
#include <cstdint>
#include <vector>

#include "translate/lettering.h"

namespace kavrel::test {

struct Canvas {
    int width, height;
    std::vector<std::uint8_t> px;

    Canvas(int w, int h, std::uint8_t ground) : width(w), height(h), px(std::size_t(w) * h, ground) {}

    void set(int x, int y, std::uint8_t v) {
        if (x >= 0 && y >= 0 && x < width && y < height) px[std::size_t(y) * width + x] = v;
    }
    std::uint8_t get(int x, int y) const { return px[std::size_t(y) * width + x]; }

    // Columns [x0, x1), rows [y0, y1).
    void rect(int x0, int y0, int x1, int y1, std::uint8_t v) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y, v);
    }

    // A balloon: an ellipse of `inside` ringed by an outline `thick` pixels wide (at the ends of
    // the shorter axis). Outline pixels whose angle (degrees, 0 to the right, growing downwards)
    // lies between gap_from and gap_to, across 0 when gap_from > gap_to, are left out.
    void balloon(double cx, double cy, double rx, double ry, std::uint8_t inside, std::uint8_t outline, double thick,
                 double gap_from = 0, double gap_to = 0) {
        for (int y = int(cy - ry - thick - 1); y <= int(cy + ry + thick + 1); ++y)
            for (int x = int(cx - rx - thick - 1); x <= int(cx + rx + thick + 1); ++x) {
                const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                const double d = std::sqrt(dx * dx + dy * dy);
                const double edge = (d - 1.0) * std::min(rx, ry);  // about the distance to the ellipse
                if (edge < -thick) set(x, y, inside);
                else if (edge <= 0) {
                    double angle = std::atan2(dy, dx) * 180 / M_PI;
                    if (angle < 0) angle += 360;
                    const bool gap = gap_from <= gap_to ? angle >= gap_from && angle < gap_to
                                                        : angle >= gap_from || angle < gap_to;
                    set(x, y, gap ? inside : outline);
                }
            }
    }

    // Lines of text-like strokes: `count` bars per line, `bar` wide and `line` high, every
    // `spacing` columns, lines every `pitch` rows. Each row of a bar moves right by
    // round(shear × (line centre − row)), so a positive shear leans the tops to the right.
    void text(int x0, int y0, int lines, int line, int pitch, int count, int spacing, int bar, double shear,
              std::uint8_t ink) {
        for (int l = 0; l < lines; ++l) {
            const int top = y0 + l * pitch;
            const double centre = top + line / 2.0;
            for (int y = top; y < top + line; ++y) {
                const int shift = int(std::round((centre - y) * shear));
                for (int k = 0; k < count; ++k)
                    for (int b = 0; b < bar; ++b) set(x0 + k * spacing + b + shift, y, ink);
            }
        }
    }

    translate::GreyImage grey() const { return {std::uint32_t(width), std::uint32_t(height), px}; }
    translate::RgbImage rgb() const {
        translate::RgbImage out{std::uint32_t(width), std::uint32_t(height), {}};
        out.pixels.reserve(px.size() * 3);
        for (auto v : px) out.pixels.insert(out.pixels.end(), {v, v, v});
        return out;
    }
    // The pixel rectangle [x0, x1) × [y0, y1) as page fractions. Pages a power of two wide and
    // high keep these fractions exact, so the pixel rules see whole pixels.
    translate::PageBox box(double x0, double y0, double x1, double y1) const {
        return {double(x0) / width, double(y0) / height, double(x1 - x0) / width, double(y1 - y0) / height};
    }
};

}  // namespace kavrel::test
