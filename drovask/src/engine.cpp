/*
 * Translates text with an encoder-decoder network and greedy search. Engine::create checks the
 * model's dimensions and resolves the layers' weights once through bind; the layers then hold
 * pointers into the weights the engine owns. Text is cut into sentences and those into windows of
 * ids. For each window greedy runs encode, lets open_window compute the attention keys and values
 * of each decoder layer, and alternates step and argmax until the end id or the step limit. The
 * recurrent states live with the caller of step, not in the engine.
 */
#include "drovask/engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "drovask/ops.h"
#include "try.h"

namespace drovask::engine {

using weights::Linear;
using weights::Norm;

namespace {

constexpr float kNormEpsilon = 1e-6f;
constexpr std::size_t kWindowIds = 127; // source ids per window, before the end id

// Hands lin back unchanged when it maps k inputs to n outputs, and otherwise fails with a message
// naming the weight. Checking at bind time lets the layer code size and index its buffers by d_
// without testing the result of each product.
std::expected<const Linear*, std::string> check_shape(const Linear* lin, std::string_view name, std::size_t k,
                                                      std::size_t n) {
    if (lin->k != k || lin->n != n)
        return std::unexpected(fmt::format("{} has shape {} × {}, expected {} × {}", name, lin->k, lin->n, k, n));
    return lin;
}

// k rows of d values → d rows of k values: the layout `attend` reads its keys in.
std::vector<float> transposed(std::span<const float> rows, std::size_t k, std::size_t d) {
    std::vector<float> out(rows.size());
    // The caller must pass exactly k * d values. With k = 2 and d = 3, the rows {1,2,3} and
    // {4,5,6} become {1,4, 2,5, 3,6}: column c of all rows lies together, starting at c * k.
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t c = 0; c < d; ++c) out[c * k + i] = rows[i * d + c];
    return out;
}

// Sets negative values to 0 in place. A NaN fails the comparison and passes through unchanged, so
// it is not hidden as a 0.
void relu(std::vector<float>& v) {
    for (float& f : v) f = f < 0.0f ? 0.0f : f;
}

} // namespace

Engine::Engine(weights::Weights w, spm::SpmVocab source, spm::SpmVocab target)
    : weights_(std::move(w)), source_(std::move(source)), target_(std::move(target)) {}

std::expected<Engine, std::string> Engine::create(weights::Weights weights, spm::SpmVocab source,
                                                  spm::SpmVocab target) {
    Engine e(std::move(weights), std::move(source), std::move(target));
    // Has to run after the weights have moved into e: bind stores pointers to entries of weights_,
    // and those must belong to the engine and not to the argument.
    DROVASK_TRY_VOID(e.bind());
    return e;
}

Engine Engine::with_shortlist(shortlist::Shortlist list) && {
    shortlist_ = std::move(list);
    return std::move(*this);
}

std::expected<const Norm*, std::string> Engine::bind_norm(const std::string& name) const {
    const auto it = weights_.norms.find(name);
    if (it == weights_.norms.end() || it->second.scale.empty())
        return std::unexpected(fmt::format("missing {}_ln_scale", name));
    // Scale and bias may each hold d_ values or a single one, independently of each other. Any
    // other length is refused here, before layer_normalization is given it. This needs d_, so bind
    // sets the width before it binds a layer.
    const auto fits = [&](std::size_t n) { return n == d_ || n == 1; };
    if (!fits(it->second.scale.size()) || (it->second.bias && !fits(it->second.bias->size())))
        return std::unexpected(fmt::format("layer norm {} does not match the model width {}", name, d_));
    // Points at a node of the norms map. std::unordered_map keeps nodes in place through a rehash,
    // but erasing the entry or replacing the map would leave the bound layers with a dangling
    // pointer.
    return &it->second;
}

std::expected<Engine::Attention, std::string> Engine::bind_attention(const std::string& block) const {
    Attention a{};
    // slots and parts run in parallel, so the two lists must keep the same order. For block
    // encoder_l1_self the second pass looks up encoder_l1_self_Wk with bias encoder_l1_self_bk and
    // stores the result in a.k. The four matrices are all square in the model width.
    const Linear** slots[] = {&a.q, &a.k, &a.v, &a.o};
    const char* parts[] = {"q", "k", "v", "o"};
    for (int i = 0; i < 4; ++i) {
        const std::string name = fmt::format("{}_W{}", block, parts[i]);
        const Linear* lin = DROVASK_TRY(weights_.linear(name, fmt::format("{}_b{}", block, parts[i])));
        *slots[i] = DROVASK_TRY(check_shape(lin, name, d_, d_));
    }
    return a;
}

std::expected<Engine::Ffn, std::string> Engine::bind_ffn(const std::string& block) const {
    Ffn f{};
    const Linear* w1 = DROVASK_TRY(weights_.linear(block + "_W1", block + "_b1"));
    // The first matrix widens from d_ to ffn_dim_ and the second narrows back, so the result can
    // be added to the block's own input in norm_residual.
    f.w1 = DROVASK_TRY(check_shape(w1, block + "_W1", d_, ffn_dim_));
    const Linear* w2 = DROVASK_TRY(weights_.linear(block + "_W2", block + "_b2"));
    f.w2 = DROVASK_TRY(check_shape(w2, block + "_W2", ffn_dim_, d_));
    f.norm = DROVASK_TRY(bind_norm(block + "_ffn"));
    return f;
}

std::expected<void, std::string> Engine::bind() {
    const auto& c = weights_.config;
    // The position table below splits the width into two equal halves and divides by the half
    // minus one. An odd width would not split evenly, and a width of 2 would divide by zero.
    if (c.dim_emb < 4 || c.dim_emb % 2 != 0)
        return std::unexpected(fmt::format("model width {} must be even and at least 4", c.dim_emb));
    if (c.transformer_heads == 0) return std::unexpected("model has no attention heads");
    if (c.dim_emb % c.transformer_heads != 0)
        return std::unexpected(
            fmt::format("model width {} is not a multiple of {} heads", c.dim_emb, c.transformer_heads));
    if (c.transformer_dim_ffn == 0) return std::unexpected("model has no feed-forward width");
    if (c.dim_emb != weights_.emb_dim)
        return std::unexpected(
            fmt::format("model width {} differs from the embedding width {}", c.dim_emb, weights_.emb_dim));
    if (weights_.vocab == 0) return std::unexpected("model has an empty target embedding");
    d_ = static_cast<std::size_t>(c.dim_emb);
    heads_ = static_cast<std::size_t>(c.transformer_heads);
    ffn_dim_ = static_cast<std::size_t>(c.transformer_dim_ffn);
    enc_depth_ = static_cast<std::size_t>(c.enc_depth);
    dec_depth_ = static_cast<std::size_t>(c.dec_depth);

    const std::size_t h = d_ / 2;
    freq_.resize(d_);
    phase_.resize(d_);
    for (std::size_t i = 0; i < d_; ++i) {
        // The two halves share the same falling frequencies, and the second is shifted by a
        // quarter period, which turns its sine into a cosine. For d_ = 4, h is 2: freq_ is {1,
        // 0.0001, 1, 0.0001} and phase_ is 0, 0, then 1.5707964 twice.
        freq_[i] = std::pow(0.0001f, static_cast<float>(i % h) / static_cast<float>(h - 1));
        phase_[i] = static_cast<float>(i / h) * 1.5707964f;
    }

    // Layers are bound until the first one that is missing fails; no depth is reserved up front.
    for (std::size_t l = 1; l <= enc_depth_; ++l) {
        const std::string p = fmt::format("encoder_l{}", l);
        EncoderLayer layer{};
        layer.self = DROVASK_TRY(bind_attention(p + "_self"));
        layer.self_norm = DROVASK_TRY(bind_norm(p + "_self_Wo"));
        layer.ffn = DROVASK_TRY(bind_ffn(p + "_ffn"));
        encoder_.push_back(layer);
    }
    for (std::size_t l = 1; l <= dec_depth_; ++l) {
        const std::string p = fmt::format("decoder_l{}", l);
        DecoderLayer layer{};
        const Linear* w = DROVASK_TRY(weights_.linear(p + "_rnn_W", std::nullopt));
        layer.rnn_w = DROVASK_TRY(check_shape(w, p + "_rnn_W", d_, d_));
        const Linear* wf = DROVASK_TRY(weights_.linear(p + "_rnn_Wf", p + "_rnn_bf"));
        layer.rnn_wf = DROVASK_TRY(check_shape(wf, p + "_rnn_Wf", d_, d_));
        layer.rnn_norm = DROVASK_TRY(bind_norm(p + "_rnn_ffn"));
        layer.context = DROVASK_TRY(bind_attention(p + "_context"));
        layer.context_norm = DROVASK_TRY(bind_norm(p + "_context_Wo"));
        layer.ffn = DROVASK_TRY(bind_ffn(p + "_ffn"));
        decoder_.push_back(layer);
    }

    // Source embedding rows, so that a source id beyond them fails cleanly.
    if (const auto* e = std::get_if<weights::EmbedF32>(&weights_.embed)) {
        const auto& table = e->src ? *e->src : e->wemb;
        if (table.size() % d_ != 0) return std::unexpected("source embedding width differs from the model width");
        source_rows_ = table.size() / d_;
    } else {
        const auto& e8 = std::get<weights::EmbedInt8>(weights_.embed);
        const model::ModelItem* src = weights_.items.find(e8.src_name);
        if (!src || src->shape().empty() || static_cast<std::size_t>(std::max(src->shape().back(), 0)) != d_)
            return std::unexpected("source embedding width differs from the model width");
        // When the item yields no 8-bit data the span is empty and source_rows_ becomes 0, so
        // encode rejects every id instead of reading a row that does not exist.
        source_rows_ = src->int8_transposed().value_or(std::span<const std::int8_t>{}).size() / d_;
    }

    if (const auto qb = weights_.output_wemb_qmult()) {
        Int8Output out;
        out.qb = *qb;
        const auto qa = weights::read_output_qa(weights_.items);
        if (!qa) {
            // Only scoring shortlist candidates needs it (a float model with an
            // 8-bit embedding): fail there, not here.
            int8_output_error_ = qa.error();
            // int8_output_ stays empty on this path. Without a shortlist argmax still scores
            // through full_logits_batch_into, while prepare_candidates returns the stored error as
            // soon as it is given ids.
            return {};
        }
        out.qa = *qa;
        // Undoes both quantization multipliers at once: a product of integers scaled by qb and qa
        // is qb * qa times too large. With qb = 20 and qa = 50, u is 0.001.
        out.u = 1.0f / (out.qb * out.qa);
        // The bias stays all zero when the model has no such item, when the item is not Float32 or
        // when it cannot be read. A bias that is read must have one value per vocabulary entry,
        // because prepare_candidates indexes it by target id.
        out.bias.assign(weights_.vocab, 0.0f);
        if (const model::ModelItem* b = weights_.items.find("decoder_ff_logit_out_b");
            b && b->dtype() == trace::DType::Float32) {
            if (auto v = b->to_f32()) {
                if (v->size() != weights_.vocab) return std::unexpected("output bias does not match the vocabulary");
                out.bias = std::move(*v);
            }
        }
        int8_output_ = std::move(out);
    }
    return {};
}

std::size_t Engine::step_limit(std::size_t source_len) {
    // Twice the source length plus 4, capped at 256: 10 source ids allow 24 steps, and 126 ids
    // already reach the cap. greedy passes a length that includes the end id. The limit ends
    // decoding when the model never picks the end id.
    const float limit = std::min(std::ceil(2.0f * static_cast<float>(source_len)) + 4.0f, 256.0f);
    return static_cast<std::size_t>(limit);
}

std::expected<std::vector<float>, std::string> Engine::embed_into(std::span<const std::uint32_t> ids,
                                                                  std::size_t start, Side side) const {
    std::vector<float> out(ids.size() * d_, 0.0f);
    const float scale = std::sqrt(static_cast<float>(d_));
    for (std::size_t r = 0; r < ids.size(); ++r) {
        const std::size_t pos = start + r;
        const std::span<float> row(out.data() + r * d_, d_);
        // The first target position has no previous token, so its row stays zero and receives only
        // the position signal. The id passed for that position is therefore neither looked up nor
        // checked.
        if (!(side == Side::Target && pos == 0)) {
            if (const auto* e = std::get_if<weights::EmbedF32>(&weights_.embed)) {
                const auto& table = side == Side::Source && e->src ? *e->src : e->wemb;
                if (ids[r] >= table.size() / d_)
                    return std::unexpected(fmt::format("token id {} is beyond the embedding", ids[r]));
                std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(ids[r] * d_), d_, row.begin());
            } else {
                const auto& e8 = std::get<weights::EmbedInt8>(weights_.embed);
                if (side == Side::Source)
                    DROVASK_TRY_VOID(weights_.dequant_row_into(e8.src_name, ids[r], row, e8.src_scale));
                else
                    DROVASK_TRY_VOID(weights_.dequant_row_into(weights_.tgt_name, ids[r], row, e8.tgt_scale));
            }
        }
        const float p = static_cast<float>(pos);
        // Only the embedding is multiplied by the square root of the width; the position signal is
        // added unscaled. With d_ = 4, a zero row at position 0 becomes about {0, 0, 1, 1}.
        for (std::size_t i = 0; i < d_; ++i) row[i] = row[i] * scale + std::sin(p * freq_[i] + phase_[i]);
    }
    return out;
}

std::expected<std::vector<float>, std::string> Engine::attend(const Attention& a, std::span<const float> queries,
                                                              std::size_t m, std::span<const float> keys_t,
                                                              std::span<const float> values, std::size_t k) const {
    // Keys come transposed and values do not, yet both hold k * d_ numbers, so this check cannot
    // tell a wrong layout from a right one. Callers must pass the keys through transposed first.
    if (keys_t.size() != k * d_ || values.size() != k * d_)
        return std::unexpected("attention keys do not match the model width");
    const std::vector<float> Q = DROVASK_TRY(weights_.affine(*a.q, queries, m));
    const std::size_t w = d_ / heads_;
    const float scale = 1.0f / std::sqrt(static_cast<float>(w));
    std::vector<float> ctx(m * d_, 0.0f);
    std::vector<float> weight(k);
    for (std::size_t head = 0; head < heads_; ++head) {
        // Each head works on its own slice of w columns in the queries, keys, values and output.
        // With d_ = 8 and 2 heads, w is 4, head 1 covers columns 4 to 7, and the scores are scaled
        // by 0.5.
        const std::size_t col = head * w;
        for (std::size_t r = 0; r < m; ++r) {
            const float* q = Q.data() + r * d_ + col;
            // Every key's score sums its products in column order, as one dot product would;
            // with the keys transposed the keys are summed side by side.
            std::fill(weight.begin(), weight.end(), 0.0f);
            for (std::size_t c = 0; c < w; ++c) {
                const float qc = q[c];
                const float* kc = keys_t.data() + (col + c) * k;
                for (std::size_t i = 0; i < k; ++i) weight[i] = weight[i] + qc * kc[i];
            }
            // Softmax with the largest score subtracted first, so the largest exponent is 0 and
            // exp cannot overflow. Two scores of 100 become 1 and 1, giving weights of 0.5 each,
            // whereas exp(100) does not fit in a float.
            float top = -std::numeric_limits<float>::infinity();
            for (std::size_t i = 0; i < k; ++i) {
                weight[i] = weight[i] * scale;
                if (weight[i] > top) top = weight[i];
            }
            float sum = 0.0f;
            for (std::size_t i = 0; i < k; ++i) {
                weight[i] = std::exp(weight[i] - top);
                sum = sum + weight[i];
            }
            float* out = ctx.data() + r * d_ + col;
            for (std::size_t i = 0; i < k; ++i) {
                const float p = weight[i] / sum;
                const float* vr = values.data() + i * d_ + col;
                for (std::size_t c = 0; c < w; ++c) out[c] = out[c] + p * vr[c];
            }
        }
    }
    // By now the heads' results lie side by side in the rows of ctx; the output matrix mixes them
    // across the full width.
    return weights_.affine(*a.o, ctx, m);
}

std::expected<std::vector<float>, std::string> Engine::norm_residual(std::span<const float> value,
                                                                     std::span<const float> residual,
                                                                     std::size_t rows, const Norm& norm) const {
    if (value.size() != residual.size()) return std::unexpected("residual does not match its value");
    std::vector<float> sum(value.size());
    // The residual is added before normalizing, so the layer norm sees the sum. The width of the
    // sum is not reduced here: value and residual both hold rows * d_ numbers.
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = value[i] + residual[i];
    std::optional<std::span<const float>> bias;
    if (norm.bias) bias = *norm.bias;
    return ops::layer_normalization(sum, norm.scale, bias, kNormEpsilon, rows, d_);
}

std::expected<std::vector<float>, std::string> Engine::feed_forward(const Ffn& f, std::span<const float> x,
                                                                    std::size_t m) const {
    std::vector<float> hidden = DROVASK_TRY(weights_.affine(*f.w1, x, m));
    relu(hidden);
    const std::vector<float> y = DROVASK_TRY(weights_.affine(*f.w2, hidden, m));
    return norm_residual(y, x, m, *f.norm);
}

// Looks the block's weights up by name on each call and then runs the same attend as the bound
// layers. Keys and values are both projected from the rows in keys; queries may have a different
// number of rows.
std::expected<std::vector<float>, std::string> Engine::multihead(std::string_view block,
                                                                 std::span<const float> queries, std::size_t m,
                                                                 std::span<const float> keys, std::size_t k) const {
    const Attention a = DROVASK_TRY(bind_attention(std::string(block)));
    const std::vector<float> K = DROVASK_TRY(weights_.affine(*a.k, keys, k));
    const std::vector<float> V = DROVASK_TRY(weights_.affine(*a.v, keys, k));
    return attend(a, queries, m, transposed(K, k, d_), V, k);
}

std::expected<std::vector<float>, std::string> Engine::ffn(std::string_view block, std::span<const float> x,
                                                           std::size_t m) const {
    const Ffn f = DROVASK_TRY(bind_ffn(std::string(block)));
    return feed_forward(f, x, m);
}

std::expected<std::vector<float>, std::string> Engine::postnorm(std::span<const float> value,
                                                                std::span<const float> residual, std::size_t rows,
                                                                std::string_view norm) const {
    const Norm* n = DROVASK_TRY(bind_norm(std::string(norm)));
    return norm_residual(value, residual, rows, *n);
}

std::expected<std::vector<float>, std::string> Engine::encode(std::span<const std::uint32_t> ids) const {
    const std::size_t n = ids.size();
    // Checks the ids before any layer runs. For an 8-bit embedding this is where an id past
    // source_rows_ gets its message, since embed_into compares ids with the table size only in
    // float mode.
    for (const std::uint32_t id : ids)
        if (id >= source_rows_) return std::unexpected(fmt::format("token id {} is beyond the embedding", id));
    std::vector<float> x = DROVASK_TRY(embed_into(ids, 0, Side::Source));
    for (const EncoderLayer& layer : encoder_) {
        // Self-attention: keys, values and queries all come from the same x. The attention result
        // is joined with x, and the feed-forward block then takes that sum as its input and
        // residual, so x keeps its n rows of d_ values through the stack.
        const std::vector<float> K = DROVASK_TRY(weights_.affine(*layer.self.k, x, n));
        const std::vector<float> V = DROVASK_TRY(weights_.affine(*layer.self.v, x, n));
        const std::vector<float> a = DROVASK_TRY(attend(layer.self, x, n, transposed(K, n, d_), V, n));
        const std::vector<float> y = DROVASK_TRY(norm_residual(a, x, n, *layer.self_norm));
        x = DROVASK_TRY(feed_forward(layer.ffn, y, n));
    }
    return x;
}

std::expected<Engine::Window, std::string> Engine::open_window(std::span<const float> encoder_out,
                                                               std::size_t source_len) const {
    if (encoder_out.size() != source_len * d_) return std::unexpected("encoder output does not match its length");
    Window w;
    w.source_len = source_len;
    // The encoder output does not change while a window is decoded, so its projections are
    // computed once here and reused in each step. Entry l belongs to decoder_[l], and step indexes
    // keys and values by that same number.
    for (const DecoderLayer& layer : decoder_) {
        w.keys.push_back(transposed(DROVASK_TRY(weights_.affine(*layer.context.k, encoder_out, source_len)),
                                    source_len, d_));
        w.values.push_back(DROVASK_TRY(weights_.affine(*layer.context.v, encoder_out, source_len)));
    }
    return w;
}

std::expected<std::vector<float>, std::string> Engine::step(std::uint32_t previous, std::size_t s, const Window& w,
                                                            std::vector<std::vector<float>>& states) const {
    // A caller may start with an empty vector and gets one zero state per layer. States that
    // already match the layer count are kept, since they carry the history of the earlier steps.
    if (states.size() != decoder_.size()) states.resize(decoder_.size(), std::vector<float>(d_, 0.0f));
    const std::array<std::uint32_t, 1> id{previous};
    std::vector<float> x = DROVASK_TRY(embed_into(id, s, Side::Target));
    for (std::size_t l = 0; l < decoder_.size(); ++l) {
        const DecoderLayer& layer = decoder_[l];
        const std::vector<float> cand = DROVASK_TRY(weights_.affine(*layer.rnn_w, x, 1));
        const std::vector<float> gate = DROVASK_TRY(weights_.affine(*layer.rnn_wf, x, 1));
        // The state is updated from its previous value, so steps must run in order with the same
        // states vector, and repeating a step would apply its update twice. The unrectified state
        // is what is kept; relu works on the copy r below.
        states[l] = DROVASK_TRY(ops::highway(states[l], cand, gate));
        std::vector<float> r = states[l];
        relu(r);
        const std::vector<float> y = DROVASK_TRY(norm_residual(r, x, 1, *layer.rnn_norm));
        const std::vector<float> a = DROVASK_TRY(attend(layer.context, y, 1, w.keys[l], w.values[l], w.source_len));
        const std::vector<float> z = DROVASK_TRY(norm_residual(a, y, 1, *layer.context_norm));
        x = DROVASK_TRY(feed_forward(layer.ffn, z, 1));
    }
    return x;
}

std::expected<std::vector<float>, std::string> Engine::decode_step(std::uint32_t previous, std::size_t s,
                                                                   std::span<const float> encoder_out,
                                                                   std::size_t source_len,
                                                                   std::vector<std::vector<float>>& states) const {
    // Rebuilds the keys and values on each call, which greedy avoids by opening the window once
    // and calling step directly.
    const Window w = DROVASK_TRY(open_window(encoder_out, source_len));
    return step(previous, s, w, states);
}

std::expected<std::optional<Engine::Candidates>, std::string> Engine::prepare_candidates(
    std::optional<std::span<const std::uint32_t>> ids) const {
    if (!ids) return std::nullopt;
    if (int8_output_error_) return std::unexpected(*int8_output_error_);
    Candidates c;
    // Ids the target embedding does not have cannot be produced.
    for (const std::uint32_t id : *ids)
        if (id < weights_.vocab) c.ids.push_back(id);
    // No candidate at all: score the whole vocabulary instead.
    if (c.ids.empty()) return std::nullopt;
    // In 8-bit mode the candidates' embedding rows and biases are gathered into compact arrays, in
    // the order of c.ids. Each step then multiplies by n rows and not by the whole vocabulary. In
    // float mode just the ids are kept.
    if (int8_output_) {
        const std::size_t n = c.ids.size();
        c.rows.resize(n * d_);
        std::vector<float> bias(n);
        for (std::size_t i = 0; i < n; ++i) {
            const bool ok = DROVASK_TRY(weights_.output_wemb_int8_row(c.ids[i], std::span(c.rows.data() + i * d_, d_)));
            if (!ok) return std::unexpected("target embedding is not 8-bit");
            bias[i] = int8_output_->bias[c.ids[i]];
        }
        c.prepared_bias = DROVASK_TRY(ops::prepare_bias(c.rows, n, d_, bias, int8_output_->u));
    }
    return c;
}

std::expected<std::uint32_t, std::string> Engine::argmax(std::span<const float> h,
                                                         const std::optional<Candidates>& c) const {
    if (h.size() != d_) return std::unexpected("decoder output does not match the model width");
    if (c && int8_output_) {
        const auto A = ops::prepare_a(h, int8_output_->qa);
        const std::vector<float> scores =
            DROVASK_TRY(ops::intgemm_affine(A, 1, d_, c->rows, c->ids.size(), c->prepared_bias, int8_output_->u));
        // best is a position in the candidate list and must be mapped back to a token id. The
        // strict comparison keeps the earlier entry on a tie: ids {0, 5, 9} with scores {1, 3, 3}
        // give 5.
        std::size_t best = 0;
        for (std::size_t i = 1; i < scores.size(); ++i)
            if (scores[i] > scores[best]) best = i;
        return c->ids[best];
    }
    std::vector<float> logits;
    DROVASK_TRY_VOID(weights_.full_logits_batch_into(h, 1, logits));
    // Here the logits cover the whole vocabulary and the list only restricts which ones compete.
    // Reading ids[0] and logits[id] is in range because prepare_candidates drops ids past the
    // vocabulary and never returns an empty list.
    if (c) {
        std::uint32_t best = c->ids[0];
        for (const std::uint32_t id : c->ids)
            if (logits[id] > logits[best]) best = id;
        return best;
    }
    std::size_t best = 0;
    for (std::size_t v = 1; v < logits.size(); ++v)
        if (logits[v] > logits[best]) best = v;
    return static_cast<std::uint32_t>(best);
}

std::expected<std::uint32_t, std::string> Engine::project_argmax(
    std::span<const float> h, std::optional<std::span<const std::uint32_t>> candidates) const {
    const auto c = DROVASK_TRY(prepare_candidates(candidates));
    return argmax(h, c);
}

std::expected<std::vector<std::uint32_t>, std::string> Engine::greedy(std::span<const std::uint32_t> source) const {
    const std::vector<float> enc = DROVASK_TRY(encode(source));
    Window w = DROVASK_TRY(open_window(enc, source.size()));
    if (shortlist_) {
        const std::vector<std::uint32_t> ids = shortlist_->candidates(source, shared_vocab_);
        // Prepared once per window, as the candidates depend on the source ids and not on the
        // step.
        w.candidates = DROVASK_TRY(prepare_candidates(std::span<const std::uint32_t>(ids)));
    }
    std::vector<std::vector<float>> states(decoder_.size(), std::vector<float>(d_, 0.0f));
    const std::size_t limit = step_limit(source.size());
    const std::uint32_t eos = target_.eos_id();
    std::vector<std::uint32_t> out;
    // Only a placeholder for the first step: embed_into ignores the id at target position 0. From
    // the second step on, previous is the token chosen last.
    std::uint32_t previous = eos;
    for (std::size_t s = 0; s < limit; ++s) {
        const std::vector<float> h = DROVASK_TRY(step(previous, s, w, states));
        const std::uint32_t id = DROVASK_TRY(argmax(h, w.candidates));
        // The end id stops the loop before it is stored, so the output never contains it.
        if (id == eos) break;
        out.push_back(id);
        previous = id;
    }
    return out;
}

std::expected<std::string, std::string> Engine::translate_within_window(std::string_view text) const {
    const std::vector<std::uint32_t> ids = source_.encode(text);
    std::string result;
    std::size_t at = 0;
    // The body runs at least once, so text that yields no ids is still translated as a window
    // holding just the end id. 300 ids are taken as 127, 127 and 46.
    do {
        // Fewer than 128 ids go in one window; longer inputs in windows of 127.
        const std::size_t take = ids.size() - at <= kWindowIds ? ids.size() - at : kWindowIds;
        std::vector<std::uint32_t> window(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                          ids.begin() + static_cast<std::ptrdiff_t>(at + take));
        // Added after the cut, so each window ends with the end id and holds at most 128 ids.
        window.push_back(source_.eos_id());
        const std::vector<std::uint32_t> out = DROVASK_TRY(greedy(window));
        // Windows are translated independently, and their decoded texts are joined with nothing in
        // between.
        result += target_.decode(out);
        at += take;
    } while (at < ids.size());
    return result;
}

std::expected<std::string, std::string> Engine::translate_segmented(std::string_view text,
                                                                    const segment::Segmenter& segmenter) const {
    const std::vector<segment::Span> spans = segmenter.sentences(text);
    std::vector<std::string> translations;
    translations.reserve(spans.size());
    // Keeps one translation per span in the same order, as reassemble pairs them by position. An
    // error in one sentence ends the whole call, and the sentences already translated are
    // discarded.
    for (const auto& span : spans)
        translations.push_back(DROVASK_TRY(translate_within_window(text.substr(span.start, span.end - span.start))));
    return segment::reassemble(text, spans, translations);
}

std::expected<std::string, std::string> Engine::translate_long(std::string_view text) const {
    return translate_segmented(text, segment::UnicodeSegmenter());
}

} // namespace drovask::engine
