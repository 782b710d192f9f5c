#pragma once
// SentencePiece vocabulary: reads the model file, normalises text with the
// model's precompiled character map, cuts it into pieces by a best-score search
// and joins pieces back into text. Immutable once built; safe to share.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace drovask::spm {

enum class PieceType : std::uint8_t { Normal = 0, Unknown = 1, Control = 2, UserDefined = 3, Byte = 4, Unused = 5 };

// One piece of a segmentation: its id and the byte range of the normalised text it covers.
struct Token {
    std::uint32_t id = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Token&) const = default;
};

class Normalizer {
public:
    Normalizer() = default;
    // map: the precompiled character map (trie size, trie, replacement blob).
    Normalizer(std::string_view map, bool add_dummy_prefix, bool remove_extra_whitespaces, bool escape_whitespaces);

    std::string normalize(std::string_view text) const;
    // For a non-empty text: the replacement of its start and the input bytes it replaces.
    std::pair<std::string_view, std::size_t> normalize_prefix(std::string_view text) const;

    std::vector<std::uint32_t> trie;
    std::string blob;
    bool add_dummy_prefix = true;
    bool remove_extra_whitespaces = true;
    bool escape_whitespaces = true;
};

class SpmVocab {
public:
    // Lenient: malformed data gives fewer or emptier pieces, never an error.
    static SpmVocab from_bytes(std::span<const std::uint8_t> bytes);

    std::vector<std::uint32_t> encode(std::string_view text) const;
    std::vector<Token> viterbi_with_offsets(std::string_view normalized) const;
    std::string decode(std::span<const std::uint32_t> ids) const;

    std::uint32_t eos_id() const { return eos_; }
    std::uint32_t unk_id() const { return unk_; }
    std::size_t size() const { return pieces.size(); }

    std::vector<std::string> pieces;
    std::vector<PieceType> types;
    std::vector<float> scores;
    Normalizer normalizer;
    std::array<std::optional<std::uint32_t>, 256> byte_table{};
    std::size_t longest_piece = 1;
    float lowest_score = 0.0f;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> index_;
    std::uint32_t eos_ = 0;
    std::uint32_t unk_ = 1;
};

} // namespace drovask::spm
