/*
 * Checks the numeric kernels in two groups. The first calls the functions that check their input
 * lengths and compares the results with numbers worked out by hand. The second feeds seeded random
 * data to the raw-pointer scalar and AVX2 versions, and to VNNI where the processor has it, and
 * wants identical results. The int8 path runs in steps: prepare_a turns floats into bytes shifted
 * by 127, prepare_bias takes that shift out through the bias, and intgemm_affine multiplies the
 * bytes and adds the prepared bias.
 */
#include "drovask/ops.h"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "drovask/ops_variants.h"
#include "model_writer.h"

namespace drovask {
namespace {

using testing::Rng;

// Each value is scaled, rounded, clamped to −127…127 and shifted by 127, so a byte lies in 0…254
// and 127 stands for zero. With scale 1, 2.5 rounds to 2 and gives 129, while 3.5 rounds to 4 and
// gives 131. NaN counts as zero and infinity clamps like any large value.
TEST(Kernels, PrepareARoundsHalfToEvenAndClamps) {
    const std::vector<float> x = {2.5f, 3.5f, -2.5f, 200.0f, -1000.0f, std::nanf(""), -0.4f,
                                  std::numeric_limits<float>::infinity()};
    EXPECT_EQ(ops::prepare_a(x, 1.0f), (std::vector<std::uint8_t>{129, 131, 125, 254, 0, 127, 127, 254}));
}

TEST(Kernels, PrepareBiasAndIntgemm) {
    const std::vector<std::int8_t> B = {1, 2, 3, -128, 0, 127};
    // B holds two rows of three. The result is bias − 127 × row sum × multiplier: the first row
    // sums to 6, so 0 − 127 × 6 × 0.5 = −381; the second sums to −1, so 10 + 63.5 = 73.5.
    EXPECT_EQ(*ops::prepare_bias(B, 2, 3, std::vector<float>{0.0f, 10.0f}, 0.5f),
              (std::vector<float>{-381.0f, 73.5f}));

    const std::vector<std::uint8_t> A = {127, 129};
    const std::vector<std::int8_t> row = {3, -4};
    // The kernel uses the shifted bytes as they are: 127 × 3 − 129 × 4 + 1 = −134. It does not
    // remove the shift itself.
    EXPECT_EQ(*ops::intgemm_affine(A, 1, 2, row, 1, std::vector<float>{1.0f}, 1.0f), std::vector<float>{-134.0f});
    const auto prepared = *ops::prepare_bias(row, 1, 2, std::vector<float>{1.0f}, 1.0f);
    EXPECT_EQ(prepared, std::vector<float>{128.0f});
    // With the prepared bias the shift cancels: −135 + 128 = −7. That equals the product of the
    // unshifted values 0 and 2 with the row, 2 × −4, plus the original bias 1.
    EXPECT_EQ(*ops::intgemm_affine(A, 1, 2, row, 1, prepared, 1.0f), std::vector<float>{-7.0f});
}

TEST(Kernels, EmptyInnerDimensionGivesTheBias) {
    const std::vector<float> bias = {1.5f, -2.0f, 3.0f};
    EXPECT_EQ(*ops::intgemm_affine({}, 2, 0, {}, 3, bias, 0.25f),
              (std::vector<float>{1.5f, -2.0f, 3.0f, 1.5f, -2.0f, 3.0f}));
    // The output starts with a wrong size and a stale value, so this also checks that the call
    // resizes it to m × n and overwrites it. The projection below then has to shrink it from six
    // values to three.
    std::vector<float> out = {9.0f};
    ASSERT_TRUE(ops::affine_f32_into({}, 2, 0, {}, 3, bias, out));
    EXPECT_EQ(out, (std::vector<float>{1.5f, -2.0f, 3.0f, 1.5f, -2.0f, 3.0f}));
    ASSERT_TRUE(ops::project_f32_into({}, 1, 0, {}, 3, bias, out));
    EXPECT_EQ(out, bias);
}

TEST(Kernels, AffineSumsInInputOrderAndAddsTheBiasLast) {
    // 1e8 + 1 − 1e8 in float is 0 only when summed left to right before the bias.
    const std::vector<float> x = {1.0f, 1.0f, 1.0f};
    // Near 1e8 neighbouring floats are 8 apart, so 1e8 + 1 stays 1e8 and the three terms sum to 0;
    // the bias then gives 1. Starting from the bias would give 0, and cancelling the two large
    // terms first would give 2.
    const std::vector<float> w = {1e8f, 1.0f, -1e8f};
    std::vector<float> out;
    ASSERT_TRUE(ops::affine_f32_into(x, 1, 3, w, 1, std::vector<float>{1.0f}, out));
    EXPECT_EQ(out, std::vector<float>{1.0f});
    ASSERT_TRUE(ops::project_f32_into(x, 1, 3, w, 1, std::vector<float>{1.0f}, out));
    EXPECT_EQ(out, std::vector<float>{1.0f});
}

TEST(Kernels, WrongLengthsFailInsteadOfReading) {
    std::vector<float> out;
    // Each call below has one argument that does not fit its dimensions; here x has five values
    // where 2 × 3 needs six.
    EXPECT_FALSE(ops::affine_f32_into(std::vector<float>(5), 2, 3, std::vector<float>(6), 2,
                                      std::vector<float>(2), out));
    EXPECT_FALSE(ops::project_f32_into(std::vector<float>(6), 2, 3, std::vector<float>(5), 2,
                                       std::vector<float>(2), out));
    EXPECT_FALSE(ops::intgemm_affine(std::vector<std::uint8_t>(6), 2, 3, std::vector<std::int8_t>(6), 2,
                                     std::vector<float>(1), 1.0f));
    // The element count m × k does not fit in size_t, and the call has to report an error for it
    // as well.
    EXPECT_FALSE(ops::intgemm_affine({}, SIZE_MAX, 2, {}, 0, {}, 1.0f));
    EXPECT_FALSE(ops::prepare_bias(std::vector<std::int8_t>(5), 2, 3, std::vector<float>(2), 1.0f));
    // Gamma may hold one value or one per column; three values for two columns is neither.
    EXPECT_FALSE(ops::layer_normalization(std::vector<float>(4), std::vector<float>(3), std::nullopt, 1e-6f, 2, 2));
    EXPECT_EQ(ops::highway(std::vector<float>(2), std::vector<float>(3), std::vector<float>(2)).error(),
              "highway inputs must be equal length: 2, 3, 2");
}

TEST(Kernels, LayerNormalization) {
    // A constant row has zero deviation from its mean, so gamma has no effect and the output is
    // zero, or beta where one is given. The epsilon keeps the division by the deviation defined.
    const std::vector<float> flat = {3.0f, 3.0f, 3.0f};
    EXPECT_EQ(*ops::layer_normalization(flat, std::vector<float>{2.0f}, std::nullopt, 1e-6f, 1, 3),
              (std::vector<float>{0.0f, 0.0f, 0.0f}));
    const std::vector<float> beta = {0.5f, -1.0f, 2.0f};
    EXPECT_EQ(*ops::layer_normalization(flat, std::vector<float>{2.0f}, std::span<const float>(beta), 1e-6f, 1, 3),
              beta);
    // With one column each value is its own mean, so both rows come out as beta whatever they
    // held.
    EXPECT_EQ(*ops::layer_normalization(std::vector<float>{7.0f, -3.0f}, std::vector<float>{1.0f},
                                        std::span<const float>(std::vector<float>{0.25f}), 1e-6f, 2, 1),
              (std::vector<float>{0.25f, 0.25f}));
    // Row [1, 3]: mean 2, variance 1; a one-value gamma scales both columns.
    const auto r = *ops::layer_normalization(std::vector<float>{1.0f, 3.0f}, std::vector<float>{2.0f}, std::nullopt,
                                             0.0f, 1, 2);
    EXPECT_EQ(r, (std::vector<float>{-2.0f, 2.0f}));
}

TEST(Kernels, Highway) {
    // The third input is a gate put through a sigmoid: out = g × first + (1 − g) × second. Gate 0
    // gives g = 0.5 and (1 + 3) / 2 = 2; gates of 30 and −30 pick the first and the second input
    // almost entirely.
    const auto r = *ops::highway(std::vector<float>{1.0f, 5.0f, 5.0f}, std::vector<float>{3.0f, -7.0f, -7.0f},
                                 std::vector<float>{0.0f, 30.0f, -30.0f});
    EXPECT_EQ(r[0], 2.0f);
    EXPECT_EQ(r[1], 5.0f);
    EXPECT_NEAR(r[2], -7.0f, 1e-5f);
}

// ---- the AVX2 versions equal the scalar reference bit for bit ----

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    // Comparing bits is stricter than ==, which takes 0.0 and −0.0 as equal, and it also lets
    // identical NaNs match.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    return true;
}

std::vector<float> floats(Rng& rng, std::size_t n, float range) {
    std::vector<float> v(n);
    for (auto& f : v) f = rng.uniform(-range, range);
    return v;
}

struct Shape {
    std::size_t m, k, n;
};
// Sizes around and off the vector widths (8 floats, 16 and 64 bytes), including k = 0, and blocks
// of four rows and of eight outputs with nothing left over.
constexpr Shape kShapes[] = {{1, 0, 5},    {3, 1, 1},    {1, 7, 9},     {5, 15, 17},  {4, 16, 8},
                             {2, 17, 23},  {7, 33, 31},  {1, 64, 65},   {9, 100, 3},  {6, 129, 47},
                             {20, 48, 70}, {4, 5, 200},  {8, 128, 40},  {1, 384, 48}, {13, 192, 36}};

class Avx2 : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so no AVX2 instruction is reached on a
    // processor that lacks it.
    void SetUp() override {
        if (!ops::avx2::supported()) GTEST_SKIP() << "processor without AVX2";
    }
};

TEST_F(Avx2, PrepareAMatchesScalar) {
    Rng rng(11);
    for (const std::size_t len : {0u, 1u, 31u, 32u, 33u, 100u, 257u}) {
        // The range of ±200 times the scale 0.9 reaches ±180, so both clamping limits are
        // exercised.
        auto x = floats(rng, len, 200.0f);
        if (len > 3) {
            x[1] = std::nanf("");
            x[2] = 0.5f;
            x[3] = -1.5f;
        }
        std::vector<std::uint8_t> s(len), v(len);
        ops::scalar::prepare_a(x.data(), len, 0.9f, s.data());
        ops::avx2::prepare_a(x.data(), len, 0.9f, v.data());
        EXPECT_EQ(s, v) << "length " << len;
    }
}

TEST_F(Avx2, Int8KernelsMatchScalar) {
    Rng rng(12);
    for (const auto& [m, k, n] : kShapes) {
        std::vector<std::uint8_t> A(m * k);
        // The remainder by 255 keeps the bytes in 0…254, the range prepare_a produces; weights
        // below take all 256 values, −128 included.
        for (auto& a : A) a = static_cast<std::uint8_t>(rng.next() % 255);
        std::vector<std::int8_t> B(n * k);
        for (auto& b : B) b = static_cast<std::int8_t>(rng.next() % 256);
        const auto bias = floats(rng, n, 2.0f);
        std::vector<float> ps(n), pv(n), s(m * n), v(m * n);
        ops::scalar::prepare_bias(B.data(), n, k, bias.data(), 0.013f, ps.data());
        ops::avx2::prepare_bias(B.data(), n, k, bias.data(), 0.013f, pv.data());
        EXPECT_TRUE(same_bits(ps, pv)) << m << "x" << k << "x" << n;
        ops::scalar::intgemm_affine(A.data(), m, k, B.data(), n, ps.data(), 0.013f, s.data());
        // Every version gets the scalar prepared bias, so a difference in prepare_bias cannot show
        // up here as an affine failure.
        ops::avx2::intgemm_affine(A.data(), m, k, B.data(), n, ps.data(), 0.013f, v.data());
        EXPECT_TRUE(same_bits(s, v)) << m << "x" << k << "x" << n;
        if (ops::vnni::supported()) {
            ops::vnni::intgemm_affine(A.data(), m, k, B.data(), n, ps.data(), 0.013f, v.data());
            EXPECT_TRUE(same_bits(s, v)) << "VNNI " << m << "x" << k << "x" << n;
        }
    }
}

// The two rows push the sums to both extremes: a pair of products reaches −65024 or 64516, outside
// the signed 16-bit range. The totals, −3641344 and 3612896, stay below 2^24 in size, so float
// holds them exactly and plain equality is right.
TEST_F(Avx2, ExtremeBytesDoNotSaturate) {
    // 254 × −128 pairs overflow 16 bits; the exact sum must survive.
    const std::size_t k = 112; // whole vectors of either kernel and a tail
    std::vector<std::uint8_t> A(k, 254);
    std::vector<std::int8_t> B(2 * k, -128);
    std::fill(B.begin() + k, B.end(), 127);
    std::vector<float> s(2), v(2);
    const std::vector<float> zero(2, 0.0f);
    ops::scalar::intgemm_affine(A.data(), 1, k, B.data(), 2, zero.data(), 1.0f, s.data());
    ops::avx2::intgemm_affine(A.data(), 1, k, B.data(), 2, zero.data(), 1.0f, v.data());
    EXPECT_EQ(s, (std::vector<float>{-254.0f * 128 * 112, 254.0f * 127 * 112}));
    EXPECT_EQ(s, v);
    if (ops::vnni::supported()) {
        ops::vnni::intgemm_affine(A.data(), 1, k, B.data(), 2, zero.data(), 1.0f, v.data());
        EXPECT_EQ(s, v);
    }
}

TEST_F(Avx2, FloatKernelsMatchScalar) {
    Rng rng(13);
    for (const auto& [m, k, n] : kShapes) {
        const auto x = floats(rng, m * k, 3.0f);
        const auto w = floats(rng, k * n, 1.0f);
        const auto bias = floats(rng, n, 1.0f);
        // The two outputs start with different fill values, so an element that one affine kernel
        // leaves unwritten shows up as a mismatch.
        std::vector<float> s(m * n, -1.0f), v(m * n, -2.0f);
        ops::scalar::affine_f32(x.data(), m, k, w.data(), n, bias.data(), s.data());
        ops::avx2::affine_f32(x.data(), m, k, w.data(), n, bias.data(), v.data());
        EXPECT_TRUE(same_bits(s, v)) << "affine " << m << "x" << k << "x" << n;
        // Projection: k is the width, n the vocabulary.
        const auto wemb = floats(rng, n * k, 1.0f);
        ops::scalar::project_f32(x.data(), m, k, wemb.data(), n, bias.data(), s.data());
        ops::avx2::project_f32(x.data(), m, k, wemb.data(), n, bias.data(), v.data());
        EXPECT_TRUE(same_bits(s, v)) << "project " << m << "x" << k << "x" << n;
    }
}

} // namespace
} // namespace drovask
