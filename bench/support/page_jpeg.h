#pragma once
// Page-like JPEG pictures for the benchmarks.
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/image.h"

namespace kavrel::bench {

// A page-like picture: smooth shading with fine grain and dark strokes, so it encodes to about a
// megabyte like a scanned page (at the default 2000 × 3000).
inline std::string page_jpeg(int seed, int width = 2000, int height = 3000) {
    image::ensure_vips();
    VipsImage *xyz = nullptr, *shade = nullptr, *noise = nullptr, *sum = nullptr, *rgb = nullptr, *out = nullptr;
    vips_xyz(&xyz, width, height, nullptr);
    double a[2] = {0.05, 0.03}, b[2] = {double(seed * 7), 80};
    vips_linear(xyz, &shade, a, b, 2, nullptr);
    vips_gaussnoise(&noise, width, height, "sigma", 10.0, "mean", 120.0, "seed", seed, nullptr);
    VipsImage* band0 = nullptr;
    vips_extract_band(shade, &band0, 0, nullptr);
    vips_add(band0, noise, &sum, nullptr);
    VipsImage* parts[3] = {sum, sum, noise};
    vips_bandjoin(parts, &rgb, 3, nullptr);
    vips_cast(rgb, &out, VIPS_FORMAT_UCHAR, nullptr);
    out->Type = VIPS_INTERPRETATION_sRGB;
    void* buf = nullptr;
    size_t len = 0;
    if (vips_jpegsave_buffer(out, &buf, &len, "Q", 85, nullptr) != 0) {
        std::fprintf(stderr, "cannot make a page: %s\n", vips_error_buffer());
        std::exit(1);
    }
    std::string bytes(static_cast<char*>(buf), len);
    g_free(buf);
    for (auto* i : {xyz, shade, noise, sum, rgb, out, band0}) g_object_unref(i);
    return bytes;
}

}  // namespace kavrel::bench
