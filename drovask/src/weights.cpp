/*
 * Turns a loaded model into weights ready for matrix products, in either float or 8-bit form.
 * create() reads the config, works out the embedding sizes, collects the norms and float matrices,
 * and then fixes the mode for the whole object. After that, linear() resolves a named weight and
 * bias on first use and caches the result, and affine() runs it on a batch. The embedding methods
 * read rows from the model items themselves, so those items must keep their bytes. Failures travel
 * as strings in std::expected.
 */
#include "drovask/weights.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "drovask/ops.h"
#include "le.h"
#include "try.h"
#include "utf8.h"

namespace drovask::weights {

using model::DType;
using model::Model;
using model::ModelItem;
using trace::TraceError;

// Each Linear has its own heap allocation, so the pointers that linear() hands out survive growth
// of the map. Entries are not evicted, and the mutex guards the map along with the building of new
// entries.
struct Weights::Cache {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<Linear>> linears;
};

namespace {

std::unexpected<std::string> fail(const TraceError& e) { return std::unexpected(e.message()); }
std::unexpected<std::string> fail(std::string_view context, const TraceError& e) {
    return std::unexpected(fmt::format("{}: {}", context, e.message()));
}

bool is_int8(DType t) { return t == DType::Int8 || t == DType::Intgemm8; }

// An 8-bit tensor: its signed bytes and the multiplier stored after them.
struct Int8Tensor {
    // A view into the item's bytes, not a copy, so it is valid only while the item keeps its data.
    std::span<const std::int8_t> values;
    float qmult = 1.0f;
};

// `mismatch` and `short_data` name the failure when the item is not 8-bit or
// lacks its multiplier (empty: the bare trace message).
std::expected<Int8Tensor, std::string> read_int8(const ModelItem& item, std::string_view mismatch,
                                                 std::string_view short_data) {
    const auto ctx = [](std::string_view c, const TraceError& e) { return c.empty() ? fail(e) : fail(c, e); };
    if (!is_int8(item.dtype())) return ctx(mismatch, TraceError::dtype_mismatch("int8", item.dtype()));
    const auto count = item.element_count();
    if (!count) return ctx(mismatch, count.error());
    const auto bytes = item.data();
    // The size is compared first so that the subtraction cannot wrap. Six elements need at least
    // 10 bytes: six values and a four-byte multiplier. Bytes beyond that are ignored.
    if (*count > bytes.size() || bytes.size() - *count < 4) return ctx(short_data, TraceError::truncated());
    return Int8Tensor{std::span(reinterpret_cast<const std::int8_t*>(bytes.data()), *count),
                      le::f32(bytes.data() + *count)};
}

// A tensor that is absent, of another type or unreadable gives the same nullopt, so callers cannot
// tell these cases apart.
std::optional<std::vector<float>> float_values(const Model& model, std::string_view name) {
    const ModelItem* item = model.find(name);
    if (!item || item->dtype() != DType::Float32) return std::nullopt;
    auto v = item->to_f32();
    if (!v) return std::nullopt;
    return std::move(*v);
}

std::expected<std::vector<float>, std::string> output_bias(const Model& model, std::size_t vocab) {
    auto b = float_values(model, "decoder_ff_logit_out_b");
    // The bias is optional and zeros stand in for it, but one of the wrong length is an error.
    if (!b) return std::vector<float>(vocab, 0.0f);
    if (b->size() != vocab)
        return std::unexpected(
            fmt::format("output bias decoder_ff_logit_out_b holds {} values, expected {}", b->size(), vocab));
    return std::move(*b);
}

} // namespace

std::expected<std::vector<float>, std::string> load_embedding(const Model& items, std::string_view name) {
    const ModelItem* item = items.find(name);
    if (!item) return std::unexpected(fmt::format("model has no {}", name));
    if (is_int8(item->dtype())) {
        const Int8Tensor t = DROVASK_TRY(read_int8(*item, "", ""));
        // Stored bytes are the real values times the multiplier, so dividing restores them: byte
        // 32 with multiplier 64 gives 0.5.
        const float inv = 1.0f / t.qmult;
        std::vector<float> out(t.values.size());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(t.values[i]) * inv;
        return out;
    }
    if (item->dtype() == DType::Float32) {
        auto v = item->to_f32();
        if (!v) return fail(v.error());
        return std::move(*v);
    }
    return fail(TraceError::dtype_mismatch("int8", item->dtype()));
}

// Finds the factor that quantizes the input of the output projection. A plain float entry wins;
// otherwise the factor is itself stored as an 8-bit tensor, and its first value is divided by that
// tensor's multiplier, so 127 with multiplier 12.7 gives 10.
std::expected<float, std::string> read_output_qa(const Model& model) {
    if (auto v = float_values(model, "none_QuantMultA"); v && !v->empty()) return (*v)[0];
    const ModelItem* item = model.find("decoder_Wemb_QuantMultA");
    if (!item) return std::unexpected("model has no output-projection QuantMultA");
    const Int8Tensor t = DROVASK_TRY(read_int8(*item, "intgemm8 alpha scalar", "intgemm8 alpha quant mult"));
    if (t.values.empty()) return fail("intgemm8 alpha scalar", TraceError::truncated());
    return static_cast<float>(t.values[0]) / t.qmult;
}

// A mutex cannot be moved, so the cache sits on the heap, which keeps Weights movable.
Weights::Weights(Model m) : items(std::move(m)), cache_(std::make_unique<Cache>()) {}
Weights::Weights(Weights&&) noexcept = default;
Weights& Weights::operator=(Weights&&) noexcept = default;
Weights::~Weights() = default;

std::expected<Weights, std::string> Weights::load_mmapped(const std::filesystem::path& path) {
    auto model = Model::load_mmapped(path);
    if (!model) return fail(model.error());
    return create(std::move(*model));
}

// The order of steps matters: the embedding sizes come first because the output bias is checked
// against vocab, and the mode is known only once the float matrices have been gathered.
std::expected<Weights, std::string> Weights::create(Model model) {
    Weights w(std::move(model));
    Model& items = w.items;

    if (const ModelItem* yml = items.find("special:model.yml")) {
        const auto bytes = yml->data();
        // Ill-formed bytes in the embedded config are replaced, so the parser receives valid
        // UTF-8.
        w.config = Config::parse(utf8::lossy({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
    }

    // A single Wemb serves both source and target; without it each side has its own table.
    const bool shared = items.find("Wemb") != nullptr;
    w.tgt_name = shared ? "Wemb" : "decoder_Wemb";
    const std::string src_name = shared ? "Wemb" : "encoder_Wemb";

    const ModelItem* tgt = items.find(w.tgt_name);
    if (!tgt) return std::unexpected(fmt::format("model has no {}", w.tgt_name));
    if (tgt->shape().empty()) return std::unexpected("embedding has no shape");
    const std::int32_t last = tgt->shape().back();
    // The width is a divisor just below, so zero must be refused as well as negative values.
    if (last <= 0) return std::unexpected(fmt::format("embedding {} has width {}", w.tgt_name, last));
    const auto count = tgt->element_count();
    if (!count) return fail(count.error());
    w.emb_dim = static_cast<std::size_t>(last);
    // The element count over the width gives the rows: 8192000 / 256 = 32000.
    w.vocab = *count / w.emb_dim;
    if (w.config.dim_vocabs == 0) w.config.dim_vocabs = w.vocab;

    for (const ModelItem& item : items.items()) {
        const std::string& name = item.name();
        const bool scale = name.size() >= 9 && name.ends_with("_ln_scale");
        const bool bias = !scale && name.size() >= 8 && name.ends_with("_ln_bias");
        if (!scale && !bias) continue;
        auto values = item.to_f32();
        if (!values) continue; // not float32 (or unreadable): not a norm parameter
        // Cutting off the suffix, nine characters for the scale and eight for the bias, gives both
        // halves of a norm the same key. A norm may end up with only one half filled.
        Norm& norm = w.norms[name.substr(0, name.size() - (scale ? 9 : 8))];
        if (scale) norm.scale = std::move(*values);
        else norm.bias = std::move(*values);
    }

    for (ModelItem& item : items.items()) {
        const auto& shape = item.shape();
        // Requiring two dimensions of at least 2 leaves out vectors stored as 1 × n, such as
        // biases, which are looked up by name in the items later.
        if (item.dtype() != DType::Float32 || shape.size() != 2 || shape[0] < 2 || shape[1] < 2) continue;
        // The embeddings stay in the items, because load_embedding() and target_item() read them
        // from there.
        if (item.name() == w.tgt_name || item.name() == src_name || item.name().starts_with("special:")) continue;
        auto values = item.to_f32();
        if (!values) return fail(values.error());
        w.floats.insert_or_assign(item.name(), FloatWeight{std::move(*values), static_cast<std::size_t>(shape[0]),
                                                           static_cast<std::size_t>(shape[1])});
        // The values now live in floats, so this must come after the copy and after the norm pass,
        // which reads the same items.
        item.release_data();
    }
    // One float matrix is enough to switch the whole object, and resolve() then looks for weights
    // only in floats.
    w.float_mode = !w.floats.empty();

    if (w.float_mode) {
        EmbedF32 e;
        e.wemb = DROVASK_TRY(load_embedding(items, w.tgt_name));
        if (src_name != w.tgt_name) e.src = DROVASK_TRY(load_embedding(items, src_name));
        e.bias = DROVASK_TRY(output_bias(items, w.vocab));
        w.embed = std::move(e);
    } else {
        // The lookup cannot be null here, since the target embedding was found above.
        const Int8Tensor t = DROVASK_TRY(read_int8(*items.find(w.tgt_name), "", ""));
        const ModelItem* src = items.find(src_name);
        if (!src) return std::unexpected(fmt::format("model has no {}", src_name));
        const Int8Tensor s = DROVASK_TRY(read_int8(*src, "", ""));
        EmbedInt8 e;
        e.src_name = src_name;
        e.src_scale = 1.0f / s.qmult;
        e.output_qa = DROVASK_TRY(read_output_qa(items));
        const std::vector<float> raw = DROVASK_TRY(output_bias(items, w.vocab));
        // Integer products carry both factors, so this scales them back: an input factor of 10 and
        // a multiplier of 50 give 1/500 = 0.002. The bias is prepared with the same number that
        // full_logits_batch_into() later passes on.
        e.output_unquant = 1.0f / (e.output_qa * t.qmult);
        e.prepared_bias = DROVASK_TRY(ops::prepare_bias(t.values, w.vocab, w.emb_dim, raw, e.output_unquant));
        e.tgt_scale = 1.0f / t.qmult;
        e.tgt_qmult = t.qmult;
        w.embed = std::move(e);
    }
    return w;
}

// Builds a Linear that takes k inputs to n outputs. In 8-bit mode B is a view into the model item,
// so the result must not outlive the item's data.
std::expected<Linear, std::string> Weights::resolve(std::string_view name,
                                                    std::optional<std::string_view> bias_name) const {
    Linear lin;
    if (float_mode) {
        const auto it = floats.find(std::string(name));
        if (it == floats.end()) return std::unexpected(fmt::format("missing float weight {}", name));
        lin.k = it->second.rows;
        lin.n = it->second.cols;
        lin.w = it->second.data;
    } else {
        const ModelItem* item = items.find(name);
        if (!item) return std::unexpected(fmt::format("missing weight {}", name));
        const auto& shape = item->shape();
        // Negative dimensions are refused before the casts, which would turn them into huge sizes.
        if (shape.size() < 2 || shape[0] < 0 || shape[1] < 0)
            return std::unexpected(fmt::format("weight {} is not a matrix", name));
        lin.k = static_cast<std::size_t>(shape[0]);
        lin.n = static_cast<std::size_t>(shape[1]);
        const Int8Tensor t = DROVASK_TRY(read_int8(*item, "int8 weight", "weight quant mult"));
        // This also rejects tensors with further dimensions: 2 × 3 × 4 holds 24 values, not 6.
        // Trailing dimensions of 1 pass.
        if (t.values.size() != lin.k * lin.n)
            return std::unexpected(fmt::format("weight {} holds {} values, not {} × {}", name, t.values.size(),
                                               lin.k, lin.n));
        const std::string qa_name = fmt::format("{}_QuantMultA", name);
        const auto qa = float_values(items, qa_name);
        if (!qa || qa->empty()) return std::unexpected(fmt::format("missing {}", qa_name));
        lin.int8 = true;
        lin.B = t.values;
        lin.qa = (*qa)[0];
        // Undoes both quantizations at once: multiplier 64 and input factor 8 give 1/512.
        lin.u = 1.0f / (t.qmult * lin.qa);
    }
    std::vector<float> bias(lin.n, 0.0f);
    if (bias_name) {
        auto b = float_values(items, *bias_name);
        if (!b) return std::unexpected(fmt::format("missing bias {}", *bias_name));
        if (b->size() != lin.n)
            return std::unexpected(fmt::format("bias {} holds {} values, expected {}", *bias_name, b->size(), lin.n));
        bias = std::move(*b);
    }
    // The 8-bit path prepares the bias even when it is all zeros, as the result depends on B too.
    if (lin.int8) lin.bias = DROVASK_TRY(ops::prepare_bias(lin.B, lin.n, lin.k, bias, lin.u));
    else lin.bias = std::move(bias);
    return lin;
}

std::expected<const Linear*, std::string> Weights::linear(std::string_view name,
                                                          std::optional<std::string_view> bias_name) const {
    // NUL cannot occur in either name's role here, so it separates them in the key.
    std::string key(name);
    if (bias_name) {
        key += '\0';
        key += *bias_name;
    }
    // Held while the weight is resolved, so two threads asking for the same key cannot both build
    // it; requests for other keys wait meanwhile.
    std::lock_guard lock(cache_->mutex);
    if (const auto it = cache_->linears.find(key); it != cache_->linears.end()) return it->second.get();
    auto lin = DROVASK_TRY(resolve(name, bias_name));
    // The slot is created only after resolve() has succeeded. Made earlier, a failure would leave
    // a null entry that the next call would return as a hit.
    auto& slot = cache_->linears[key];
    slot = std::make_unique<Linear>(std::move(lin));
    return slot.get();
}

std::expected<std::vector<float>, std::string> Weights::affine(const Linear& lin, std::span<const float> x,
                                                               std::size_t m) const {
    if (lin.int8) {
        // The input must be quantized with the same factor that went into lin.u, or the results
        // come out wrongly scaled.
        const auto A = ops::prepare_a(x, lin.qa);
        return ops::intgemm_affine(A, m, lin.k, lin.B, lin.n, lin.bias, lin.u);
    }
    std::vector<float> out;
    DROVASK_TRY_VOID(ops::affine_f32_into(x, m, lin.k, lin.w, lin.n, lin.bias, out));
    return out;
}

// Each call builds a key and takes the cache lock; a caller that keeps the pointer from linear()
// can use the other overload and skip both.
std::expected<std::vector<float>, std::string> Weights::affine(std::string_view name, std::span<const float> x,
                                                               std::size_t m,
                                                               std::optional<std::string_view> bias_name) const {
    const Linear* lin = DROVASK_TRY(linear(name, bias_name));
    return affine(*lin, x, m);
}

std::expected<float, std::string> Weights::dequant_row_into(std::string_view item_name, std::size_t row,
                                                            std::span<float> out, float scale) const {
    const ModelItem* item = items.find(item_name);
    if (!item) return std::unexpected("embedding param");
    const auto values = item->int8_transposed();
    if (!values) return fail("int8 embedding", values.error());
    // The zero test comes first to protect the division. Rounding down means an incomplete last
    // row cannot be addressed. Rows are emb_dim wide for whichever item is named, so row 2 at
    // width 512 starts at byte 1024.
    if (emb_dim == 0 || row >= values->size() / emb_dim)
        return std::unexpected(fmt::format("embedding row {} is beyond the end of {}", row, item_name));
    const std::int8_t* src = values->data() + row * emb_dim;
    // A shorter output gets the front of the row; in a longer one the tail is left untouched.
    const std::size_t n = std::min(out.size(), emb_dim);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(src[i]) * scale;
    return scale;
}

const ModelItem* Weights::target_item() const { return items.find(tgt_name); }

std::optional<float> Weights::output_wemb_qmult() const {
    if (const auto* e = std::get_if<EmbedInt8>(&embed)) return e->tgt_qmult;
    // A model in float mode can still hold an 8-bit target embedding, so the item itself is asked;
    // a float embedding gives nullopt.
    const ModelItem* item = target_item();
    if (!item) return std::nullopt;
    const auto t = read_int8(*item, "", "");
    if (!t) return std::nullopt;
    return t->qmult;
}

// False means the target embedding is missing or not 8-bit and nothing was written, while an error
// means that the row could not be read or does not fit.
std::expected<bool, std::string> Weights::output_wemb_int8_row(std::size_t row,
                                                               std::span<std::int8_t> destination) const {
    const ModelItem* item = target_item();
    if (!item || !is_int8(item->dtype())) return false;
    const auto values = item->int8_transposed();
    if (!values) return fail("int8 embedding", values.error());
    // The copy below writes exactly emb_dim bytes, so the destination must match that size.
    if (destination.size() != emb_dim)
        return std::unexpected(fmt::format("embedding row needs {} bytes, got {}", emb_dim, destination.size()));
    if (emb_dim == 0 || row >= values->size() / emb_dim)
        return std::unexpected(fmt::format("embedding row {} is beyond the end of {}", row, tgt_name));
    std::memcpy(destination.data(), values->data() + row * emb_dim, emb_dim);
    return true;
}

std::expected<void, std::string> Weights::full_logits_batch_into(std::span<const float> h, std::size_t m,
                                                                 std::vector<float>& out) const {
    if (const auto* e = std::get_if<EmbedF32>(&embed))
        return ops::project_f32_into(h, m, emb_dim, e->wemb, vocab, e->bias, out);
    const auto& e = std::get<EmbedInt8>(embed);
    const ModelItem* item = target_item();
    if (!item) return std::unexpected("target embedding");
    const auto values = item->int8_transposed();
    if (!values) return fail("int8 embedding", values.error());
    // vocab × emb_dim may be less than the element count when it is not a whole number of rows.
    const auto B = values->first(vocab * emb_dim);
    const auto A = ops::prepare_a(h, e.output_qa);
    // On failure the macro returns before the assignment, so out keeps its earlier contents.
    out = DROVASK_TRY(ops::intgemm_affine(A, m, emb_dim, B, vocab, e.prepared_bias, e.output_unquant));
    return {};
}

} // namespace drovask::weights
