#pragma once
// Images made by the tests with libvips' own savers, and ImageMagick's view of encoded files.
#include <vips/vips.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.h"
#include "support/temp_dir.h"

namespace kavrel::test {

// A smooth picture of `bands` 8-bit bands (1 grey, 2 grey + alpha, 3 RGB, 4 RGBA); the caller unrefs it.
inline VipsImage* picture(int width, int height, int bands = 3) {
    image::ensure_vips();
    VipsImage *xyz = nullptr, *scaled = nullptr, *out = nullptr;
    if (vips_xyz(&xyz, width, height, nullptr) != 0) std::abort();
    // Bands x and y of the grid stretched to 0..255, a third from their sum.
    double a[2] = {255.0 / std::max(width, 1), 255.0 / std::max(height, 1)};
    double b[2] = {0, 0};
    if (vips_linear(xyz, &scaled, a, b, 2, "uchar", TRUE, nullptr) != 0) std::abort();
    VipsImage* parts[4] = {nullptr, nullptr, nullptr, nullptr};
    vips_extract_band(scaled, &parts[0], 0, nullptr);
    vips_extract_band(scaled, &parts[1], 1, nullptr);
    vips_extract_band(scaled, &parts[2], 0, nullptr);
    vips_extract_band(scaled, &parts[3], 1, nullptr);
    if (vips_bandjoin(parts, &out, bands, nullptr) != 0) std::abort();
    for (auto* p : parts) g_object_unref(p);
    g_object_unref(scaled);
    g_object_unref(xyz);
    if (bands <= 2) out->Type = VIPS_INTERPRETATION_B_W;
    else out->Type = VIPS_INTERPRETATION_sRGB;
    return out;
}

// Saved through the saver that `suffix` names (".jpg", ".png[bitdepth=16]", ".gif", ".webp").
inline std::string encoded(VipsImage* image, const char* suffix) {
    void* buf = nullptr;
    size_t len = 0;
    if (vips_image_write_to_buffer(image, suffix, &buf, &len, nullptr) != 0) std::abort();
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

inline std::string encoded_picture(int width, int height, const char* suffix, int bands = 3) {
    VipsImage* p = picture(width, height, bands);
    std::string out = encoded(p, suffix);
    g_object_unref(p);
    return out;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

struct Identified {
    int width = 0;
    int height = 0;
    int quality = 0;
    std::string format;  // "JPEG", "PNG", ...
    bool ok = false;
};

// What ImageMagick's identify reads from the encoded bytes.
inline Identified identify_bytes(const std::string& bytes) {
    TempDir dir;
    auto file = dir / "image";
    write_file(file, bytes);
    std::string out;
    Identified id;
    if (run("identify -format '%w %h %Q %m' '" + file.string() + "' 2>/dev/null", &out) != 0) return id;
    std::istringstream in(out);
    in >> id.width >> id.height >> id.quality >> id.format;
    id.ok = bool(in);
    return id;
}

}  // namespace kavrel::test
