/*
 * Checks tensor sizes, allocates outputs and hands raw pointers to a VNNI, AVX2 or scalar kernel,
 * depending on the processor. The kernels get dimensions but no buffer lengths, so they rely on
 * the size tests made here. One process-wide flag, set through force_scalar, sends later calls to
 * the scalar kernels; layer_normalization and highway have a single implementation here and ignore
 * it. Size mismatches come back as error text, not exceptions.
 */
#include "drovask/ops.h"

#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "drovask/ops_variants.h"

namespace drovask::ops {

namespace {

// a × b, or nothing when it does not fit.
bool product(std::size_t a, std::size_t b, std::size_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// A product that overflows counts as a mismatch, so a wrapped value cannot pass by chance.
bool is_size(std::size_t len, std::size_t a, std::size_t b) {
    std::size_t p = 0;
    return product(a, b, p) && p == len;
}

std::unexpected<std::string> size_error(std::string_view kernel) {
    return std::unexpected(fmt::format("{}: input sizes do not match", kernel));
}

std::atomic<bool>& scalar_forced() {
    // A function-local static is initialised on first use, so it works even from other static
    // initialisers.
    static std::atomic<bool> forced{false};
    return forced;
}

} // namespace

// Relaxed order is enough because the flag guards no other data.
bool simd_enabled() { return !scalar_forced().load(std::memory_order_relaxed) && avx2::supported(); }
void force_scalar(bool on) { scalar_forced().store(on, std::memory_order_relaxed); }

std::vector<std::uint8_t> prepare_a(std::span<const float> x, float qa) {
    std::vector<std::uint8_t> out(x.size());
    if (simd_enabled()) avx2::prepare_a(x.data(), x.size(), qa, out.data());
    else scalar::prepare_a(x.data(), x.size(), qa, out.data());
    return out;
}

std::expected<std::vector<float>, std::string> prepare_bias(std::span<const std::int8_t> B, std::size_t n,
                                                            std::size_t k, std::span<const float> raw_bias,
                                                            float u) {
    // B holds n rows of k weights, one row per output, hence one bias per row.
    if (!is_size(B.size(), n, k) || raw_bias.size() != n) return size_error("prepare_bias");
    std::vector<float> out(n);
    if (simd_enabled()) avx2::prepare_bias(B.data(), n, k, raw_bias.data(), u, out.data());
    else scalar::prepare_bias(B.data(), n, k, raw_bias.data(), u, out.data());
    return out;
}

std::expected<std::vector<float>, std::string> intgemm_affine(std::span<const std::uint8_t> A, std::size_t m,
                                                              std::size_t k, std::span<const std::int8_t> B,
                                                              std::size_t n, std::span<const float> bias,
                                                              float u) {
    std::size_t mn = 0;
    // A is m × k, B is n × k and the result m × n; product also catches an output size that
    // overflows.
    if (!is_size(A.size(), m, k) || !is_size(B.size(), n, k) || bias.size() != n || !product(m, n, mn))
        return size_error("intgemm_affine");
    std::vector<float> out(mn);
    // VNNI is tried first, and only with simd_enabled, so force_scalar turns it off as well.
    if (simd_enabled() && vnni::supported()) vnni::intgemm_affine(A.data(), m, k, B.data(), n, bias.data(), u, out.data());
    else if (simd_enabled()) avx2::intgemm_affine(A.data(), m, k, B.data(), n, bias.data(), u, out.data());
    else scalar::intgemm_affine(A.data(), m, k, B.data(), n, bias.data(), u, out.data());
    return out;
}

std::expected<void, std::string> affine_f32_into(std::span<const float> x, std::size_t m, std::size_t k,
                                                 std::span<const float> w, std::size_t n,
                                                 std::span<const float> bias, std::vector<float>& out) {
    std::size_t mn = 0;
    // Here w is k × n, with outputs along its columns, unlike B above with one row per output.
    if (!is_size(x.size(), m, k) || !is_size(w.size(), k, n) || bias.size() != n || !product(m, n, mn))
        return size_error("affine_f32_into");
    // assign overwrites the vector and may move its storage, so x, w and bias must not point into
    // out. A size error returns earlier and leaves out untouched.
    out.assign(mn, 0.0f);
    if (simd_enabled()) avx2::affine_f32(x.data(), m, k, w.data(), n, bias.data(), out.data());
    else scalar::affine_f32(x.data(), m, k, w.data(), n, bias.data(), out.data());
    return {};
}

std::expected<void, std::string> project_f32_into(std::span<const float> h, std::size_t m, std::size_t dim,
                                                  std::span<const float> wemb, std::size_t vocab,
                                                  std::span<const float> bias, std::vector<float>& out) {
    std::size_t mv = 0;
    // wemb has one row per output, so each result is a row of h times a row of wemb, plus bias.
    if (!is_size(h.size(), m, dim) || !is_size(wemb.size(), vocab, dim) || bias.size() != vocab ||
        !product(m, vocab, mv))
        return size_error("project_f32_into");
    out.assign(mv, 0.0f);
    if (simd_enabled()) avx2::project_f32(h.data(), m, dim, wemb.data(), vocab, bias.data(), out.data());
    else scalar::project_f32(h.data(), m, dim, wemb.data(), vocab, bias.data(), out.data());
    return {};
}

std::expected<std::vector<float>, std::string> layer_normalization(std::span<const float> input,
                                                                   std::span<const float> gamma,
                                                                   std::optional<std::span<const float>> beta,
                                                                   float epsilon, std::size_t rows,
                                                                   std::size_t cols) {
    // gamma and beta hold one value per column, or a single value used for the whole row.
    const auto fits = [&](std::span<const float> p) { return p.size() == cols || p.size() == 1; };
    if (!is_size(input.size(), rows, cols) || !fits(gamma) || (beta && !fits(*beta)))
        return size_error("layer_normalization");
    std::vector<float> out(input.size());
    const float c = static_cast<float>(cols);
    for (std::size_t r = 0; r < rows; ++r) {
        const float* x = input.data() + r * cols;
        float sum = 0.0f;
        for (std::size_t j = 0; j < cols; ++j) sum = sum + x[j];
        const float mean = sum / c;
        float sq = 0.0f;
        for (std::size_t j = 0; j < cols; ++j) {
            const float dv = x[j] - mean;
            sq = sq + dv * dv;
        }
        // With epsilon above 0 a constant row still divides by a non-zero number. Row {1, 3} with
        // epsilon 0 has mean 2, sq 2 and d 1, giving -1 and 1 before gamma and beta.
        const float d = std::sqrt(sq / c + epsilon);
        float* o = out.data() + r * cols;
        for (std::size_t j = 0; j < cols; ++j) {
            const float g = gamma.size() == 1 ? gamma[0] : gamma[j];
            const float e = !beta ? 0.0f : beta->size() == 1 ? (*beta)[0] : (*beta)[j];
            o[j] = (x[j] - mean) / d * g + e;
        }
    }
    return out;
}

std::expected<std::vector<float>, std::string> highway(std::span<const float> a, std::span<const float> b,
                                                       std::span<const float> gate) {
    if (a.size() != b.size() || a.size() != gate.size())
        return std::unexpected(
            fmt::format("highway inputs must be equal length: {}, {}, {}", a.size(), b.size(), gate.size()));
    std::vector<float> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The logistic function maps the gate into 0 to 1: a large gate picks a, a very negative
        // one picks b. Gate 0 gives g = 0.5, so a = 4 and b = 2 yield 3.
        const float g = 1.0f / (std::exp(-gate[i]) + 1.0f);
        out[i] = (1.0f - g) * b[i] + g * a[i];
    }
    return out;
}

} // namespace drovask::ops
