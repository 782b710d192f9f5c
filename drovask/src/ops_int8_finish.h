#pragma once
// What the AVX2 and AVX-512 VNNI 8-bit kernels share once their vector sums
// are in: the exact sums of the elements past the last whole vector, and the
// float finish of eight sums with the scalar reference's roundings.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace drovask::ops::int8_finish {

// Exact dot product of the k − kv trailing elements.
inline std::uint32_t tail_dot(const std::uint8_t* a, const std::int8_t* b, std::size_t kv, std::size_t k) {
    std::uint32_t d = 0;
    for (std::size_t t = kv; t < k; ++t)
        d += static_cast<std::uint32_t>(static_cast<std::int32_t>(a[t]) * static_cast<std::int32_t>(b[t]));
    return d;
}

// float(d) × u + bias for eight sums at once.
__attribute__((target("avx2"))) inline __m256 finish8(__m256i d, float u, __m256 bias) {
    return _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(d), _mm256_set1_ps(u)), bias);
}

// One row against outputs j0 … j0 + 7: `d` holds their vector sums.
__attribute__((target("avx2"))) inline void store_row_x8(__m256i d, const std::uint8_t* a, std::size_t k,
                                                         std::size_t kv, const std::int8_t* b, std::size_t j0,
                                                         const float* bias, float u, float* out) {
    if (kv < k) {
        alignas(32) std::uint32_t tail[8];
        for (int c = 0; c < 8; ++c) tail[c] = tail_dot(a, b + c * k, kv, k);
        d = _mm256_add_epi32(d, _mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
    }
    _mm256_storeu_ps(out + j0, finish8(d, u, _mm256_loadu_ps(bias + j0)));
}

// Two rows against outputs j0 … j0 + 3: lanes 0-3 of `d` hold row 0's sums, lanes 4-7 row 1's.
__attribute__((target("avx2"))) inline void store_rows2_x4(__m256i d, const std::uint8_t* a, std::size_t k,
                                                           std::size_t kv, const std::int8_t* b, std::size_t n,
                                                           std::size_t j0, const float* bias, float u, float* out) {
    if (kv < k) {
        alignas(32) std::uint32_t tail[8];
        for (int c = 0; c < 4; ++c) {
            tail[c] = tail_dot(a, b + c * k, kv, k);
            tail[4 + c] = tail_dot(a + k, b + c * k, kv, k);
        }
        d = _mm256_add_epi32(d, _mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
    }
    const __m128 bv = _mm_loadu_ps(bias + j0);
    const __m256 r = finish8(d, u, _mm256_set_m128(bv, bv));
    _mm_storeu_ps(out + j0, _mm256_castps256_ps128(r));
    _mm_storeu_ps(out + n + j0, _mm256_extractf128_ps(r, 1));
}

} // namespace drovask::ops::int8_finish
