#pragma once
// Hyper-parameters read from a model's "special:model.yml" text.

#include <cstdint>
#include <string_view>

namespace drovask::weights {

struct Config {
    std::uint64_t dim_emb = 384;
    std::uint64_t transformer_heads = 8;
    std::uint64_t enc_depth = 6;
    std::uint64_t dec_depth = 4;
    std::uint64_t transformer_dim_ffn = 1536;
    std::uint64_t dim_vocabs = 0; // 0: not given

    static Config parse(std::string_view text);
};

} // namespace drovask::weights
