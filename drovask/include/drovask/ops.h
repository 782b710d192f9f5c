#pragma once
// Numeric kernels of the translation engine. Single-precision IEEE arithmetic,
// every product and sum rounded on its own, in the order documented per kernel;
// 8-bit dot products are exact. Each kernel checks its input lengths and fails
// with a message rather than read outside them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace drovask::ops {

// Quantises floats to bytes: round(v × qa) half to even, clamped to −127…127
// (NaN → 0), plus 127.
std::vector<std::uint8_t> prepare_a(std::span<const float> x, float qa);

// Bias of the quantised product that cancels the +127 carried by every byte of A.
std::expected<std::vector<float>, std::string> prepare_bias(std::span<const std::int8_t> B, std::size_t n,
                                                            std::size_t k, std::span<const float> raw_bias,
                                                            float u);

// out[i·n + j] = float(Σ_t A[i·k + t] · B[j·k + t]) × u + bias[j]; B is output-major.
std::expected<std::vector<float>, std::string> intgemm_affine(std::span<const std::uint8_t> A, std::size_t m,
                                                              std::size_t k, std::span<const std::int8_t> B,
                                                              std::size_t n, std::span<const float> bias,
                                                              float u);

// out = x·w + bias with w input-major (k × n); out is resized to m·n.
std::expected<void, std::string> affine_f32_into(std::span<const float> x, std::size_t m, std::size_t k,
                                                 std::span<const float> w, std::size_t n,
                                                 std::span<const float> bias, std::vector<float>& out);

// out[i·vocab + v] = (Σ_t h[i·dim + t] · wemb[v·dim + t]) + bias[v]; out is resized to m·vocab.
std::expected<void, std::string> project_f32_into(std::span<const float> h, std::size_t m, std::size_t dim,
                                                  std::span<const float> wemb, std::size_t vocab,
                                                  std::span<const float> bias, std::vector<float>& out);

// Row-wise layer normalisation; gamma and beta hold cols values or exactly one.
std::expected<std::vector<float>, std::string> layer_normalization(std::span<const float> input,
                                                                   std::span<const float> gamma,
                                                                   std::optional<std::span<const float>> beta,
                                                                   float epsilon, std::size_t rows,
                                                                   std::size_t cols);

// Gated mix: (1 − σ(gate)) × b + σ(gate) × a, element by element.
std::expected<std::vector<float>, std::string> highway(std::span<const float> a, std::span<const float> b,
                                                       std::span<const float> gate);

// Whether the kernels above run their AVX2 versions: on processors that have
// AVX2, unless the scalar reference was forced (benchmarks and tests compare the two).
bool simd_enabled();
void force_scalar(bool on);

} // namespace drovask::ops
