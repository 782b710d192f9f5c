/*
 * Builds small models in memory with ModelWriter, turns them into Weights and checks the loaded
 * tables, the derived multipliers and the products against values worked out by hand. The helper
 * build joins parsing and Weights::create, so a failure at either stage reaches a test as plain
 * text. The first tests cover 8-bit models, where inputs are quantised before the product; the
 * later ones cover float models, whose matrices are moved out of the mapping at load. The last
 * test takes the same path from a real file.
 */
#include "drovask/weights.h"

#include <gtest/gtest.h>

#include "drovask/ops.h"
#include "model_writer.h"
#include "test_util.h"

namespace drovask {
namespace {

using namespace drovask::testing;
using weights::Weights;

// A parse error is reduced to its message here, so callers compare strings whichever of the two
// stages refused the model.
std::expected<Weights, std::string> build(const ModelWriter& w) {
    auto m = model::Model::from_mmap(model::Mapping::from_bytes(w.bytes()));
    if (!m) return std::unexpected(m.error().message());
    return Weights::create(std::move(*m));
}

// A model that loads answers "loaded", so a case that should have failed shows up as a readable
// mismatch.
std::string error_of(const ModelWriter& w) {
    auto r = build(w);
    return r ? std::string("loaded") : r.error();
}

// A minimal 8-bit model: shared 4 × 2 embedding and the output multiplier.
ModelWriter small_int8() {
    ModelWriter w;
    // The multiplier 2 means a stored value v stands for v / 2, so the last row, 7 and -8, is
    // really 3.5 and -4.
    w.int8("Wemb", {4, 2}, {1, 2, 3, 4, 5, 6, 7, -8}, 2.0f);
    w.f32("none_QuantMultA", {1}, {4.0f});
    return w;
}

TEST(Weights, BuildFailures) {
    ModelWriter no_shape;
    no_shape.f32("Wemb", {}, {1.0f});
    ModelWriter float_emb_int8_mode;
    float_emb_int8_mode.f32("decoder_Wemb", {2, 2}, {1, 2, 3, 4});
    ModelWriter short_mult;
    // raw writes the bytes as they are: after the four values only one byte is left, too few for
    // the multiplier that has to follow them.
    short_mult.raw("Wemb", kInt8, {2, 2}, {1, 2, 3, 4, 0});
    ModelWriter no_source;
    // A table named Wemb serves both sides, but decoder_Wemb serves the output only, so a source
    // table is still needed.
    no_source.int8("decoder_Wemb", {2, 2}, {1, 2, 3, 4}, 1.0f);
    auto no_qa = ModelWriter().int8("Wemb", {2, 2}, {1, 2, 3, 4}, 1.0f);
    auto alpha_f32 = ModelWriter().int8("Wemb", {2, 2}, {1, 2, 3, 4}, 1.0f).f32("decoder_Wemb_QuantMultA", {1}, {1});
    auto alpha_short = ModelWriter().int8("Wemb", {2, 2}, {1, 2, 3, 4}, 1.0f).raw("decoder_Wemb_QuantMultA", kInt8, {1}, {5, 0});
    auto zero_width = ModelWriter().int8("Wemb", {2, 0}, {}, 1.0f);
    auto bad_bias = small_int8().f32("decoder_ff_logit_out_b", {1, 3}, {1, 2, 3});
    // Three dimensions of 2^31 - 1 multiply to about 2^93, beyond 64 bits. The product must be
    // checked before it is used as a size.
    auto huge = ModelWriter().raw("Wemb", kInt8, {0x7fffffff, 0x7fffffff, 0x7fffffff}, {1, 2, 3, 4, 0, 0, 0, 0});
    // Twelve bytes would hold eight values and a four-byte multiplier, so the case turns on the
    // sign of the dimension and not on missing data.
    auto negative = ModelWriter().raw("Wemb", kInt8, {-4, 2}, std::vector<std::uint8_t>(12, 1));
    const struct {
        // A reference is enough even for the unnamed ModelWriter in the first case: brace
        // initialisation of an aggregate extends the temporary's life to that of the array.
        const ModelWriter& w;
        std::string message;
    } cases[] = {
        {ModelWriter(), "model has no decoder_Wemb"},
        {no_shape, "embedding has no shape"},
        {float_emb_int8_mode, "requested int8 view of a float32 tensor"},
        {short_mult, "trace ended mid-record (truncated)"},
        {no_source, "model has no encoder_Wemb"},
        {no_qa, "model has no output-projection QuantMultA"},
        {alpha_f32, "intgemm8 alpha scalar: requested int8 view of a float32 tensor"},
        {alpha_short, "intgemm8 alpha quant mult: trace ended mid-record (truncated)"},
        {zero_width, "embedding Wemb has width 0"},
        {bad_bias, "output bias decoder_ff_logit_out_b holds 3 values, expected 4"},
        {huge, "tensor shape has negative or overflowing dimensions"},
        {negative, "tensor shape has negative or overflowing dimensions"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.w), c.message);
}

TEST(Weights, Int8ModeEmbeddingsAndOutput) {
    auto w = build(small_int8().config("dim-emb: 2\n"));
    ASSERT_TRUE(w) << w.error();
    EXPECT_FALSE(w->float_mode);
    EXPECT_EQ(w->tgt_name, "Wemb");
    EXPECT_EQ(w->vocab, 4u);
    EXPECT_EQ(w->emb_dim, 2u);
    EXPECT_EQ(w->config.dim_emb, 2u);
    EXPECT_EQ(w->config.dim_vocabs, 4u); // not given: the embedding's rows
    const auto& e = std::get<weights::EmbedInt8>(w->embed);
    EXPECT_EQ(e.src_name, "Wemb");
    // The inverse of the table's multiplier: 1 / 2.
    EXPECT_EQ(e.src_scale, 0.5f);
    EXPECT_EQ(e.output_qa, 4.0f);
    // Undoes both quantisations at once: 1 / (2 for the table × 4 for the input) = 0.125.
    EXPECT_EQ(e.output_unquant, 0.125f);
    // No output bias: −127 × unquant × row sum.
    EXPECT_EQ(e.prepared_bias, (std::vector<float>{3 * -15.875f, 7 * -15.875f, 11 * -15.875f, -1 * -15.875f}));
    EXPECT_EQ(w->output_wemb_qmult(), 2.0f);

    std::vector<float> row(2);
    // Row 3 holds 7 and -8, which at 0.5 a step are 3.5 and -4. Row 4, tried below, is one past
    // the end and must fail without being read.
    EXPECT_EQ(*w->dequant_row_into("Wemb", 3, row, 0.5f), 0.5f);
    EXPECT_EQ(row, (std::vector<float>{3.5f, -4.0f}));
    EXPECT_FALSE(w->dequant_row_into("Wemb", 4, row, 0.5f));
    EXPECT_EQ(w->dequant_row_into("nothing", 0, row, 0.5f).error(), "embedding param");
    EXPECT_EQ(w->dequant_row_into("none_QuantMultA", 0, row, 0.5f).error(),
              "int8 embedding: requested int8 view of a float32 tensor");

    std::vector<std::int8_t> dst(2);
    EXPECT_TRUE(*w->output_wemb_int8_row(1, dst));
    EXPECT_EQ(dst, (std::vector<std::int8_t>{3, 4}));
    EXPECT_FALSE(w->output_wemb_int8_row(4, dst));
    // The target must be exactly as wide as the table; three places for a row of two are refused.
    std::vector<std::int8_t> wrong(3);
    EXPECT_FALSE(w->output_wemb_int8_row(0, wrong));

    // Logits equal the quantised product over the whole vocabulary.
    std::vector<float> logits;
    const std::vector<float> h = {0.5f, -0.25f};
    ASSERT_TRUE(w->full_logits_batch_into(h, 1, logits));
    // 0.5 × 4 = 2 and -0.25 × 4 = -1. Both are stored unsigned with 127 added, hence 129 and 126.
    const auto A = ops::prepare_a(h, 4.0f); // quantised 2, −1
    EXPECT_EQ(A, (std::vector<std::uint8_t>{129, 126}));
    for (std::size_t v = 0; v < 4; ++v) {
        const std::int8_t b0 = std::vector<std::int8_t>{1, 3, 5, 7}[v], b1 = std::vector<std::int8_t>{2, 4, 6, -8}[v];
        // The prepared bias has removed the offset, so only the signed product is left: word 0
        // gives (2 - 2) × 0.125 = 0 and word 3 gives (14 + 8) × 0.125 = 2.75.
        EXPECT_FLOAT_EQ(logits[v], (2.0f * b0 - 1.0f * b1) * 0.125f) << v;
    }
}

TEST(Weights, OutputMultiplierSources) {
    // With both sources present the float none_QuantMultA wins, so the answer is 4 and not the -2
    // of the 8-bit item.
    auto both = small_int8().int8("decoder_Wemb_QuantMultA", {1}, {-64}, 32.0f);
    EXPECT_EQ(std::get<weights::EmbedInt8>(build(both)->embed).output_qa, 4.0f);
    auto alpha = ModelWriter().int8("Wemb", {2, 2}, {1, 2, 3, 4}, 1.0f).int8("decoder_Wemb_QuantMultA", {1}, {-64}, 32.0f);
    // The 8-bit item is itself quantised: -64 / 32 = -2. The sign is kept.
    EXPECT_EQ(std::get<weights::EmbedInt8>(build(alpha)->embed).output_qa, -2.0f);
    // A non-float none_QuantMultA falls through to the 8-bit item.
    auto alpha2 = ModelWriter()
                      .int8("Wemb", {2, 2}, {1, 2, 3, 4}, 1.0f)
                      .int8("none_QuantMultA", {1}, {1}, 1.0f)
                      .int8("decoder_Wemb_QuantMultA", {1}, {-64}, 32.0f);
    EXPECT_EQ(std::get<weights::EmbedInt8>(build(alpha2)->embed).output_qa, -2.0f);
}

TEST(Weights, Int8Affine) {
    // Weight [k = 3 inputs, n = 2 outputs], stored output-major.
    auto model = small_int8()
                     .int8("lin_W", {3, 2}, {1, -2, 3, 4, 5, -6}, 10.0f)
                     .f32("lin_W_QuantMultA", {1}, {2.0f})
                     .f32("lin_b", {1, 2}, {0.5f, -0.5f})
                     .f32("short_b", {1, 1}, {1.0f})
                     .int8("bad_W", {3, 3}, {1, 2, 3, 4}, 1.0f)
                     .f32("float_W_QuantMultA", {1}, {1.0f})
                     .raw("nomult_W", kInt8, {1, 2}, {1, 2});
    auto w = build(model);
    ASSERT_TRUE(w) << w.error();
    // Two rows of three inputs each; the row count is passed to affine as 2.
    const std::vector<float> x = {1.0f, 0.5f, -1.0f, 2.0f, 0.0f, 0.25f};
    auto r = w->affine("lin_W", x, 2, "lin_b");
    ASSERT_TRUE(r) << r.error();
    // q(x) = x × 2 rounded: [2, 1, −2], [4, 0, 0] (0.5 rounds to even 0); u = 1/20.
    const std::vector<float> expect = {(2 * 1 + 1 * -2 + -2 * 3) / 20.0f + 0.5f, (2 * 4 + 1 * 5 + -2 * -6) / 20.0f - 0.5f,
                                       (4 * 1) / 20.0f + 0.5f, (4 * 4) / 20.0f - 0.5f};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR((*r)[i], expect[i], 1e-5f) << i;
    // The repeat must match exactly: nothing the first call leaves behind in w may change a later
    // result.
    auto again = w->affine("lin_W", x, 2, "lin_b");
    EXPECT_EQ(*again, *r);
    auto unbiased = w->affine("lin_W", x, 2, std::nullopt);
    EXPECT_NEAR((*unbiased)[0], expect[0] - 0.5f, 1e-5f);

    EXPECT_EQ(w->affine("nope", x, 2, "lin_b").error(), "missing weight nope");
    EXPECT_EQ(w->affine("lin_W", x, 2, "nope").error(), "missing bias nope");
    EXPECT_EQ(w->affine("lin_W", x, 2, "short_b").error(), "bias short_b holds 1 values, expected 2");
    // bad_W declares nine values but holds four, so the read of its own multiplier runs off the
    // end. This is reported before the absence of bad_W_QuantMultA is noticed.
    EXPECT_EQ(w->affine("bad_W", x, 2, std::nullopt).error(), "weight quant mult: trace ended mid-record (truncated)");
    EXPECT_EQ(w->affine("lin_b", x, 2, std::nullopt).error(), "int8 weight: requested int8 view of a float32 tensor");
    EXPECT_EQ(w->affine("nomult_W", x, 2, std::nullopt).error(), "weight quant mult: trace ended mid-record (truncated)");
    // The input multiplier is looked up under the weight's own name plus _QuantMultA; the model's
    // none_QuantMultA does not stand in for it here.
    EXPECT_EQ(w->affine("Wemb", x, 2, std::nullopt).error(), "missing Wemb_QuantMultA");
    EXPECT_FALSE(w->affine("lin_W", std::vector<float>(5), 2, std::nullopt)); // x too short
}

TEST(Weights, FloatModeTablesAndAffine) {
    ModelWriter model;
    // A float encoder table beside an 8-bit decoder table loads in float mode. The decoder values
    // are divided by their multiplier 2, so both tables end up as 1 to 6.
    model.f32("encoder_Wemb", {3, 2}, {1, 2, 3, 4, 5, 6})
        .int8("decoder_Wemb", {3, 2}, {2, 4, 6, 8, 10, 12}, 2.0f)
        .f32("decoder_ff_logit_out_b", {1, 3}, {0.5f, 0, 0})
        .f32("lin_W", {2, 3}, {1, 2, 3, 4, 5, 6}) // k = 2, n = 3
        .f32("lin_b", {1, 3}, {0.25f, 0.5f, 0.75f})
        .f32("row_W", {1, 512}, std::vector<float>(512, 1.0f))
        .f32("x_ln_scale", {1, 2}, {2, 3})
        .f32("x_ln_bias", {1, 2}, {4, 5})
        .f32("y_ln_bias", {1, 2}, {6, 7})
        .int8("z_ln_scale", {1, 2}, {1, 1}, 1.0f)
        .f32("special:thing", {2, 2}, {1, 2, 3, 4});
    auto w = build(model);
    ASSERT_TRUE(w) << w.error();
    EXPECT_TRUE(w->float_mode);
    // Only lin_W is taken in as a float weight. The one-row row_W and the name with a colon are
    // passed over, which is why affine cannot find row_W further down.
    EXPECT_EQ(w->floats.size(), 1u);
    EXPECT_EQ(w->floats.at("lin_W").rows, 2u);
    EXPECT_EQ(w->floats.at("lin_W").cols, 3u);
    EXPECT_EQ(w->items.find("lin_W")->data().size(), 0u); // released from the mapping
    EXPECT_EQ(w->norms.at("x").scale, (std::vector<float>{2, 3}));
    EXPECT_EQ(*w->norms.at("x").bias, (std::vector<float>{4, 5}));
    // A bias without a scale still makes an entry, with the scale left empty, while an 8-bit scale
    // such as z makes none.
    EXPECT_TRUE(w->norms.at("y").scale.empty());
    EXPECT_FALSE(w->norms.contains("z"));
    const auto& e = std::get<weights::EmbedF32>(w->embed);
    EXPECT_EQ(e.wemb, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(*e.src, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(e.bias, (std::vector<float>{0.5f, 0, 0}));
    // The multiplier of the 8-bit decoder table stays available even though the table itself was
    // turned into floats.
    EXPECT_EQ(w->output_wemb_qmult(), 2.0f);

    auto r = w->affine("lin_W", std::vector<float>{1, 10}, 1, "lin_b");
    ASSERT_TRUE(r) << r.error();
    // Weights are read row by row, one row per input: 1 + 10 × 4 = 41, 2 + 10 × 5 = 52 and 3 + 10
    // × 6 = 63, each plus its bias.
    EXPECT_EQ(*r, (std::vector<float>{41.25f, 52.5f, 63.75f}));
    EXPECT_EQ(*w->affine("lin_W", std::vector<float>{1, 10}, 1, "lin_b"), *r);
    EXPECT_EQ(w->affine("row_W", std::vector<float>{1}, 1, std::nullopt).error(), "missing float weight row_W");
    EXPECT_EQ(w->affine("lin_W", std::vector<float>{1, 10}, 1, "none").error(), "missing bias none");

    std::vector<float> logits;
    ASSERT_TRUE(w->full_logits_batch_into(std::vector<float>{1, 1}, 1, logits));
    // Row sums of the decoder table plus the bias: 1 + 2 + 0.5, 3 + 4 and 5 + 6.
    EXPECT_EQ(logits, (std::vector<float>{3.5f, 7, 11}));
}

TEST(Weights, FloatModeSharedEmbedding) {
    ModelWriter model;
    model.f32("Wemb", {2, 2}, {1, 2, 3, 4}).f32("lin_W", {2, 2}, {1, 0, 0, 1});
    auto w = build(model);
    ASSERT_TRUE(w) << w.error();
    const auto& e = std::get<weights::EmbedF32>(w->embed);
    // An empty src means the output table also serves the source side, so the floats are not held
    // twice.
    EXPECT_FALSE(e.src.has_value());
    EXPECT_EQ(e.bias, (std::vector<float>{0, 0}));
    EXPECT_FALSE(w->output_wemb_qmult().has_value());
    std::vector<std::int8_t> dst(2);
    // The call succeeds but holds false: a float table has no 8-bit row to give. Callers must tell
    // this from the error for a bad row or width.
    EXPECT_FALSE(*w->output_wemb_int8_row(0, dst));
}

TEST(Weights, LoadsFromAFile) {
    // Declared before w, so it is destroyed after it: the weights let go of the file before the
    // folder is deleted.
    TempDir dir;
    const auto path = dir.path() / "model.bin";
    SyntheticModel shape;
    shape.vocab = 16;
    synthetic_model(shape).write(path, 7);
    auto w = Weights::load_mmapped(path);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->config.dim_emb, 8u);
    EXPECT_EQ(w->config.transformer_heads, 2u);
    EXPECT_EQ(w->config.dim_vocabs, 16u); // a list in the file: not read
    // Sixteen inputs in two rows fit the model width of 8.
    EXPECT_TRUE(w->affine("encoder_l1_self_Wq", std::vector<float>(16, 0.5f), 2, "encoder_l1_self_bq"));
    EXPECT_EQ(Weights::load_mmapped(dir.path() / "none").error(), "i/o error reading trace: No such file or directory");
}

} // namespace
} // namespace drovask
