#include "image/reduce_width.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "image/vector_lock.h"
#include "image/vips_error.h"

namespace kavrel::image {

namespace {

// Per output column: the first input column it reads and its integer weights (summing to about
// 4096), edge columns already folded in as vips' copied border makes them.
struct Weights {
    int out_width = 0;
    std::vector<int> start;
    std::vector<int> offset;  // into taps
    std::vector<int> count;
    std::vector<std::int32_t> taps;
};

// The weights are read back from vips' own reduceh over a small 16-bit picture, whose integer
// path uses the same table as the 8-bit one: row r (of RESIDUES) holds a step of IMPULSE over
// BASE at every column ≡ r, and a last row is flat. An output pixel is then exactly 8 × (sum of
// its weights) + its weight for the column with the step, and the flat row gives the first term.
// A window never spans RESIDUES columns, so each row shows at most one column of it.
constexpr int RESIDUES = 32;
constexpr int BASE = 32768;
constexpr int IMPULSE = 4096;

std::optional<Weights> probe(int width, double hshrink) {
    const int rows = RESIDUES + 1;
    std::vector<std::uint16_t> px(std::size_t(width) * rows, BASE);
    for (int r = 0; r < RESIDUES; ++r)
        for (int j = r; j < width; j += RESIDUES)
            px[std::size_t(r) * std::size_t(width) + std::size_t(j)] += IMPULSE;
    VipsImage* in =
        vips_image_new_from_memory(px.data(), px.size() * sizeof px[0], width, rows, 1, VIPS_FORMAT_USHORT);
    if (!in) return std::nullopt;
    VipsImage* out = nullptr;
    int rc;
    {
        std::lock_guard built(vips_vector_mutex());
        rc = vips_reduceh(in, &out, hshrink, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
    }
    std::vector<std::uint16_t> got;
    int out_width = 0;
    if (rc == 0 && out && vips_image_get_format(out) == VIPS_FORMAT_USHORT && out->Ysize == rows) {
        out_width = out->Xsize;
        size_t length = 0;
        if (void* mem = vips_image_write_to_memory(out, &length)) {
            if (length == std::size_t(out_width) * rows * sizeof(std::uint16_t)) {
                got.resize(std::size_t(out_width) * rows);
                std::memcpy(got.data(), mem, length);
            }
            g_free(mem);
        }
    }
    if (out) release_vips_image(out);
    release_vips_image(in);
    vips_error_clear();
    if (got.empty() || out_width <= 0) return std::nullopt;

    Weights w;
    w.out_width = out_width;
    const int reach = int(std::ceil(6 * hshrink)) / 2 + 3;  // beyond half a window either side
    if (2 * reach + 1 > RESIDUES) return std::nullopt;
    auto at = [&](int row, int x) { return int(got[std::size_t(row) * std::size_t(out_width) + std::size_t(x)]); };
    for (int x = 0; x < out_width; ++x) {
        const int flat = at(RESIDUES, x);
        if (flat % 8 != 0) return std::nullopt;
        const int centre = int(std::floor((x + 0.5) * hshrink - 0.5));
        const int lo = std::max(0, centre - reach), hi = std::min(width - 1, centre + reach);
        std::int32_t column[RESIDUES] = {};
        int seen = 0;
        for (int r = 0; r < RESIDUES; ++r) {
            const int d = at(r, x) - flat;
            if (d == 0) continue;
            // The one column of residue r in [lo, hi]; a weight anywhere else breaks the premise.
            int j = lo + ((r - lo % RESIDUES) + RESIDUES) % RESIDUES;
            if (j > hi) return std::nullopt;
            column[j - lo] = d;
            seen += d;
        }
        if (seen != flat / 8) return std::nullopt;
        int first = 0, last = hi - lo;
        while (first < last && column[first] == 0) ++first;
        while (last > first && column[last] == 0) --last;
        w.start.push_back(lo + first);
        w.offset.push_back(int(w.taps.size()));
        w.count.push_back(last - first + 1);
        w.taps.insert(w.taps.end(), column + first, column + last + 1);
    }
    return w;
}

// Weights by (input width, shrink): a library's pages come in few sizes.
std::shared_ptr<const Weights> weights_for(int width, double hshrink) {
    static std::mutex* lock = new std::mutex();
    static auto* cache = new std::map<std::pair<int, double>, std::shared_ptr<const Weights>>();
    constexpr std::size_t KEPT = 64;
    const auto key = std::make_pair(width, hshrink);
    {
        std::lock_guard held(*lock);
        if (auto it = cache->find(key); it != cache->end()) return it->second;
    }
    auto made = probe(width, hshrink);
    if (!made) return nullptr;
    auto shared = std::make_shared<const Weights>(std::move(*made));
    std::lock_guard held(*lock);
    if (cache->size() >= KEPT) cache->clear();
    cache->emplace(key, shared);
    return shared;
}

// Rows are reduced sixteen at a time: the strip is first turned so that one column's sixteen
// values (per band) lie side by side, then every output pixel is a sum over its taps of whole
// columns, which vectorises; the sums are those of vips' loop, only in another order of rows.
constexpr int STRIP = 16;
typedef std::int32_t Lanes __attribute__((vector_size(8 * sizeof(std::int32_t))));  // half a strip

// `rows` point at column `first` of each of the strip's `count` rows; `out` at column `left`.
template <int Bands>
__attribute__((target_clones("avx2", "default"))) void reduce_strip(const Weights& w,
                                                                     const std::uint8_t* const* rows, int count,
                                                                     std::uint8_t* const* out, int left, int width,
                                                                     int first, int end,
                                                                     std::vector<std::int32_t>& turned) {
    constexpr int HALF = 1 << (VIPS_INTERPOLATE_SHIFT - 1);
    const std::size_t values = std::size_t(end - first) * Bands;
    turned.resize(values * STRIP);
    for (int y = 0; y < STRIP; ++y) {
        const std::uint8_t* p = rows[std::min(y, count - 1)];  // a short strip repeats its last row
        for (std::size_t i = 0; i < values; ++i) turned[i * STRIP + std::size_t(y)] = p[i];
    }
    for (int x = left; x < left + width; ++x) {
        const std::int32_t* t = w.taps.data() + w.offset[std::size_t(x)];
        const int n = w.count[std::size_t(x)];
        const std::int32_t* base = turned.data() + std::size_t(w.start[std::size_t(x)] - first) * Bands * STRIP;
        for (int b = 0; b < Bands; ++b) {
            Lanes low = Lanes{} + HALF, high = low;
            for (int k = 0; k < n; ++k) {
                const std::int32_t* column = base + (std::size_t(k) * Bands + std::size_t(b)) * STRIP;
                Lanes a, c;
                std::memcpy(&a, column, sizeof a);
                std::memcpy(&c, column + 8, sizeof c);
                low += t[k] * a;
                high += t[k] * c;
            }
            std::int32_t sum[STRIP];
            std::memcpy(sum, &low, sizeof low);
            std::memcpy(sum + 8, &high, sizeof high);
            // As vips rounds: (sum + half) >> shift, clipped to 0..255.
            const std::size_t at = std::size_t(x - left) * Bands + std::size_t(b);
            for (int y = 0; y < count; ++y)
                out[y][at] = std::uint8_t(std::clamp(sum[y] >> VIPS_INTERPOLATE_SHIFT, 0, 255));
        }
    }
}

template <int Bands>
void reduce_rows(const Weights& w, VipsRegion* ir, VipsRegion* out, int first, int end) {
    const VipsRect& r = out->valid;
    std::vector<std::int32_t> turned;
    const std::uint8_t* rows[STRIP];
    std::uint8_t* outs[STRIP];
    for (int top = r.top; top < r.top + r.height; top += STRIP) {
        const int count = std::min(STRIP, r.top + r.height - top);
        for (int y = 0; y < count; ++y) {
            rows[y] = VIPS_REGION_ADDR(ir, first, top + y);
            outs[y] = VIPS_REGION_ADDR(out, r.left, top + y);
        }
        reduce_strip<Bands>(w, rows, count, outs, r.left, r.width, first, end, turned);
    }
}

int generate(VipsRegion* out, void* seq, void*, void* weights, gboolean*) {
    auto* ir = static_cast<VipsRegion*>(seq);
    const Weights& w = **static_cast<std::shared_ptr<const Weights>*>(weights);
    const VipsRect& r = out->valid;
    int first = w.start[std::size_t(r.left)], end = first;
    for (int x = r.left; x < r.left + r.width; ++x)
        end = std::max(end, w.start[std::size_t(x)] + w.count[std::size_t(x)]);
    VipsRect need{first, r.top, end - first, r.height};
    if (vips_region_prepare(ir, &need) != 0) return -1;
    switch (ir->im->Bands) {
        case 1: reduce_rows<1>(w, ir, out, first, end); break;
        case 2: reduce_rows<2>(w, ir, out, first, end); break;
        case 3: reduce_rows<3>(w, ir, out, first, end); break;
        default: reduce_rows<4>(w, ir, out, first, end); break;
    }
    return 0;
}

void close_weights(VipsImage*, void* weights) { delete static_cast<std::shared_ptr<const Weights>*>(weights); }
void close_input(VipsImage*, void* in) { g_object_unref(in); }  // already under the lock when ours drop it

}  // namespace

Result<std::optional<Image>> reduce_width(const Image& in, double hshrink) {
    VipsImage* im = in.vips();
    if (!im || vips_image_get_format(im) != VIPS_FORMAT_UCHAR || im->Coding != VIPS_CODING_NONE || im->Bands < 1 ||
        im->Bands > 4 || !(hshrink > 1.0) || hshrink > MAX_REDUCE_WIDTH_SHRINK)
        return std::nullopt;
    auto weights = weights_for(im->Xsize, hshrink);
    if (!weights) return std::nullopt;
    VipsImage* out = vips_image_new();
    Image result = Image::adopt(out);
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, im, nullptr) != 0)
        return vips_failure("cannot resize the image");
    out->Xsize = weights->out_width;
    g_object_ref(im);
    g_signal_connect(out, "postclose", G_CALLBACK(close_input), im);
    auto* kept = new std::shared_ptr<const Weights>(std::move(weights));
    g_signal_connect(out, "postclose", G_CALLBACK(close_weights), kept);
    if (vips_image_generate(out, vips_start_one, generate, vips_stop_one, im, kept) != 0)
        return vips_failure("cannot resize the image");
    return std::optional<Image>(std::move(result));
}

}  // namespace kavrel::image
