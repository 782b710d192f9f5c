// The reference kernels: plain loops in the documented order. This file is
// compiled without auto-vectorisation so it stays a true scalar baseline.
#include <cmath>

#include "drovask/ops_variants.h"

namespace drovask::ops::scalar {

// Maps each float to a byte in 0 to 254: scaled by qa, rounded, clamped to ±127, then shifted up
// by 127. A product of -3.5 rounds to -4 and is stored as 123.
void prepare_a(const float* x, std::size_t len, float qa, std::uint8_t* out) {
    for (std::size_t i = 0; i < len; ++i) {
        float r = std::nearbyint(x[i] * qa); // default rounding: half to even
        // NaN fails both comparisons of the clamp below and would reach the cast to int, which is
        // undefined for it. As zero it is stored as 127.
        if (std::isnan(r)) r = 0.0f;
        r = r < -127.0f ? -127.0f : (r > 127.0f ? 127.0f : r);
        out[i] = static_cast<std::uint8_t>(static_cast<int>(r) + 127);
    }
}

// Cancels the shift of 127 that prepare_a puts on the inputs, which adds 127 times a weight row's
// sum to its dot product. Input 2 is stored as 129; against weight 3 the product is 387, and 127 ×
// 3 = 381 taken off leaves 6. The cancelling needs the same u here as in intgemm_affine.
void prepare_bias(const std::int8_t* B, std::size_t n, std::size_t k, const float* raw_bias, float u, float* out) {
    const float scale = u * -127.0f;
    for (std::size_t j = 0; j < n; ++j) {
        std::uint32_t s = 0; // exact modulo 2^32, like the vector lanes
        const std::int8_t* row = B + j * k;
        for (std::size_t t = 0; t < k; ++t) s += static_cast<std::uint32_t>(static_cast<std::int32_t>(row[t]));
        out[j] = static_cast<float>(static_cast<std::int32_t>(s)) * scale + raw_bias[j];
    }
}

void intgemm_affine(const std::uint8_t* A, std::size_t m, std::size_t k, const std::int8_t* B, std::size_t n,
                    const float* bias, float u, float* out) {
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint8_t* a = A + i * k;
        for (std::size_t j = 0; j < n; ++j) {
            const std::int8_t* b = B + j * k;
            std::uint32_t d = 0;
            for (std::size_t t = 0; t < k; ++t)
                d += static_cast<std::uint32_t>(static_cast<std::int32_t>(a[t]) * static_cast<std::int32_t>(b[t]));
            // The sum goes through int32 first, since a total of -127 is held as 4294967169 in the
            // unsigned accumulator.
            out[i * n + j] = static_cast<float>(static_cast<std::int32_t>(d)) * u + bias[j];
        }
    }
}

// Here w has one row of n weights per input, so each input adds its scaled row to all outputs.
// Bias goes in last, and as float addition is not associative, moving it could change the result.
void affine_f32(const float* x, std::size_t m, std::size_t k, const float* w, std::size_t n, const float* bias,
                float* out) {
    for (std::size_t i = 0; i < m; ++i) {
        float* o = out + i * n;
        for (std::size_t j = 0; j < n; ++j) o[j] = 0.0f;
        for (std::size_t t = 0; t < k; ++t) {
            const float xv = x[i * k + t];
            const float* wr = w + t * n;
            for (std::size_t j = 0; j < n; ++j) o[j] = o[j] + xv * wr[j];
        }
        for (std::size_t j = 0; j < n; ++j) o[j] = o[j] + bias[j];
    }
}

// Unlike affine_f32, the weights hold one row of dim values per output, so each output is a plain
// dot product.
void project_f32(const float* h, std::size_t m, std::size_t dim, const float* wemb, std::size_t vocab,
                 const float* bias, float* out) {
    for (std::size_t i = 0; i < m; ++i) {
        const float* hr = h + i * dim;
        for (std::size_t v = 0; v < vocab; ++v) {
            const float* wr = wemb + v * dim;
            float s = 0.0f;
            for (std::size_t t = 0; t < dim; ++t) s = s + hr[t] * wr[t];
            out[i * vocab + v] = s + bias[v];
        }
    }
}

} // namespace drovask::ops::scalar
