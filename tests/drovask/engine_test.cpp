/*
 * Runs the translation engine end to end on small models that model_writer builds and the fixture
 * writes to a temporary directory. Some tests use output biases to force known winners, so window
 * limits, white space and candidate choice have exact expected results. Others use seeded random
 * weights and compare two routes to one result: with and without a shortlist, SIMD and scalar
 * kernels, several threads and one caller, greedy and its own building blocks.
 */
#include "drovask/engine.h"

#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "drovask/ops.h"
#include "model_writer.h"
#include "test_util.h"

namespace drovask {
namespace {

using namespace drovask::testing;
using engine::Engine;
using Ids = std::vector<std::uint32_t>;

class EngineTest : public ::testing::Test {
protected:
    // Each call uses a new file name, so a later model never overwrites the file an earlier engine
    // may still have mapped. Source and target side get the same vocabulary.
    std::expected<Engine, std::string> load(const ModelWriter& model, std::size_t vocab = 32) {
        const auto path = dir_.path() / fmt::format("model.{}.bin", files_++);
        model.write(path);
        auto w = weights::Weights::load_mmapped(path);
        if (!w) return std::unexpected(w.error());
        const auto v = synthetic_vocab(vocab);
        return Engine::create(std::move(*w), spm::SpmVocab::from_bytes(v), spm::SpmVocab::from_bytes(v));
    }
    Engine make(const SyntheticModel& m) {
        auto e = load(synthetic_model(m), m.vocab);
        EXPECT_TRUE(e) << e.error();
        return std::move(*e);
    }
    // A model whose last norm outputs zeros, so the output bias alone picks each token.
    static SyntheticModel biased(std::vector<std::pair<std::uint32_t, float>> bias, bool int8 = true) {
        SyntheticModel m;
        m.int8 = int8;
        m.zero_last_norm = true;
        // Ids not listed keep a bias of 0, so a single positive entry wins each step. The ids
        // index the array directly and must be below vocab.
        m.output_bias.assign(m.vocab, 0.0f);
        for (const auto& [id, b] : bias) m.output_bias[id] = b;
        return m;
    }
    static std::string words(std::size_t n, std::uint32_t id) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += fmt::format("{}t{}", i ? " " : "", id);
        return s;
    }
    // Matches don't overlap, since the search resumes after the last one: "t5t5" holds "t5" twice.
    // A longer id such as t50 would also count as t5.
    static std::size_t count(const std::string& s, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
        return n;
    }

    TempDir dir_;
    int files_ = 0;
};

std::string config(std::size_t dim, std::size_t heads, std::size_t ffn) {
    return fmt::format("dim-emb: {}\ntransformer-heads: {}\nenc-depth: 1\ndec-depth: 1\ntransformer-dim-ffn: {}\n", dim,
                       heads, ffn);
}

TEST_F(EngineTest, RefusesInconsistentModels) {
    // Only the config text changes; the tensors keep the default shapes, which is what makes the
    // two disagree.
    const auto with_config = [](std::string text, bool int8 = true) {
        SyntheticModel m;
        m.int8 = int8;
        m.config = std::move(text);
        return synthetic_model(m);
    };
    SyntheticModel narrow;
    narrow.dim = 2;
    narrow.heads = 1;
    const struct {
        ModelWriter model;
        std::string message;
    } cases[] = {
        {with_config(config(7, 1, 16)), "model width 7 must be even and at least 4"},
        {synthetic_model(narrow), "model width 2 must be even and at least 4"},
        {with_config(config(8, 0, 16)), "model has no attention heads"},
        {with_config(config(8, 3, 16)), "model width 8 is not a multiple of 3 heads"},
        {with_config(config(8, 2, 0)), "model has no feed-forward width"},
        {with_config(config(16, 2, 16)), "model width 16 differs from the embedding width 8"},
        {with_config(config(8, 2, 32)), "encoder_l1_ffn_W1 has shape 8 × 16, expected 8 × 32"},
        {synthetic_model({}).drop("decoder_l1_rnn_ffn_ln_scale"), "missing decoder_l1_rnn_ffn_ln_scale"},
        {synthetic_model({}).drop("encoder_l1_self_Wk"), "missing weight encoder_l1_self_Wk"},
        {synthetic_model({}).drop("decoder_l1_rnn_W_QuantMultA"), "missing decoder_l1_rnn_W_QuantMultA"},
        {synthetic_model({}).drop("decoder_l1_context_bv"), "missing bias decoder_l1_context_bv"},
        {with_config(config(8, 2, 16), false).drop("decoder_l1_ffn_W2"), "missing float weight decoder_l1_ffn_W2"},
    };
    for (const auto& c : cases) {
        auto e = load(c.model);
        EXPECT_FALSE(e) << c.message;
        if (!e) {
            EXPECT_EQ(e.error(), c.message);
        }
    }
}

TEST_F(EngineTest, StepLimitAndWindows) {
    // These values follow 2n + 4 for n source ids, the end id included, capped at 256. The cap is
    // first reached at n = 126, as 2 * 126 + 4 = 256.
    EXPECT_EQ(Engine::step_limit(1), 6u);
    EXPECT_EQ(Engine::step_limit(2), 8u);
    EXPECT_EQ(Engine::step_limit(126), 256u);
    EXPECT_EQ(Engine::step_limit(1000), 256u);
    for (const bool int8 : {true, false}) {
        const Engine e = make(biased({{5, 100.0f}}, int8));
        // A window that never produces the end id yields exactly its step limit.
        EXPECT_EQ(*e.greedy(Ids{2, 3, 0}), Ids(10, 5));
        EXPECT_EQ(count(*e.translate_within_window("t2"), "t5"), 8u);
        EXPECT_EQ(count(*e.translate_within_window(""), "t5"), 6u); // the end id alone
        // 127 ids: one window of 128 with the limit 256.
        const std::string one = *e.translate_within_window(words(127, 3));
        EXPECT_EQ(count(one, "t5"), 256u);
        EXPECT_EQ(count(one, "t5t5"), 0u);
        // 128 ids: windows of 127 and 1, joined with nothing between them.
        const std::string two = *e.translate_within_window(words(128, 3));
        EXPECT_EQ(count(two, "t5"), 256u + 8u); // the second window is 1 id and the end id
        // Words within a window are separated by spaces, so "t5t5" can only appear at the seam
        // between the two windows.
        EXPECT_EQ(count(two, "t5t5"), 1u);
    }
}

TEST_F(EngineTest, EndTokenAlwaysWinning) {
    const Engine e = make(biased({{0, 100.0f}}));
    EXPECT_EQ(*e.translate_within_window("t2 t3 t4"), "");
    // Each sentence translates to nothing, which leaves the text around them: two leading spaces,
    // the one between the sentences and the line break.
    EXPECT_EQ(*e.translate_long("  t2 t3? t4!\n"), "   \n");
}

TEST_F(EngineTest, LongTextsKeepTheirWhiteSpace) {
    const Engine e = make(biased({{5, 100.0f}}));
    // Neither text holds a sentence, so the engine is not run (it would emit t5).
    EXPECT_EQ(*e.translate_long(""), "");
    EXPECT_EQ(*e.translate_long("  \n "), "  \n ");
    // "t2?" is ▁t2, an unknown "?" and the end id: 3 ids, 10 steps.
    const std::string ten = words(10, 5);
    EXPECT_EQ(*e.translate_long("  t2?\nt3!\n"), "  " + ten + "\n" + ten + "\n");
    EXPECT_EQ(*e.translate_long("t2 t3 t4"), words(12, 5)); // no sentence end: one span

    // For "t2 t3" the spans are 0 to 2 and 3 to 5. Byte 2, the space, belongs to neither and must
    // come through unchanged; each half is one word plus the end id, hence 8 steps.
    struct Halves final : segment::Segmenter {
        std::vector<segment::Span> sentences(std::string_view text) const override {
            return {{0, text.size() / 2}, {text.size() / 2 + 1, text.size()}};
        }
    };
    EXPECT_EQ(*e.translate_segmented("t2 t3", Halves()), words(8, 5) + " " + words(8, 5));
}

TEST_F(EngineTest, ShortlistPicksTheBestCandidate) {
    for (const bool int8 : {true, false}) {
        // t20 wins over the whole vocabulary; the shortlist offers t21 and t22 only.
        Engine e = make(biased({{20, 100.0f}, {21, 50.0f}, {22, 10.0f}}, int8));
        EXPECT_EQ(*e.translate_within_window("t2"), words(8, 20));
        // The same list is repeated 32 times, so each source id below 32 offers the same two
        // candidates.
        const std::vector<Ids> lists(32, Ids{21, 22});
        e = std::move(e).with_shortlist(*shortlist::Shortlist::from_bytes(shortlist_bytes(0, lists)));
        EXPECT_EQ(*e.translate_within_window("t2"), words(8, 21)) << (int8 ? "int8" : "float");
        // Passing candidates directly bypasses the engine's shortlist. The state is all zeros, so
        // 22 wins as the sole choice, and the result is the vocabulary id rather than its position
        // 0 in the list.
        EXPECT_EQ(*e.project_argmax(std::vector<float>(8, 0.0f), Ids{22}), 22u);
    }
}

TEST_F(EngineTest, FloatModelWithAnInt8EmbeddingNeedsItsMultiplierOnlyForCandidates) {
    // Float weights, but the shared embedding stays 8-bit and no output multiplier exists.
    SyntheticModel m = biased({{5, 100.0f}}, false);
    // drop must come first because int8 appends: otherwise the file would hold two tensors named
    // Wemb.
    ModelWriter model = synthetic_model(m).drop("Wemb");
    std::vector<std::int8_t> emb(32 * 8, 3);
    model.int8("Wemb", {32, 8}, emb, 10.0f);
    Engine e = *load(model);
    EXPECT_EQ(*e.translate_within_window("t2"), words(8, 5));
    e = std::move(e).with_shortlist(*shortlist::Shortlist::from_bytes(shortlist_bytes(8, {})));
    EXPECT_EQ(e.translate_within_window("t2").error(), "model has no output-projection QuantMultA");
}

TEST_F(EngineTest, TiesAndEmptyCandidates) {
    Engine e = make(biased({{9, 5.0f}, {12, 5.0f}}, false));
    // With a zero state the score of an id is just its bias: 5 for ids 9 and 12, 0 for the others.
    // The first three checks show that the lower id wins a tie and that 12 wins when 9 isn't
    // offered.
    const std::vector<float> h(8, 0.0f);
    EXPECT_EQ(*e.project_argmax(h, std::nullopt), 9u);
    EXPECT_EQ(*e.project_argmax(h, Ids{3, 9, 12}), 9u);
    EXPECT_EQ(*e.project_argmax(h, Ids{12, 30}), 12u);
    // An empty list, or ids the vocabulary lacks, fall back to the whole vocabulary.
    EXPECT_EQ(*e.project_argmax(h, Ids{}), 9u);
    EXPECT_EQ(*e.project_argmax(h, Ids{400}), 9u);
    EXPECT_FALSE(e.project_argmax(std::vector<float>(7), std::nullopt));

    // Separate vocabularies, nothing always included, no lists: no candidates.
    e = std::move(e).with_shortlist(*shortlist::Shortlist::from_bytes(shortlist_bytes(0, {})));
    e.set_shared_vocabulary(false);
    // Two source ids allow 8 steps, and with no candidates each step falls back to the whole
    // vocabulary, where 9 wins the tie.
    EXPECT_EQ(*e.greedy(Ids{2, 0}), Ids(8, 9));
}

TEST_F(EngineTest, ShortlistHoldingTheResultChangesNothing) {
    for (const bool int8 : {true, false}) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            SyntheticModel m;
            m.int8 = int8;
            m.seed = seed;
            m.dim = 16;
            m.heads = 4;
            m.enc_depth = 2;
            m.dec_depth = 2;
            m.output_bias.assign(m.vocab, 0.0f);
            m.output_bias[0] = -0.5f; // let sentences run a while
            Engine e = make(m);
            std::vector<Ids> sources = {{2, 3, 4, 0}, {7, 7, 9, 11, 0}, {30, 0}};
            std::vector<Ids> plain;
            // greedy leaves the end id out of its result, so it is added by hand. Without it in
            // the list a restricted run couldn't stop where the plain one did.
            Ids all{0};
            std::size_t produced = 0;
            for (const auto& s : sources) {
                plain.push_back(*e.greedy(s));
                produced += plain.back().size();
                all.insert(all.end(), plain.back().begin(), plain.back().end());
            }
            EXPECT_GT(produced, 6u); // the fixture must decode something
            // Every list holds the unrestricted results plus a few other ids.
            all.insert(all.end(), {13, 17, 19});
            std::sort(all.begin(), all.end());
            all.erase(std::unique(all.begin(), all.end()), all.end());
            // The braces pick the count-and-value constructor of vector: 32 copies of the list,
            // not a list made from the number 32.
            e = std::move(e).with_shortlist(*shortlist::Shortlist::from_bytes(shortlist_bytes(1, {32, all})));
            for (std::size_t i = 0; i < sources.size(); ++i)
                EXPECT_EQ(*e.greedy(sources[i]), plain[i]) << "seed " << seed << (int8 ? " int8" : " float");
        }
    }
}

TEST_F(EngineTest, ScalarAndSimdKernelsTranslateAlike) {
    if (!ops::simd_enabled()) GTEST_SKIP() << "processor without AVX2";
    for (const bool int8 : {true, false}) {
        SyntheticModel m;
        m.int8 = int8;
        m.dim = 24; // not a multiple of the vector widths
        m.heads = 3;
        m.ffn = 40;
        m.vocab = 45;
        m.seed = 4;
        m.output_bias.assign(m.vocab, 0.0f);
        m.output_bias[0] = -1.0f;
        const Engine e = make(m);
        const Ids source = {5, 9, 13, 2, 40, 0};
        const auto simd_enc = *e.encode(source);
        const auto simd_ids = *e.greedy(source);
        // The switch isn't tied to an engine, so the SIMD results are taken first and it is turned
        // off again before the checks; left on, it would carry over into later tests.
        ops::force_scalar(true);
        const auto scalar_enc = *e.encode(source);
        const auto scalar_ids = *e.greedy(source);
        ops::force_scalar(false);
        EXPECT_EQ(simd_enc, scalar_enc) << (int8 ? "int8" : "float");
        EXPECT_EQ(simd_ids, scalar_ids) << (int8 ? "int8" : "float");
        EXPECT_FALSE(simd_ids.empty());
    }
}

TEST_F(EngineTest, OneEngineServesSeveralThreads) {
    SyntheticModel m;
    m.seed = 21;
    m.output_bias.assign(m.vocab, 0.0f);
    m.output_bias[0] = -1.0f;
    Engine e = make(m);
    e = std::move(e).with_shortlist(*shortlist::Shortlist::from_bytes(shortlist_bytes(8, {32, Ids{9, 10, 11}})));
    const std::vector<std::string> texts = {"t2 t3", "t4 t5 t6", "t7? t8!", "t9 t10 t11 t12"};
    std::vector<std::string> alone;
    for (const auto& t : texts) alone.push_back(*e.translate_long(t));
    std::vector<std::string> together(texts.size());
    std::vector<std::thread> threads;
    // together already has its final size, so each thread writes only its own element and nothing
    // moves. i is captured by value because the loop goes on changing it.
    for (std::size_t i = 0; i < texts.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) together[i] = e.translate_long(texts[i]).value_or("failed");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(together, alone);
}

TEST_F(EngineTest, BuildingBlocksAgreeWithGreedy) {
    SyntheticModel m;
    m.seed = 9;
    m.output_bias.assign(m.vocab, 0.0f);
    m.output_bias[0] = -1.0f;
    Engine e = make(m);
    e = std::move(e).with_shortlist(*shortlist::Shortlist::from_bytes(shortlist_bytes(4, {32, Ids{5, 8, 13, 21}})));
    const Ids source = {2, 5, 9, 0};
    const std::vector<float> enc = *e.encode(source);
    ASSERT_EQ(enc.size(), source.size() * 8);
    const Ids cands = e.shortlist()->candidates(source, true);
    // states starts empty and goes back into each step, carrying the decoder's memory from one to
    // the next.
    std::vector<std::vector<float>> states;
    Ids manual;
    std::uint32_t previous = 0;
    for (std::size_t s = 0; s < Engine::step_limit(source.size()); ++s) {
        const auto h = *e.decode_step(previous, s, enc, source.size(), states);
        const std::uint32_t id = *e.project_argmax(h, cands);
        // The end id stops the loop before it is stored, as in greedy, whose result doesn't
        // contain it either.
        if (id == 0) break;
        manual.push_back(id);
        previous = id;
    }
    EXPECT_EQ(*e.greedy(source), manual);

    // The first step sees only the position code, whatever the start id.
    std::vector<std::vector<float>> a, b;
    // a and b keep the two runs apart, so neither call sees state from the other; both output and
    // state must match for start ids 0 and 17.
    EXPECT_EQ(*e.decode_step(0, 0, enc, source.size(), a), *e.decode_step(17, 0, enc, source.size(), b));
    EXPECT_EQ(a, b);

    // Named blocks: a layer's pieces in sequence give the encoder output.
    const auto x = *e.embed_into(source, 0, Engine::Side::Source);
    const auto att = *e.multihead("encoder_l1_self", x, source.size(), x, source.size());
    const auto y = *e.postnorm(att, x, source.size(), "encoder_l1_self_Wo");
    // The result of ffn already equals the encoder output, so in contrast to multihead it needs no
    // postnorm call from here.
    EXPECT_EQ(*e.ffn("encoder_l1_ffn", y, source.size()), enc);
    EXPECT_EQ(e.postnorm(att, x, source.size(), "nothing").error(), "missing nothing_ln_scale");
    EXPECT_FALSE(e.encode(Ids{40})); // beyond the embedding
}

} // namespace
} // namespace drovask
