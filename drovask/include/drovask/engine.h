#pragma once
// Encoder-decoder transformer translation with greedy search. The decoder's
// self-attention is a recurrent unit (one gated state per layer), so each step
// computes one new row. An engine is read-only while translating: one engine
// serves any number of threads at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drovask/segment.h"
#include "drovask/shortlist.h"
#include "drovask/spm.h"
#include "drovask/weights.h"

namespace drovask::engine {

class Engine {
public:
    // Fails when the model cannot run: inconsistent sizes or a missing tensor or norm.
    static std::expected<Engine, std::string> create(weights::Weights weights, spm::SpmVocab source,
                                                     spm::SpmVocab target);

    Engine(Engine&&) noexcept = default;
    Engine& operator=(Engine&&) noexcept = default;

    Engine with_shortlist(shortlist::Shortlist list) &&;
    void set_shared_vocabulary(bool shared) { shared_vocab_ = shared; }
    bool shared_vocabulary() const { return shared_vocab_; }

    // Text level. After a successful create these fail only on an internal fault.
    std::expected<std::string, std::string> translate_long(std::string_view text) const;
    std::expected<std::string, std::string> translate_segmented(std::string_view text,
                                                                const segment::Segmenter& segmenter) const;
    std::expected<std::string, std::string> translate_within_window(std::string_view text) const;

    // Source ids ending with the source end-of-sentence id → target ids without the end id.
    std::expected<std::vector<std::uint32_t>, std::string> greedy(std::span<const std::uint32_t> source) const;
    // n source ids → n × d floats.
    std::expected<std::vector<float>, std::string> encode(std::span<const std::uint32_t> ids) const;
    // One decoder step from the encoder output; updates the per-layer states.
    std::expected<std::vector<float>, std::string> decode_step(std::uint32_t previous, std::size_t step,
                                                               std::span<const float> encoder_out,
                                                               std::size_t source_len,
                                                               std::vector<std::vector<float>>& states) const;
    // Highest-scoring target id, over the whole vocabulary or among candidates.
    std::expected<std::uint32_t, std::string> project_argmax(
        std::span<const float> h, std::optional<std::span<const std::uint32_t>> candidates) const;

    // Building blocks.
    enum class Side { Source, Target };
    std::expected<std::vector<float>, std::string> embed_into(std::span<const std::uint32_t> ids, std::size_t start,
                                                              Side side) const;
    std::expected<std::vector<float>, std::string> multihead(std::string_view block, std::span<const float> queries,
                                                             std::size_t m, std::span<const float> keys,
                                                             std::size_t k) const;
    std::expected<std::vector<float>, std::string> ffn(std::string_view block, std::span<const float> x,
                                                       std::size_t m) const;
    std::expected<std::vector<float>, std::string> postnorm(std::span<const float> value,
                                                            std::span<const float> residual, std::size_t rows,
                                                            std::string_view norm) const;

    static std::size_t step_limit(std::size_t source_len);

    const weights::Weights& weights() const { return weights_; }
    const spm::SpmVocab& source_vocab() const { return source_; }
    const spm::SpmVocab& target_vocab() const { return target_; }
    const std::optional<shortlist::Shortlist>& shortlist() const { return shortlist_; }
    std::size_t dim() const { return d_; }

private:
    struct Attention {
        const weights::Linear *q, *k, *v, *o;
    };
    struct Ffn {
        const weights::Linear *w1, *w2;
        const weights::Norm* norm;
    };
    struct EncoderLayer {
        Attention self;
        const weights::Norm* self_norm;
        Ffn ffn;
    };
    struct DecoderLayer {
        const weights::Linear *rnn_w, *rnn_wf;
        const weights::Norm* rnn_norm;
        Attention context;
        const weights::Norm* context_norm;
        Ffn ffn;
    };
    // The 8-bit candidate path of the output layer.
    struct Int8Output {
        float qa, qb, u;
        std::vector<float> bias; // vocab
    };
    // What one window computes once: context keys and values per decoder layer
    // and the candidates' output rows.
    struct Candidates {
        std::vector<std::uint32_t> ids;
        std::vector<std::int8_t> rows;    // 8-bit path: ids.size() × d
        std::vector<float> prepared_bias; // 8-bit path
    };
    struct Window {
        std::size_t source_len = 0;
        std::vector<std::vector<float>> keys, values; // per decoder layer; keys transposed (d × source length)
        std::optional<Candidates> candidates;
    };

    Engine(weights::Weights w, spm::SpmVocab source, spm::SpmVocab target);
    std::expected<void, std::string> bind();
    std::expected<Attention, std::string> bind_attention(const std::string& block) const;
    std::expected<Ffn, std::string> bind_ffn(const std::string& block) const;
    std::expected<const weights::Norm*, std::string> bind_norm(const std::string& name) const;

    std::expected<std::vector<float>, std::string> norm_residual(std::span<const float> value,
                                                                 std::span<const float> residual, std::size_t rows,
                                                                 const weights::Norm& norm) const;
    // `keys_t`: the k key rows transposed, d rows of k values.
    std::expected<std::vector<float>, std::string> attend(const Attention& a, std::span<const float> queries,
                                                          std::size_t m, std::span<const float> keys_t,
                                                          std::span<const float> values, std::size_t k) const;
    std::expected<std::vector<float>, std::string> feed_forward(const Ffn& f, std::span<const float> x,
                                                                std::size_t m) const;
    std::expected<Window, std::string> open_window(std::span<const float> encoder_out, std::size_t source_len) const;
    std::expected<std::optional<Candidates>, std::string> prepare_candidates(
        std::optional<std::span<const std::uint32_t>> ids) const;
    std::expected<std::vector<float>, std::string> step(std::uint32_t previous, std::size_t step, const Window& w,
                                                        std::vector<std::vector<float>>& states) const;
    std::expected<std::uint32_t, std::string> argmax(std::span<const float> h, const std::optional<Candidates>& c) const;

    weights::Weights weights_;
    spm::SpmVocab source_;
    spm::SpmVocab target_;
    std::optional<shortlist::Shortlist> shortlist_;
    bool shared_vocab_ = true;
    std::size_t d_ = 0, heads_ = 0, enc_depth_ = 0, dec_depth_ = 0, ffn_dim_ = 0;
    std::vector<float> freq_, phase_;
    std::vector<EncoderLayer> encoder_;
    std::vector<DecoderLayer> decoder_;
    std::optional<Int8Output> int8_output_;
    std::optional<std::string> int8_output_error_;
    std::size_t source_rows_ = 0; // rows of the source embedding
};

} // namespace drovask::engine
