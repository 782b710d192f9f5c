#pragma once
// Test-side writers of the engine's input files: binary model files, lexical
// shortlists and SentencePiece vocabularies (as protocol-buffer bytes), plus a
// builder of complete random models of any shape.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovask::testing {

constexpr std::uint64_t kInt8 = 0x0101;
constexpr std::uint64_t kFloat32 = 0x0404;
constexpr std::uint64_t kIntgemm8 = 0x4101;

class ModelWriter {
public:
    ModelWriter& raw(std::string name_field, std::uint64_t type_code, std::vector<std::int32_t> shape,
                     std::vector<std::uint8_t> data);
    ModelWriter& f32(std::string name, std::vector<std::int32_t> shape, const std::vector<float>& values);
    // values in stored order, followed by the multiplier.
    ModelWriter& int8(std::string name, std::vector<std::int32_t> shape, const std::vector<std::int8_t>& values,
                      float qmult, std::uint64_t type_code = kIntgemm8);
    ModelWriter& config(std::string_view yaml);
    // Removes every item of that name (to build incomplete models).
    ModelWriter& drop(std::string_view name);

    std::vector<std::uint8_t> bytes(std::uint64_t padding = 0) const;
    void write(const std::filesystem::path& path, std::uint64_t padding = 0) const;

private:
    struct Item {
        std::string name_field;
        std::uint64_t type_code;
        std::vector<std::int32_t> shape;
        std::vector<std::uint8_t> data;
    };
    std::vector<Item> items_;
};

std::vector<std::uint8_t> shortlist_bytes(std::uint32_t always_count,
                                          const std::vector<std::vector<std::uint32_t>>& lists);

// SentencePiece model files.
struct Piece {
    std::string text;
    float score = 0.0f;
    int type = 1; // 1 normal, 2 unknown, 3 control, 4 user-defined, 5 unused, 6 byte
};

struct NormalizerSettings {
    std::string precompiled_map; // empty: none
    std::optional<bool> add_dummy_prefix;
    std::optional<bool> remove_extra_whitespaces;
    std::optional<bool> escape_whitespaces;
};

std::vector<std::uint8_t> spm_bytes(const std::vector<Piece>& pieces, const std::optional<NormalizerSettings>& norm);
// A precompiled character map with one entry: key → replacement.
std::string one_entry_charsmap(std::string_view key, std::string_view replacement);

// Complete random models of the engine's architecture.
struct SyntheticModel {
    std::size_t dim = 8, heads = 2, enc_depth = 1, dec_depth = 1, ffn = 16, vocab = 32;
    bool int8 = true;
    bool shared_embedding = true;
    std::uint64_t seed = 1;
    // Output bias (vocab values); empty: small random values.
    std::vector<float> output_bias;
    // Makes the last decoder norm output zeros, so the output bias alone picks the token.
    bool zero_last_norm = false;
    // Configuration text; empty: the one that describes the fields above.
    std::string config;
};

// The vocabulary that goes with synthetic models: "</s>" (0), "<unk>" (1), then
// "▁t2", "▁t3", … up to vocab − 1, so the text "t2 t3" encodes to ids 2, 3.
std::vector<std::uint8_t> synthetic_vocab(std::size_t vocab);

ModelWriter synthetic_model(const SyntheticModel& m);

// Small deterministic generator (the same numbers on every platform).
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next();
    float uniform(float lo, float hi);
    std::int8_t int8();

private:
    std::uint64_t s_;
};

} // namespace drovask::testing
