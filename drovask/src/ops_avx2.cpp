// AVX2 kernels. Float kernels vectorise across outputs, so each output still
// sums its products in input order and the results equal the scalar reference
// bit for bit; 8-bit dot products widen to 16 bits and sum exactly in 32-bit
// lanes (no saturating instruction). Only these functions carry the AVX2
// target, so the library still runs on processors without it.
#include <immintrin.h>

#include <cmath>
#include <memory>

#include "drovask/ops_variants.h"
#include "ops_int8_finish.h"

// Helpers that use AVX2 intrinsics need this too, because GCC and Clang will not inline an
// intrinsic into a function that lacks its target. The attribute does not turn on FMA.
#define DROVASK_AVX2 __attribute__((target("avx2")))

namespace drovask::ops::avx2 {

namespace {

DROVASK_AVX2 inline std::int32_t hsum_epi32(__m256i v) {
    // Folds 8 lanes to 4, then 2, then 1: the first shuffle swaps the 64-bit halves, the second
    // swaps neighbouring lanes.
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
}

// Mask selecting the first `count` (0…8) float lanes.
DROVASK_AVX2 inline __m256i lane_mask(std::size_t count) {
    // The load starts count entries before the zeros: count 3 begins at index 5 and reads three -1
    // entries, then five zeros. A count above 8 would start before the table.
    alignas(32) static const std::int32_t table[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8 - count));
}

// Lane i of the result is the sum of the eight lanes of v[i].
DROVASK_AVX2 inline __m256i reduce8(const __m256i v[8]) {
    // hadd works inside each 128-bit half. After two rounds u0 holds half-sums of v[0] to v[3],
    // those of the low halves in its low part and of the high halves in its high part; u1 does the
    // same for v[4] to v[7].
    const __m256i t0 = _mm256_hadd_epi32(v[0], v[1]), t1 = _mm256_hadd_epi32(v[2], v[3]);
    const __m256i t2 = _mm256_hadd_epi32(v[4], v[5]), t3 = _mm256_hadd_epi32(v[6], v[7]);
    const __m256i u0 = _mm256_hadd_epi32(t0, t1), u1 = _mm256_hadd_epi32(t2, t3);
    // Pairing low parts (0x20) and high parts (0x31) and adding them joins the two half-sums of
    // each vector.
    return _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20), _mm256_permute2x128_si256(u0, u1, 0x31));
}

using int8_finish::store_row_x8;
using int8_finish::store_rows2_x4;
using int8_finish::tail_dot;

// One row of A (widened to 16 bits) against outputs j0 … j0 + 7.
DROVASK_AVX2 void int8_row_x8(const std::int16_t* a16, const std::uint8_t* a, std::size_t k, std::size_t kv,
                              const std::int8_t* B, std::size_t j0, const float* bias, float u, float* out) {
    // One accumulator per output, so each widened block of A is loaded once and used eight times.
    __m256i acc[8];
    for (int c = 0; c < 8; ++c) acc[c] = _mm256_setzero_si256();
    const std::int8_t* b = B + j0 * k;
    for (std::size_t t = 0; t < kv; t += 16) {
        const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a16 + t));
        for (int c = 0; c < 8; ++c) {
            const __m256i bv = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + c * k + t)));
            // madd multiplies 16-bit lanes and adds neighbouring products into 32 bits. Each
            // product is at most 255 × 128 = 32640 in size, so a pair can reach 65280, which would
            // not fit in a signed 16-bit lane.
            acc[c] = _mm256_add_epi32(acc[c], _mm256_madd_epi16(av, bv));
        }
    }
    store_row_x8(reduce8(acc), a, k, kv, b, j0, bias, u, out);
}

// Two rows of A against outputs j0 … j0 + 3.
DROVASK_AVX2 void int8_rows2_x4(const std::int16_t* a16, std::size_t kv16, const std::uint8_t* a, std::size_t k,
                                std::size_t kv, const std::int8_t* B, std::size_t n, std::size_t j0,
                                const float* bias, float u, float* out) {
    // Entries 0 to 3 belong to the first row and 4 to 7 to the second, the order reduce8 turns
    // into lanes.
    __m256i acc[8];
    for (int c = 0; c < 8; ++c) acc[c] = _mm256_setzero_si256();
    const std::int8_t* b = B + j0 * k;
    for (std::size_t t = 0; t < kv; t += 16) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a16 + t));
        // The second row starts kv16 entries on, because the widened buffer holds only the vector
        // part of each row.
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a16 + kv16 + t));
        for (int c = 0; c < 4; ++c) {
            const __m256i bv = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + c * k + t)));
            acc[c] = _mm256_add_epi32(acc[c], _mm256_madd_epi16(a0, bv));
            acc[4 + c] = _mm256_add_epi32(acc[4 + c], _mm256_madd_epi16(a1, bv));
        }
    }
    store_rows2_x4(reduce8(acc), a, k, kv, b, n, j0, bias, u, out); // lanes 0-3: row 0, lanes 4-7: row 1
}

// One row against one output, for what the blocks above leave over.
DROVASK_AVX2 void int8_single(const std::int16_t* a16, const std::uint8_t* a, std::size_t k, std::size_t kv,
                              const std::int8_t* brow, float bias, float u, float* out) {
    __m256i acc = _mm256_setzero_si256();
    for (std::size_t t = 0; t < kv; t += 16) {
        const __m256i bv = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(brow + t)));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a16 + t)), bv));
    }
    // The vector loop stops at kv, so the columns from kv to k come from tail_dot. Adding as
    // unsigned keeps wraparound defined, and the cast back to signed restores negative sums.
    const std::uint32_t d = static_cast<std::uint32_t>(hsum_epi32(acc)) + tail_dot(a, brow, kv, k);
    *out = static_cast<float>(static_cast<std::int32_t>(d)) * u + bias;
}

// RB rows of x against CB vectors of 8 outputs starting at j0; the last vector
// is masked when `masked` is set (fewer than 8 outputs left).
template <int RB, int CB>
DROVASK_AVX2 void f32_block(const float* x, std::size_t k, const float* w, std::size_t n, const float* bias,
                            float* out, std::size_t i0, std::size_t j0, __m256i mask, bool masked) {
    __m256 acc[RB][CB];
    for (int r = 0; r < RB; ++r)
        for (int c = 0; c < CB; ++c) acc[r][c] = _mm256_setzero_ps();
    for (std::size_t t = 0; t < k; ++t) {
        const float* wr = w + t * n + j0;
        // A masked load reads nothing in the lanes that are off, so the last block does not touch
        // memory past the end of the row.
        __m256 wv[CB];
        for (int c = 0; c < CB; ++c)
            wv[c] = (masked && c == CB - 1) ? _mm256_maskload_ps(wr + 8 * c, mask) : _mm256_loadu_ps(wr + 8 * c);
        for (int r = 0; r < RB; ++r) {
            const __m256 xv = _mm256_broadcast_ss(x + (i0 + r) * k + t);
            // Multiply and add round separately, as in plain scalar code; a fused operation would
            // round once and could change the low bits.
            for (int c = 0; c < CB; ++c) acc[r][c] = _mm256_add_ps(acc[r][c], _mm256_mul_ps(xv, wv[c]));
        }
    }
    for (int c = 0; c < CB; ++c) {
        const bool last_masked = masked && c == CB - 1;
        const __m256 bv = last_masked ? _mm256_maskload_ps(bias + j0 + 8 * c, mask) : _mm256_loadu_ps(bias + j0 + 8 * c);
        for (int r = 0; r < RB; ++r) {
            float* o = out + (i0 + r) * n + j0 + 8 * c;
            const __m256 v = _mm256_add_ps(acc[r][c], bv);
            // A full store would write into the next row of out, or past its end on the last row.
            if (last_masked) _mm256_maskstore_ps(o, mask, v);
            else _mm256_storeu_ps(o, v);
        }
    }
}

template <int RB>
DROVASK_AVX2 void f32_rows(const float* x, std::size_t k, const float* w, std::size_t n, const float* bias,
                           float* out, std::size_t i0) {
    // Wider blocks for fewer rows keep RB × CB at 8 or 12 accumulators, within the 16 vector
    // registers of 64-bit x86.
    constexpr int CB = RB == 1 ? 8 : RB == 2 ? 6 : RB == 3 ? 4 : 3;
    const __m256i all = _mm256_set1_epi32(-1);
    std::size_t j = 0;
    // For RB = 4 and n = 45 the loops take 24 outputs, then 8 and 8, and the masked block takes
    // the last 5.
    for (; j + 8 * CB <= n; j += 8 * CB) f32_block<RB, CB>(x, k, w, n, bias, out, i0, j, all, false);
    for (; j + 8 <= n; j += 8) f32_block<RB, 1>(x, k, w, n, bias, out, i0, j, all, false);
    if (j < n) f32_block<RB, 1>(x, k, w, n, bias, out, i0, j, lane_mask(n - j), true);
}

// Transposes an 8×8 tile held in r[0..7] (row l = 8 consecutive values of
// vocabulary row l) so that r[t] holds column t across the 8 rows.
DROVASK_AVX2 inline void transpose8(__m256 r[8]) {
    // Interleaves row pairs: the low half of t0 is r0[0], r1[0], r0[1], r1[1], and its high half
    // the same for indices 4 and 5.
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    // Joins the pairs into groups of four rows: s0 holds column 0 of rows 0 to 3 in its low half
    // and column 4 in its high half.
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    // The low halves give columns 0 to 3 and the high halves columns 4 to 7, with rows 4 to 7
    // taken from s4 to s7.
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// Up to 4 rows of h against 8 vocabulary rows v0…v0+7: lane l of s[r] sums
// h[r][t] × wemb[v0 + l][t] for t in order.
template <int RB>
DROVASK_AVX2 void project_block(const float* h, std::size_t dim, const float* wemb, std::size_t vocab,
                                const float* bias, float* out, std::size_t i0, std::size_t v0) {
    __m256 s[RB];
    for (int r = 0; r < RB; ++r) s[r] = _mm256_setzero_ps();
    const std::size_t dv = dim & ~std::size_t{7};
    for (std::size_t t = 0; t < dv; t += 8) {
        __m256 col[8];
        // Vectorising along a vocabulary row would need a horizontal add at the end, which changes
        // the order of additions. After the transpose col[c] holds column t + c for all eight
        // outputs, so each lane adds its own products one column at a time.
        for (int l = 0; l < 8; ++l) col[l] = _mm256_loadu_ps(wemb + (v0 + l) * dim + t);
        transpose8(col);
        for (int r = 0; r < RB; ++r) {
            const float* hr = h + (i0 + r) * dim + t;
            for (int c = 0; c < 8; ++c) s[r] = _mm256_add_ps(s[r], _mm256_mul_ps(_mm256_broadcast_ss(hr + c), col[c]));
        }
    }
    for (std::size_t t = dv; t < dim; ++t) {
        const float* base = wemb + v0 * dim + t;
        // _mm256_set_ps takes the highest lane first, so base[0] lands in lane 0, matching the
        // transposed tile.
        const __m256 col = _mm256_set_ps(base[7 * dim], base[6 * dim], base[5 * dim], base[4 * dim], base[3 * dim],
                                         base[2 * dim], base[dim], base[0]);
        for (int r = 0; r < RB; ++r)
            s[r] = _mm256_add_ps(s[r], _mm256_mul_ps(_mm256_broadcast_ss(h + (i0 + r) * dim + t), col));
    }
    const __m256 bv = _mm256_loadu_ps(bias + v0);
    for (int r = 0; r < RB; ++r) _mm256_storeu_ps(out + (i0 + r) * vocab + v0, _mm256_add_ps(s[r], bv));
}

template <int RB>
DROVASK_AVX2 void project_rows(const float* h, std::size_t dim, const float* wemb, std::size_t vocab,
                               const float* bias, float* out, std::size_t i0) {
    std::size_t v = 0;
    for (; v + 8 <= vocab; v += 8) project_block<RB>(h, dim, wemb, vocab, bias, out, i0, v);
    // Up to 7 vocabulary rows remain; plain loops keep the same order of additions, with bias
    // again added last.
    for (; v < vocab; ++v) {
        const float* wr = wemb + v * dim;
        for (int r = 0; r < RB; ++r) {
            const float* hr = h + (i0 + r) * dim;
            float acc = 0.0f;
            for (std::size_t t = 0; t < dim; ++t) acc = acc + hr[t] * wr[t];
            out[(i0 + r) * vocab + v] = acc + bias[v];
        }
    }
}

// Eight activations quantised to 0…254 in 32-bit lanes.
DROVASK_AVX2 inline __m256i quantise8(const float* p, __m256 q) {
    __m256 r = _mm256_round_ps(_mm256_mul_ps(_mm256_loadu_ps(p), q), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // Must come before the clamp: _mm256_max_ps returns its second operand for a NaN, which would
    // make it -127 and the result 0. Cleared here, it ends as 127, the same as an input of zero.
    r = _mm256_and_ps(r, _mm256_cmp_ps(r, r, _CMP_ORD_Q)); // NaN → 0
    // Clamped before the conversion because floats beyond the 32-bit range all convert to the
    // minimum integer. A scaled 300 becomes 127 and is stored as 254; a scaled 3 is stored as 130.
    r = _mm256_min_ps(_mm256_max_ps(r, _mm256_set1_ps(-127.0f)), _mm256_set1_ps(127.0f));
    return _mm256_add_epi32(_mm256_cvtps_epi32(r), _mm256_set1_epi32(127));
}

} // namespace

// Asks the processor once and caches the answer. It does not carry the AVX2 target, so it can run
// on any x86 processor; the kernels below may be called only when it returns true.
bool supported() {
    static const bool ok = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return ok;
}

DROVASK_AVX2 void prepare_a(const float* x, std::size_t len, float qa, std::uint8_t* out) {
    const __m256 q = _mm256_set1_ps(qa);
    // After both packs the 4-byte groups stand as the low parts of a, b, c, d, then their high
    // parts. Taking 0, 4, 1, 5 and so on puts each low part next to its high part.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 32 <= len; i += 32) {
        const __m256i a = quantise8(x + i, q), b = quantise8(x + i + 8, q), c = quantise8(x + i + 16, q),
                      d = quantise8(x + i + 24, q);
        // packs work within 128-bit lanes; the permute restores element order.
        const __m256i ab = _mm256_packs_epi32(a, b), cd = _mm256_packs_epi32(c, d);
        // Values lie in 0 to 254, so neither saturating pack changes them.
        const __m256i bytes = _mm256_packus_epi16(ab, cd);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(bytes, order));
    }
    // The scalar version finishes the last 0 to 31 elements; for len 70 the loop covers 64 and 6
    // remain.
    scalar::prepare_a(x + i, len - i, qa, out + i);
}

DROVASK_AVX2 void prepare_bias(const std::int8_t* B, std::size_t n, std::size_t k, const float* raw_bias, float u,
                               float* out) {
    // prepare_a stores the rounded x × qa plus 127, so a dot product with a row of B is off by 127
    // times the row's sum; this scale takes that back out. With x × qa = 3 and a weight of 2, the
    // stored 130 gives 260, and 260 - 254 = 6.
    const float scale = u * -127.0f;
    const __m256i ones = _mm256_set1_epi16(1);
    const std::size_t kv = k & ~std::size_t{15};
    for (std::size_t j = 0; j < n; ++j) {
        const std::int8_t* row = B + j * k;
        __m256i acc = _mm256_setzero_si256();
        for (std::size_t t = 0; t < kv; t += 16) {
            const __m256i b = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + t)));
            // Multiplying by ones makes madd a plain sum of neighbouring 16-bit lanes into 32
            // bits.
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(b, ones));
        }
        std::uint32_t s = static_cast<std::uint32_t>(hsum_epi32(acc));
        // The cast through int32 sign-extends, so a weight of -1 adds 0xFFFFFFFF, which is -1
        // modulo 2^32.
        for (std::size_t t = kv; t < k; ++t) s += static_cast<std::uint32_t>(static_cast<std::int32_t>(row[t]));
        out[j] = static_cast<float>(static_cast<std::int32_t>(s)) * scale + raw_bias[j];
    }
}

DROVASK_AVX2 void intgemm_affine(const std::uint8_t* A, std::size_t m, std::size_t k, const std::int8_t* B,
                                 std::size_t n, const float* bias, float u, float* out) {
    // Widen A once; each 16-bit row is reused against every output.
    const std::size_t kv = k & ~std::size_t{15};
    // Every element is written below, so the buffer is left uninitialised.
    const std::unique_ptr<std::int16_t[]> A16(new std::int16_t[m * kv]);
    // A is unsigned and widened with zeros; a signed widening would read 200 as -56. With k below
    // 16, kv is 0 and nothing is widened.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t t = 0; t < kv; t += 16)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(A16.get() + i * kv + t),
                                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(A + i * k + t))));
    std::size_t i = 0;
    for (; i + 2 <= m; i += 2) {
        const std::int16_t* a16 = A16.get() + i * kv;
        std::size_t j = 0;
        for (; j + 4 <= n; j += 4) int8_rows2_x4(a16, kv, A + i * k, k, kv, B, n, j, bias, u, out + i * n);
        // Up to three leftover outputs are done one at a time for both rows. int8_single takes the
        // exact bias and output element, while the block kernels take the start of the row and j.
        for (; j < n; ++j)
            for (std::size_t r = 0; r < 2; ++r)
                int8_single(a16 + r * kv, A + (i + r) * k, k, kv, B + j * k, bias[j], u, out + (i + r) * n + j);
    }
    // An odd last row has no partner, so its eight accumulators serve eight outputs instead of two
    // rows of four.
    if (i < m) {
        const std::int16_t* a16 = A16.get() + i * kv;
        std::size_t j = 0;
        for (; j + 8 <= n; j += 8) int8_row_x8(a16, A + i * k, k, kv, B, j, bias, u, out + i * n);
        for (; j < n; ++j) int8_single(a16, A + i * k, k, kv, B + j * k, bias[j], u, out + i * n + j);
    }
}

DROVASK_AVX2 void affine_f32(const float* x, std::size_t m, std::size_t k, const float* w, std::size_t n,
                             const float* bias, float* out) {
    std::size_t i = 0;
    for (; i + 4 <= m; i += 4) f32_rows<4>(x, k, w, n, bias, out, i);
    // The row count is a template argument, so a switch picks the instance for the 0 to 3 rows
    // left.
    switch (m - i) {
    case 3: f32_rows<3>(x, k, w, n, bias, out, i); break;
    case 2: f32_rows<2>(x, k, w, n, bias, out, i); break;
    case 1: f32_rows<1>(x, k, w, n, bias, out, i); break;
    default: break;
    }
}

DROVASK_AVX2 void project_f32(const float* h, std::size_t m, std::size_t dim, const float* wemb, std::size_t vocab,
                              const float* bias, float* out) {
    std::size_t i = 0;
    // Four rows of h share each transposed tile, which spreads the cost of the transpose over
    // them.
    for (; i + 4 <= m; i += 4) project_rows<4>(h, dim, wemb, vocab, bias, out, i);
    switch (m - i) {
    case 3: project_rows<3>(h, dim, wemb, vocab, bias, out, i); break;
    case 2: project_rows<2>(h, dim, wemb, vocab, bias, out, i); break;
    case 1: project_rows<1>(h, dim, wemb, vocab, bias, out, i); break;
    default: break;
    }
}

} // namespace drovask::ops::avx2
