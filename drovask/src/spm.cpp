/*
 * Reads a SentencePiece model from its protocol-buffer bytes and converts between text and piece
 * ids. Loading numbers the pieces in file order and builds the lookup tables that encoding depends
 * on. Encoding normalizes the text, then finds the split into pieces with the highest total score,
 * falling back to byte pieces or the unknown id where no piece fits. Decoding joins the pieces and
 * turns the space marks back into spaces.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "drovask/spm.h"
#include "le.h"
#include "proto_reader.h"
#include "utf8.h"

namespace drovask::spm {

namespace {

constexpr std::string_view kMark = "\xE2\x96\x81";

// Numbers not listed, 1 among them, count as Normal, which is also the type of a piece that
// carries no type field.
PieceType piece_type(std::uint64_t number) {
    switch (number) {
    case 2: return PieceType::Unknown;
    case 3: return PieceType::Control;
    case 4: return PieceType::UserDefined;
    case 5: return PieceType::Unused;
    case 6: return PieceType::Byte;
    default: return PieceType::Normal;
    }
}

// The view shares the span's memory and is valid only as long as that buffer.
std::string_view as_text(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// "<0xHH>" (any number of hex digits, either case, an optional "+" before
// them) naming a value of at most 255.
std::optional<std::uint8_t> byte_piece_value(std::string_view text) {
    if (!text.starts_with("<0x") || !text.ends_with(">") || text.size() < 4) return std::nullopt;
    std::string_view digits = text.substr(3, text.size() - 4);
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned v = 0;
    for (const char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        v = v * 16 + d;
        // Checking after each digit keeps v at 255 or less, so the next step reaches at most 4095
        // and a long run of digits cannot overflow. "<0x0A>" gives 10.
        if (v > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(v);
}

// UTF-8 continuation bytes have the form 10xxxxxx, and any other byte starts a character. The end
// of the string counts as a boundary, which also stops the scan for the next character in
// viterbi_with_offsets.
bool is_boundary(std::string_view s, std::size_t p) {
    return p >= s.size() || (static_cast<unsigned char>(s[p]) & 0xC0) != 0x80;
}

} // namespace

SpmVocab SpmVocab::from_bytes(std::span<const std::uint8_t> bytes) {
    SpmVocab v;
    proto::Reader top(bytes);
    proto::Field f;
    while (top.next(f)) {
        if (f.number == 1 && f.wire == 2) {
            std::string text;
            float score = 0.0f;
            PieceType type = PieceType::Normal;
            proto::Reader piece(f.bytes);
            proto::Field pf;
            while (piece.next(pf)) {
                // A repeated field replaces the earlier value, and fields with an unexpected wire
                // type are ignored.
                if (pf.number == 1 && pf.wire == 2) text = utf8::lossy(as_text(pf.bytes));
                else if (pf.number == 2 && pf.wire == 5) score = pf.bytes.size() == 4 ? le::f32(pf.bytes.data()) : 0.0f;
                else if (pf.number == 3 && pf.wire == 0) type = piece_type(pf.varint);
            }
            // The three vectors grow together even when fields are absent, so one id indexes them
            // all.
            v.pieces.push_back(std::move(text));
            v.scores.push_back(score);
            v.types.push_back(type);
        } else if (f.number == 3 && f.wire == 2) {
            std::string_view map;
            // Fields 3, 4 and 5 map to flags 0, 1 and 2, and one that is absent stays true.
            bool flags[3] = {true, true, true};
            proto::Reader norm(f.bytes);
            proto::Field sf;
            while (norm.next(sf)) {
                if (sf.number == 2 && sf.wire == 2) map = as_text(sf.bytes);
                else if (sf.number >= 3 && sf.number <= 5 && sf.wire == 0) flags[sf.number - 3] = sf.varint != 0;
            }
            v.normalizer = Normalizer(map, flags[0], flags[1], flags[2]);
        }
    }

    v.lowest_score = std::numeric_limits<float>::max();
    for (std::size_t id = 0; id < v.pieces.size(); ++id) {
        const auto i = static_cast<std::uint32_t>(id);
        const std::string& text = v.pieces[id];
        // When two pieces have the same text, the later id wins for encoding, while the earlier
        // one can still be decoded.
        v.index_.insert_or_assign(text, i);
        if (v.types[id] == PieceType::Byte)
            if (const auto b = byte_piece_value(text)) v.byte_table[*b] = i;
        // Measured in bytes, as encoding uses it to limit how far ahead it looks.
        v.longest_piece = std::max(v.longest_piece, text.size());
        if (!std::isnan(v.scores[id])) v.lowest_score = std::min(v.lowest_score, v.scores[id]);
    }
    if (const auto it = v.index_.find(std::string_view("</s>")); it != v.index_.end()) v.eos_ = it->second;
    if (const auto it = v.index_.find(std::string_view("<unk>")); it != v.index_.end()) v.unk_ = it->second;
    return v;
}

std::vector<std::uint32_t> SpmVocab::encode(std::string_view text) const {
    std::vector<std::uint32_t> ids;
    for (const Token& t : viterbi_with_offsets(normalizer.normalize(text))) ids.push_back(t.id);
    return ids;
}

// Dynamic programming over byte positions: best[e] is the highest score of any split of the first
// e bytes, and back[e] holds the last piece of that split. Positions are handled from left to
// right, so best[p] is final before anything is built on it. Offsets in the tokens refer to s, the
// normalized text when called from encode.
std::vector<Token> SpmVocab::viterbi_with_offsets(std::string_view s) const {
    const std::size_t n = s.size();
    if (n == 0) return {};
    constexpr float kNone = -std::numeric_limits<float>::infinity();
    struct Back {
        std::size_t start;
        std::uint32_t id;
        bool set = false;
    };
    std::vector<float> best(n + 1, kNone);
    std::vector<Back> back(n + 1);
    best[0] = 0.0f;
    // Ten below the lowest piece score, so an unknown character costs more than any single piece:
    // a lowest score of -12 gives -22.
    const float unknown_score = lowest_score - 10.0f;

    for (std::size_t p = 0; p < n; ++p) {
        if (!is_boundary(s, p) || best[p] == kNone) continue;
        const std::size_t last = std::min(p + longest_piece, n);
        for (std::size_t e = p + 1; e <= last; ++e) {
            if (!is_boundary(s, e)) continue;
            const auto it = index_.find(s.substr(p, e - p));
            if (it == index_.end()) continue;
            const PieceType type = types[it->second];
            // Control, Unknown, Unused and Byte pieces cannot be matched by their spelling, so a
            // literal "<0x0A>" in the text does not select the byte piece.
            if (type != PieceType::Normal && type != PieceType::UserDefined) continue;
            const float score = best[p] + scores[it->second];
            // The strict comparison keeps the first split found on a tie, the one whose last piece
            // starts earliest.
            if (score > best[e]) {
                best[e] = score;
                back[e] = {p, it->second, true};
            }
        }
        // One whole character may also be taken as unknown, which gives a way onward when no piece
        // matches at p.
        std::size_t e = p + 1;
        while (!is_boundary(s, e)) ++e;
        const float score = best[p] + unknown_score;
        if (score > best[e]) {
            best[e] = score;
            back[e] = {p, unk_, true};
        }
    }

    std::vector<Token> reversed;
    for (std::size_t e = n; back[e].set;) {
        const auto [p, id, set] = back[e];
        if (id != unk_) {
            reversed.push_back({id, p, e});
        } else {
            const std::size_t before = reversed.size();
            // Bytes are visited last to first because the whole list is reversed on return. Each
            // byte token carries the offsets of the full character, so a three-byte character may
            // give three tokens with the same span. The unknown id is used only if none of the
            // bytes has a piece.
            for (std::size_t i = e; i-- > p;)
                if (const auto b = byte_table[static_cast<unsigned char>(s[i])]) reversed.push_back({*b, p, e});
            if (reversed.size() == before) reversed.push_back({unk_, p, e});
        }
        if (p == 0) break;
        e = p;
    }
    return {reversed.rbegin(), reversed.rend()};
}

std::string SpmVocab::decode(std::span<const std::uint32_t> ids) const {
    std::string joined;
    for (const std::uint32_t id : ids) {
        // Ids outside the vocabulary are skipped, as are unknown and control pieces, so they leave
        // no trace in the text.
        if (id >= pieces.size() || types[id] == PieceType::Unknown || types[id] == PieceType::Control) continue;
        joined += pieces[id];
    }
    std::string out;
    out.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        // The mark is replaced after joining, so it is found even if its bytes come from separate
        // pieces.
        if (std::string_view(joined).substr(i).starts_with(kMark)) {
            out.push_back(' ');
            i += kMark.size();
        } else {
            out.push_back(joined[i++]);
        }
    }
    // A mark at the front would otherwise leave the text starting with a space.
    return std::string(utf8::trim_start(out));
}

} // namespace drovask::spm
