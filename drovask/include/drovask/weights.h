#pragma once
// The parameters of a translation model, bound by name, in float or 8-bit mode.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "drovask/config.h"
#include "drovask/model.h"

namespace drovask::weights {

struct FloatWeight {
    std::vector<float> data; // rows × cols, input-major
    std::size_t rows = 0;    // inputs (k)
    std::size_t cols = 0;    // outputs (n)
};

struct EmbedF32 {
    std::vector<float> wemb;               // vocab × emb_dim
    std::vector<float> bias;               // vocab
    std::optional<std::vector<float>> src; // absent when source and target share one matrix
};

struct EmbedInt8 {
    std::vector<float> prepared_bias; // vocab
    std::string src_name;
    float src_scale = 1.0f;
    float tgt_scale = 1.0f;
    float output_qa = 1.0f;
    float output_unquant = 1.0f;
    float tgt_qmult = 1.0f; // the target embedding's stored multiplier
};

using Embed = std::variant<EmbedF32, EmbedInt8>;

struct Norm {
    std::vector<float> scale; // empty until a scale item is seen
    std::optional<std::vector<float>> bias;
};

// A weight matrix resolved for products: found, checked and prepared once.
struct Linear {
    std::size_t k = 0; // inputs
    std::size_t n = 0; // outputs
    bool int8 = false;
    // float mode
    std::span<const float> w;
    std::vector<float> bias; // float mode: the bias; 8-bit mode: the prepared bias
    // 8-bit mode
    std::span<const std::int8_t> B;
    float qa = 1.0f;
    float u = 1.0f;
};

class Weights {
public:
    static std::expected<Weights, std::string> load_mmapped(const std::filesystem::path& path);
    static std::expected<Weights, std::string> create(model::Model model);

    Weights(Weights&&) noexcept;
    Weights& operator=(Weights&&) noexcept;
    ~Weights();

    // x (m rows of k) · W + bias for the weight called name; zeros as bias without a bias name.
    std::expected<std::vector<float>, std::string> affine(std::string_view name, std::span<const float> x,
                                                          std::size_t m,
                                                          std::optional<std::string_view> bias_name) const;
    // The weight prepared once and kept for the life of these weights.
    std::expected<const Linear*, std::string> linear(std::string_view name,
                                                     std::optional<std::string_view> bias_name) const;
    std::expected<std::vector<float>, std::string> affine(const Linear& lin, std::span<const float> x,
                                                          std::size_t m) const;

    // Row `row` of an 8-bit embedding, byte × scale, into out; answers scale.
    std::expected<float, std::string> dequant_row_into(std::string_view item_name, std::size_t row,
                                                       std::span<float> out, float scale) const;
    std::optional<float> output_wemb_qmult() const;
    // Copies the emb_dim bytes of target-embedding row `row`; false when that item is missing or not 8-bit.
    std::expected<bool, std::string> output_wemb_int8_row(std::size_t row, std::span<std::int8_t> destination) const;
    // The output projection of m decoder states of emb_dim values each: m × vocab logits.
    std::expected<void, std::string> full_logits_batch_into(std::span<const float> h, std::size_t m,
                                                            std::vector<float>& out) const;

    model::Model items;
    Embed embed;
    std::unordered_map<std::string, Norm> norms;
    std::string tgt_name;
    std::unordered_map<std::string, FloatWeight> floats;
    Config config; // dim_vocabs already replaced by vocab when the file gives 0
    std::size_t vocab = 0;
    std::size_t emb_dim = 0;
    bool float_mode = false;

private:
    explicit Weights(model::Model m);
    struct Cache;
    std::expected<Linear, std::string> resolve(std::string_view name, std::optional<std::string_view> bias_name) const;
    const model::ModelItem* target_item() const;

    std::unique_ptr<Cache> cache_;
};

std::expected<std::vector<float>, std::string> load_embedding(const model::Model& items, std::string_view name);
std::expected<float, std::string> read_output_qa(const model::Model& model);

} // namespace drovask::weights
