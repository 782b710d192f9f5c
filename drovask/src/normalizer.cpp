/*
 * Rewrites text through a table of replacements and tidies its spaces. The constructor splits the
 * map into a double-array trie and a blob of NUL-terminated replacements. normalize_prefix turns
 * the start of the text into one replacement plus the number of bytes it uses, and normalize
 * repeats that until the input is used up. Each step takes at least one byte, so the loops end.
 */
#include <algorithm>
#include <optional>

#include "drovask/spm.h"
#include "le.h"
#include "utf8.h"

namespace drovask::spm {

namespace {

constexpr std::string_view kMark = "\xE2\x96\x81"; // ▁, the word-boundary mark
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Fields of a double-array unit.
std::uint32_t unit_offset(std::uint32_t u) { return (u >> 10) << ((u & (1u << 9)) >> 6); }
// Bit 31 stays in the label, so a unit that has it set matches no input byte.
std::uint32_t unit_label(std::uint32_t u) { return u & ((1u << 31) | 0xFFu); }
bool unit_has_leaf(std::uint32_t u) { return ((u >> 8) & 1u) != 0; }
std::uint32_t unit_value(std::uint32_t u) { return u & ((1u << 31) - 1); }

struct Match {
    std::uint32_t value;
    std::size_t length;
};

// Longest prefix of text held by the trie. Any probe outside the array means
// no match at all, even after a shorter match.
std::optional<Match> longest_match(const std::vector<std::uint32_t>& trie, std::string_view text) {
    if (trie.empty()) return std::nullopt;
    std::size_t node = unit_offset(trie[0]);
    std::optional<Match> best;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // XOR with the byte selects the child slot, and the unit there must carry that same byte
        // as its label.
        node ^= c;
        if (node >= trie.size()) return std::nullopt;
        const std::uint32_t u = trie[node];
        if (unit_label(u) != c) break;
        // The offset is shifted left by 8 when bit 9 is set, since (1 << 9) >> 6 is 8.
        node ^= unit_offset(u);
        if (unit_has_leaf(u)) {
            if (node >= trie.size()) return std::nullopt;
            best = Match{unit_value(trie[node]), i + 1};
        }
    }
    return best;
}

bool all_spaces(std::string_view s) { return !s.empty() && s.find_first_not_of(' ') == std::string_view::npos; }

} // namespace

Normalizer::Normalizer(std::string_view map, bool add_dummy, bool remove_extra, bool escape)
    : add_dummy_prefix(add_dummy), remove_extra_whitespaces(remove_extra), escape_whitespaces(escape) {
    if (map.size() < 5) return;
    const auto* p = reinterpret_cast<const std::uint8_t*>(map.data());
    const std::uint32_t trie_bytes = le::u32(p);
    const std::size_t room = map.size() - 4;
    // The stored length is capped by the bytes present and rounded down to whole 4-byte units. In
    // a 20-byte map with length 8, the trie gets 2 units and the blob the last 8 bytes.
    const std::size_t units = (trie_bytes < room ? trie_bytes : room) / 4;
    trie.resize(units);
    for (std::size_t i = 0; i < units; ++i) trie[i] = le::u32(p + 4 + 4 * i);
    if (trie_bytes < room) blob.assign(map.substr(4 + trie_bytes));
}

std::pair<std::string_view, std::size_t> Normalizer::normalize_prefix(std::string_view text) const {
    // A trie value past the blob is malformed; such an entry is treated as absent.
    if (const auto m = longest_match(trie, text); m && m->value <= blob.size()) {
        std::string_view rep = std::string_view(blob).substr(m->value);
        rep = rep.substr(0, rep.find('\0'));
        return {rep, m->length};
    }
    const std::size_t n = utf8::valid_sequence_length(text);
    if (n == 0) return {kReplacement, 1};
    return {text.substr(0, n), n};
}

std::string Normalizer::normalize(std::string_view text) const {
    std::size_t pos = 0;
    if (remove_extra_whitespaces) {
        while (pos < text.size()) {
            const auto [rep, n] = normalize_prefix(text.substr(pos));
            if (rep != " ") break;
            pos += n;
        }
    }
    if (pos >= text.size()) return {};

    std::string out;
    out.reserve(3 * text.size());
    if (add_dummy_prefix) out.append(escape_whitespaces ? kMark : std::string_view(" "));
    // Starting as if after a space also drops leading spaces inside the first replacement.
    bool prev_space = remove_extra_whitespaces;
    while (pos < text.size()) {
        const auto [replacement, n] = normalize_prefix(text.substr(pos));
        pos += n;
        std::string_view rep = replacement;
        if (prev_space && all_spaces(rep)) continue; // nothing emitted; still after a space
        // An empty rep gives npos here, which min turns into 0.
        if (prev_space) rep.remove_prefix(std::min(rep.find_first_not_of(' '), rep.size()));
        for (const char c : rep) {
            if (c == ' ' && escape_whitespaces) out.append(kMark);
            else out.push_back(c);
        }
        prev_space = !rep.empty() && rep.back() == ' ';
        if (!remove_extra_whitespaces) prev_space = false;
    }
    std::string_view result = out;
    if (remove_extra_whitespaces) {
        // Runs inside the text already shrank to one space above, so "a  b " with all three
        // options on and no table hits ends as "▁a▁b".
        const std::string_view tail = escape_whitespaces ? kMark : std::string_view(" ");
        while (result.ends_with(tail)) result.remove_suffix(tail.size());
    }
    return utf8::lossy(result);
}

} // namespace drovask::spm
