#pragma once
// The unchecked kernel bodies behind drovask/ops.h: a portable scalar reference
// and AVX2 (and, for the 8-bit product, AVX-512 VNNI) versions that give
// bit-identical results. Lengths are the caller's
// duty here. Exposed for tests and benchmarks.

#include <cstddef>
#include <cstdint>

namespace drovask::ops {

namespace scalar {
void prepare_a(const float* x, std::size_t len, float qa, std::uint8_t* out);
void prepare_bias(const std::int8_t* B, std::size_t n, std::size_t k, const float* raw_bias, float u, float* out);
void intgemm_affine(const std::uint8_t* A, std::size_t m, std::size_t k, const std::int8_t* B, std::size_t n,
                    const float* bias, float u, float* out);
void affine_f32(const float* x, std::size_t m, std::size_t k, const float* w, std::size_t n, const float* bias,
                float* out);
void project_f32(const float* h, std::size_t m, std::size_t dim, const float* wemb, std::size_t vocab,
                 const float* bias, float* out);
} // namespace scalar

namespace avx2 {
// True when the processor runs the functions below.
bool supported();
void prepare_a(const float* x, std::size_t len, float qa, std::uint8_t* out);
void prepare_bias(const std::int8_t* B, std::size_t n, std::size_t k, const float* raw_bias, float u, float* out);
void intgemm_affine(const std::uint8_t* A, std::size_t m, std::size_t k, const std::int8_t* B, std::size_t n,
                    const float* bias, float u, float* out);
void affine_f32(const float* x, std::size_t m, std::size_t k, const float* w, std::size_t n, const float* bias,
                float* out);
void project_f32(const float* h, std::size_t m, std::size_t dim, const float* wemb, std::size_t vocab,
                 const float* bias, float* out);
} // namespace avx2

namespace vnni {
// True when the processor runs the function below (AVX-512 with VNNI).
bool supported();
void intgemm_affine(const std::uint8_t* A, std::size_t m, std::size_t k, const std::int8_t* B, std::size_t n,
                    const float* bias, float u, float* out);
} // namespace vnni

} // namespace drovask::ops
