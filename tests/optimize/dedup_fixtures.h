#pragma once
// Series for the duplicate-finder tests: tiny grey pages whose difference hashes are known, and
// the scan called through the test host.
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "optimize/optimize_fixtures.h"

namespace kavrel::test {

// A 9 × 8 grey PNG: rows above `rising` get brighter to the right (hash bits 1), the others
// darker (bits 0), so its difference hash is (1 << 8·rising) − 1. `level` (the PNG compression)
// changes the bytes but not the pixels.
inline std::string rows_png(int rising, int level = 6) {
    image::ensure_vips();
    std::vector<std::uint8_t> px(9 * 8);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 9; ++c) px[std::size_t(r * 9 + c)] = std::uint8_t(r < rising ? 10 + 20 * c : 200 - 20 * c);
    VipsImage* img = vips_image_new_from_memory_copy(px.data(), px.size(), 9, 8, 1, VIPS_FORMAT_UCHAR);
    img->Type = VIPS_INTERPRETATION_B_W;
    void* buf = nullptr;
    size_t len = 0;
    if (vips_pngsave_buffer(img, &buf, &len, "compression", level, nullptr) != 0) std::abort();
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    g_object_unref(img);
    return out;
}

inline Json scan_args(const fs::path& path, bool exact, bool similar, int threshold = 5) {
    return {{"path", path.string()}, {"exact", exact}, {"similar", similar}, {"threshold", threshold}};
}

inline Json scan(const TesthostProcess& host, const fs::path& path, bool exact, bool similar, int threshold = 5) {
    return ok_json(host.call("scan_series_duplicates", scan_args(path, exact, similar, threshold).dump()));
}

// Each group as "kind:entry name@chapter,…" for compact comparisons.
inline std::vector<std::string> group_summary(const Json& report) {
    std::vector<std::string> out;
    for (const auto& g : report["groups"]) {
        std::string s = g["kind"].get<std::string>() + ":";
        for (const auto& p : g["pages"])
            s += p["name"].get<std::string>() + "@" + std::to_string(p["chapter_index"].get<int>()) + ",";
        out.push_back(s);
    }
    return out;
}

}  // namespace kavrel::test
