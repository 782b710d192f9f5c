// The 8-bit product with AVX-512 VNNI. VPDPBUSD multiplies unsigned by signed
// bytes and adds each group of four products to a 32-bit lane without
// saturating, so every dot product is the same exact integer as the scalar
// reference and the results match it bit for bit; one instruction does the
// work of the AVX2 kernel's widen, multiply-add and add over 64 bytes. Only
// these functions carry the AVX-512 target.
#include <immintrin.h>

#include <cstdint>

#include "drovask/ops_variants.h"
#include "ops_int8_finish.h"

#define DROVASK_VNNI __attribute__((target("avx512f,avx512bw,avx512vnni,avx2")))

namespace drovask::ops::vnni {

namespace {

using int8_finish::store_row_x8;
using int8_finish::store_rows2_x4;
using int8_finish::tail_dot;

// The sum of the upper and lower halves. (Zero-masked extracts: gcc 12's plain extract and cast
// fill with an undefined value it then warns about.)
DROVASK_VNNI inline __m256i fold(__m512i v) {
    return _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xff, v, 0), _mm512_maskz_extracti64x4_epi64(0xff, v, 1));
}

DROVASK_VNNI inline std::int32_t hsum(__m512i v) {
    const __m256i h = fold(v);
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
}

// Lane i of the result is the sum of the sixteen lanes of v[i], for i < 8.
DROVASK_VNNI inline __m256i reduce8(const __m512i v[8]) {
    __m256i h[8];
    for (int i = 0; i < 8; ++i) h[i] = fold(v[i]);
    const __m256i t0 = _mm256_hadd_epi32(h[0], h[1]), t1 = _mm256_hadd_epi32(h[2], h[3]);
    const __m256i t2 = _mm256_hadd_epi32(h[4], h[5]), t3 = _mm256_hadd_epi32(h[6], h[7]);
    const __m256i u0 = _mm256_hadd_epi32(t0, t1), u1 = _mm256_hadd_epi32(t2, t3);
    return _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20), _mm256_permute2x128_si256(u0, u1, 0x31));
}

DROVASK_VNNI inline __m512i load(const void* p) { return _mm512_loadu_si512(p); }

// One row of A against outputs j0 … j0 + 7. With one row every weight is used once, so the
// product runs at the speed the weights arrive from the outer caches: the rows of the block two
// ahead (when it exists) are asked for while this one is summed.
DROVASK_VNNI void row_x8(const std::uint8_t* a, std::size_t k, std::size_t kv, const std::int8_t* B, std::size_t j0,
                         bool fetch_ahead, const float* bias, float u, float* out) {
    __m512i acc[8];
    for (int c = 0; c < 8; ++c) acc[c] = _mm512_setzero_si512();
    const std::int8_t* b = B + j0 * k;
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(b) + 16 * k;
    for (std::size_t t = 0; t < kv; t += 64) {
        const __m512i av = load(a + t);
        if (fetch_ahead)
            for (int c = 0; c < 8; ++c) _mm_prefetch(reinterpret_cast<const char*>(ahead + c * k + t), _MM_HINT_T0);
        for (int c = 0; c < 8; ++c) acc[c] = _mm512_dpbusd_epi32(acc[c], av, load(b + c * k + t));
    }
    store_row_x8(reduce8(acc), a, k, kv, b, j0, bias, u, out);
}

// Two rows of A against outputs j0 … j0 + 3.
DROVASK_VNNI void rows2_x4(const std::uint8_t* a, std::size_t k, std::size_t kv, const std::int8_t* B, std::size_t n,
                           std::size_t j0, const float* bias, float u, float* out) {
    __m512i acc[8];
    for (int c = 0; c < 8; ++c) acc[c] = _mm512_setzero_si512();
    const std::int8_t* b = B + j0 * k;
    for (std::size_t t = 0; t < kv; t += 64) {
        const __m512i a0 = load(a + t), a1 = load(a + k + t);
        for (int c = 0; c < 4; ++c) {
            const __m512i bv = load(b + c * k + t);
            acc[c] = _mm512_dpbusd_epi32(acc[c], a0, bv);
            acc[4 + c] = _mm512_dpbusd_epi32(acc[4 + c], a1, bv);
        }
    }
    store_rows2_x4(reduce8(acc), a, k, kv, b, n, j0, bias, u, out); // lanes 0-3: row 0, lanes 4-7: row 1
}

// Four rows of A against outputs j0 … j0 + 3: each weight vector loaded serves four rows.
DROVASK_VNNI void rows4_x4(const std::uint8_t* a, std::size_t k, std::size_t kv, const std::int8_t* B, std::size_t n,
                           std::size_t j0, const float* bias, float u, float* out) {
    __m512i acc[16];  // acc[4 r + c]: row r, output j0 + c
    for (int c = 0; c < 16; ++c) acc[c] = _mm512_setzero_si512();
    const std::int8_t* b = B + j0 * k;
    for (std::size_t t = 0; t < kv; t += 64) {
        const __m512i a0 = load(a + t), a1 = load(a + k + t), a2 = load(a + 2 * k + t), a3 = load(a + 3 * k + t);
        for (int c = 0; c < 4; ++c) {
            const __m512i bv = load(b + c * k + t);
            acc[c] = _mm512_dpbusd_epi32(acc[c], a0, bv);
            acc[4 + c] = _mm512_dpbusd_epi32(acc[4 + c], a1, bv);
            acc[8 + c] = _mm512_dpbusd_epi32(acc[8 + c], a2, bv);
            acc[12 + c] = _mm512_dpbusd_epi32(acc[12 + c], a3, bv);
        }
    }
    store_rows2_x4(reduce8(acc), a, k, kv, b, n, j0, bias, u, out);
    store_rows2_x4(reduce8(acc + 8), a + 2 * k, k, kv, b, n, j0, bias, u, out + 2 * n);
}

// One row against one output, for what the blocks above leave over.
DROVASK_VNNI void single(const std::uint8_t* a, std::size_t k, std::size_t kv, const std::int8_t* brow, float bias,
                         float u, float* out) {
    __m512i acc = _mm512_setzero_si512();
    for (std::size_t t = 0; t < kv; t += 64) acc = _mm512_dpbusd_epi32(acc, load(a + t), load(brow + t));
    const std::uint32_t d = static_cast<std::uint32_t>(hsum(acc)) + tail_dot(a, brow, kv, k);
    *out = static_cast<float>(static_cast<std::int32_t>(d)) * u + bias;
}

} // namespace

bool supported() {
    static const bool ok = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx2");
    }();
    return ok;
}

DROVASK_VNNI void intgemm_affine(const std::uint8_t* A, std::size_t m, std::size_t k, const std::int8_t* B,
                                 std::size_t n, const float* bias, float u, float* out) {
    const std::size_t kv = k & ~std::size_t{63};
    std::size_t i = 0;
    // Blocks of `rows` rows against four outputs at a time, the outputs left over one by one.
    const auto row_blocks = [&](std::size_t rows, auto block) {
        for (; i + rows <= m; i += rows) {
            const std::uint8_t* a = A + i * k;
            std::size_t j = 0;
            for (; j + 4 <= n; j += 4) block(a, k, kv, B, n, j, bias, u, out + i * n);
            for (; j < n; ++j)
                for (std::size_t r = 0; r < rows; ++r)
                    single(a + r * k, k, kv, B + j * k, bias[j], u, out + (i + r) * n + j);
        }
    };
    row_blocks(4, rows4_x4);
    row_blocks(2, rows2_x4);
    if (i < m) {
        const std::uint8_t* a = A + i * k;
        std::size_t j = 0;
        for (; j + 8 <= n; j += 8) row_x8(a, k, kv, B, j, j + 24 <= n, bias, u, out + i * n);
        for (; j < n; ++j) single(a, k, kv, B + j * k, bias[j], u, out + i * n + j);
    }
}

} // namespace drovask::ops::vnni
