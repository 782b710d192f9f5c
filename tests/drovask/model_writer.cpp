/*
 * Builds, byte by byte, the input the tests feed to the engine: model files, shortlists,
 * vocabularies and a character map. ModelWriter collects named tensors in call order, and bytes
 * lays them out as a file. synthetic_model drives it through Builder, which fills the weights from
 * a seeded generator, so equal settings give equal files. Fixed-width numbers are written low byte
 * first.
 */
#include "model_writer.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace drovask::testing {

namespace {

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_f32(std::vector<std::uint8_t>& out, float f) { put_u32(out, std::bit_cast<std::uint32_t>(f)); }

// Seven bits per byte, lowest first, with the top bit set on each byte but the last. 300 becomes
// 0xAC 0x02, and 0 still takes one byte.
void put_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}
void put_key(std::string& out, unsigned field, unsigned wire) { put_varint(out, (field << 3) | wire); }
void put_bytes(std::string& out, unsigned field, std::string_view bytes) {
    put_key(out, field, 2);
    put_varint(out, bytes.size());
    out.append(bytes);
}

} // namespace

// Nothing is checked, so tests can store a shape that doesn't fit the data or an unknown type
// code. The name goes in as given: a trailing NUL is there only if the caller put it there.
ModelWriter& ModelWriter::raw(std::string name_field, std::uint64_t type_code, std::vector<std::int32_t> shape,
                              std::vector<std::uint8_t> data) {
    items_.push_back({std::move(name_field), type_code, std::move(shape), std::move(data)});
    return *this;
}

ModelWriter& ModelWriter::f32(std::string name, std::vector<std::int32_t> shape, const std::vector<float>& values) {
    std::vector<std::uint8_t> data;
    data.reserve(values.size() * 4);
    for (const float v : values) put_f32(data, v);
    return raw(std::move(name), kFloat32, std::move(shape), std::move(data));
}

ModelWriter& ModelWriter::int8(std::string name, std::vector<std::int32_t> shape,
                               const std::vector<std::int8_t>& values, float qmult, std::uint64_t type_code) {
    std::vector<std::uint8_t> data(values.size());
    if (!values.empty()) std::memcpy(data.data(), values.data(), values.size());
    // The multiplier follows the values as four extra bytes, so the data is longer than the shape
    // says: a 32 × 8 tensor has 260 bytes.
    put_f32(data, qmult);
    return raw(std::move(name), type_code, std::move(shape), std::move(data));
}

ModelWriter& ModelWriter::config(std::string_view yaml) {
    return raw("special:model.yml", kInt8, {static_cast<std::int32_t>(yaml.size())},
               std::vector<std::uint8_t>(yaml.begin(), yaml.end()));
}

ModelWriter& ModelWriter::drop(std::string_view name) {
    std::erase_if(items_, [&](const Item& it) { return it.name_field == name; });
    return *this;
}

// The file is laid out by kind, not by tensor: all 32-byte item headers, then all names, all
// shapes, the padding and all data. Each loop must walk items_ in the same order, since position
// is what ties a name, a shape and data to their header.
std::vector<std::uint8_t> ModelWriter::bytes(std::uint64_t padding) const {
    std::vector<std::uint8_t> out;
    put_u64(out, 1);
    put_u64(out, items_.size());
    for (const auto& it : items_) {
        put_u64(out, it.name_field.size());
        put_u64(out, it.type_code);
        put_u64(out, it.shape.size());
        put_u64(out, it.data.size());
    }
    for (const auto& it : items_) out.insert(out.end(), it.name_field.begin(), it.name_field.end());
    for (const auto& it : items_)
        for (const std::int32_t d : it.shape) put_u32(out, static_cast<std::uint32_t>(d));
    put_u64(out, padding);
    // The padding runs 0xA5, 0xA4, 0xA7 and so on, so a reader that starts the data too early gets
    // odd values rather than zeros.
    for (std::uint64_t i = 0; i < padding; ++i) out.push_back(static_cast<std::uint8_t>(0xA5 ^ i));
    for (const auto& it : items_) out.insert(out.end(), it.data.begin(), it.data.end());
    return out;
}

void ModelWriter::write(const std::filesystem::path& path, std::uint64_t padding) const {
    const auto b = bytes(padding);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// List i covers targets from offsets[i] up to offsets[i + 1], counted in ids, so there is one more
// offset than lists. {21, 22} twice gives the offsets 0, 2, 4; no lists give the single offset 0.
std::vector<std::uint8_t> shortlist_bytes(std::uint32_t always_count,
                                          const std::vector<std::vector<std::uint32_t>>& lists) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint64_t> offsets{0};
    std::vector<std::uint32_t> targets;
    for (const auto& l : lists) {
        targets.insert(targets.end(), l.begin(), l.end());
        offsets.push_back(targets.size());
    }
    put_u64(out, 0x5ca1ab1e);
    put_u64(out, 1);
    put_u64(out, always_count);
    put_u64(out, 0);
    put_u64(out, offsets.size());
    put_u64(out, targets.size());
    for (const auto o : offsets) put_u64(out, o);
    for (const auto t : targets) put_u32(out, t);
    return out;
}

std::vector<std::uint8_t> spm_bytes(const std::vector<Piece>& pieces, const std::optional<NormalizerSettings>& norm) {
    std::string out;
    for (const auto& p : pieces) {
        std::string msg;
        put_bytes(msg, 1, p.text);
        put_key(msg, 2, 5);
        const auto bits = std::bit_cast<std::uint32_t>(p.score);
        for (int i = 0; i < 4; ++i) msg.push_back(static_cast<char>(bits >> (8 * i)));
        put_key(msg, 3, 0);
        put_varint(msg, static_cast<std::uint64_t>(p.type));
        put_bytes(out, 1, msg);
    }
    if (norm) {
        std::string msg;
        put_bytes(msg, 1, "test");
        if (!norm->precompiled_map.empty()) put_bytes(msg, 2, norm->precompiled_map);
        // An unset flag is left out, while false is written as 0, so tests can tell a missing
        // field from one that is off.
        const auto flag = [&](unsigned field, std::optional<bool> v) {
            if (!v) return;
            put_key(msg, field, 0);
            put_varint(msg, *v ? 1 : 0);
        };
        flag(3, norm->add_dummy_prefix);
        flag(4, norm->remove_extra_whitespaces);
        flag(5, norm->escape_whitespaces);
        put_bytes(out, 3, msg);
    }
    return {out.begin(), out.end()};
}

// Returns the trie size in bytes (256 * 4 = 1024) as four bytes, then the units, then the
// replacement with a closing NUL. Throws if no free unit is left for a step of the key.
std::string one_entry_charsmap(std::string_view key, std::string_view replacement) {
    // A double-array trie of 256 units holding one key. Unit fields: offset in
    // bits 10 and up, has-leaf in bit 8, label in bits 0-7; the value unit carries
    // bit 31. All indices stay below 256, so every probe (index ^ byte) is inside.
    std::vector<std::uint32_t> units(256, 0);
    std::vector<bool> used(256, false);
    used[0] = true;
    // First base b with slot(b) free.
    const auto pick = [&](auto slot) {
        for (std::uint32_t b = 1; b < 256; ++b)
            if (!used[slot(b)]) return b;
        throw std::runtime_error("key too long for the test trie");
    };
    std::uint32_t from = 0; // unit whose offset leads to the next base
    // The extra round at i == key.size() adds the value unit. For the key "a" (97), base 1 leads
    // to unit 1 ^ 97 = 96, which is labelled 97; the extra round picks base 1 for the value, so
    // unit 96 gets the offset 96 ^ 1 = 97.
    for (std::size_t i = 0; i <= key.size(); ++i) {
        const bool last = i == key.size();
        const std::uint32_t c = last ? 0 : static_cast<unsigned char>(key[i]);
        const std::uint32_t base = last ? pick([](std::uint32_t b) { return b; })
                                        : pick([c](std::uint32_t b) { return b ^ c; });
        const std::uint32_t offset = from == 0 ? base : (from ^ base);
        // The mask keeps the label stored in this unit by the round before.
        units[from] = (offset << 10) | (last ? 1u << 8 : 0u) | (units[from] & 0xff);
        if (last) {
            units[base] = 1u << 31; // value 0: the replacement starts the blob
            used[base] = true;
        } else {
            from = base ^ c;
            units[from] = c;
            used[from] = true;
        }
    }
    std::string out;
    const std::uint32_t size = static_cast<std::uint32_t>(units.size() * 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(size >> (8 * i)));
    for (const auto u : units)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(u >> (8 * i)));
    out.append(replacement);
    out.push_back('\0');
    return out;
}

// The state moves on by a fixed step and a copy of it is mixed, all in integer arithmetic, so the
// sequence depends only on the seed.
std::uint64_t Rng::next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

float Rng::uniform(float lo, float hi) {
    const float unit = static_cast<float>(next() >> 40) / static_cast<float>(1ull << 24);
    return lo + (hi - lo) * unit;
}

// The remainder 0 to 254 shifts to -127 to 127; -128 never occurs.
std::int8_t Rng::int8() { return static_cast<std::int8_t>(static_cast<int>(next() % 255) - 127); }

namespace {

// Activations after layer normalisation stay within a few units.
constexpr float kActivationRange = 4.0f;

// Adds groups of tensors to w under names built from a layer prefix. All draws come from the one
// rng in call order, so adding, removing or moving a call changes the values of the tensors drawn
// after it. m is held by reference and must outlive the builder.
struct Builder {
    const SyntheticModel& m;
    ModelWriter w;
    Rng rng;

    explicit Builder(const SyntheticModel& shape) : m(shape), rng(shape.seed) {}

    static std::int32_t i32(std::size_t v) { return static_cast<std::int32_t>(v); }

    // Weight [k, n] with values in ±1/√k.
    void weight(const std::string& name, std::size_t k, std::size_t n) {
        const float a = 1.0f / std::sqrt(static_cast<float>(k));
        if (m.int8) {
            std::vector<std::int8_t> v(k * n);
            for (auto& b : v) b = rng.int8();
            // The multiplier maps a to 127. With k = 16, a is 0.25 and the multiplier 508, so a
            // stored 127 stands for 127 / 508 = 0.25.
            w.int8(name, {i32(k), i32(n)}, v, 127.0f / a);
            w.f32(name + "_QuantMultA", {1}, {127.0f / kActivationRange});
        } else {
            std::vector<float> v(k * n);
            for (auto& f : v) f = rng.uniform(-a, a);
            w.f32(name, {i32(k), i32(n)}, v);
        }
    }
    void bias(const std::string& name, std::size_t n) {
        std::vector<float> v(n);
        for (auto& f : v) f = rng.uniform(-0.1f, 0.1f);
        w.f32(name, {1, i32(n)}, v);
    }
    void norm(const std::string& prefix, bool zero = false) {
        std::vector<float> scale(m.dim), shift(m.dim);
        // A zero norm makes no draws. synthetic_model asks for one only in its very last call, so
        // the rest of the model stays the same.
        for (auto& f : scale) f = zero ? 0.0f : rng.uniform(0.8f, 1.2f);
        for (auto& f : shift) f = zero ? 0.0f : rng.uniform(-0.1f, 0.1f);
        w.f32(prefix + "_ln_scale", {1, i32(m.dim)}, scale);
        w.f32(prefix + "_ln_bias", {1, i32(m.dim)}, shift);
    }
    void embedding(const std::string& name) {
        if (m.int8) {
            std::vector<std::int8_t> v(m.vocab * m.dim);
            for (auto& b : v) b = rng.int8();
            w.int8(name, {i32(m.vocab), i32(m.dim)}, v, 127.0f);
        } else {
            std::vector<float> v(m.vocab * m.dim);
            for (auto& f : v) f = rng.uniform(-1.0f, 1.0f);
            w.f32(name, {i32(m.vocab), i32(m.dim)}, v);
        }
    }
    void attention(const std::string& block) {
        for (const char* p : {"q", "k", "v", "o"}) {
            weight(fmt::format("{}_W{}", block, p), m.dim, m.dim);
            bias(fmt::format("{}_b{}", block, p), m.dim);
        }
    }
    void ffn(const std::string& block) {
        weight(block + "_W1", m.dim, m.ffn);
        bias(block + "_b1", m.ffn);
        weight(block + "_W2", m.ffn, m.dim);
        bias(block + "_b2", m.dim);
    }
};

} // namespace

ModelWriter synthetic_model(const SyntheticModel& m) {
    Builder b(m);
    if (!m.config.empty()) b.w.config(m.config);
    else b.w.config(fmt::format("type: transformer\ndim-emb: {}\ntransformer-heads: {}\nenc-depth: {}\ndec-depth: {}\n"
                           "transformer-dim-ffn: {}\ndim-vocabs:\n  - {}\n  - {}\n",
                           m.dim, m.heads, m.enc_depth, m.dec_depth, m.ffn, m.vocab, m.vocab));
    if (m.shared_embedding) {
        b.embedding("Wemb");
    } else {
        b.embedding("encoder_Wemb");
        b.embedding("decoder_Wemb");
    }
    // A bias that is given is used as it is and needs vocab entries to fit the shape; an empty one
    // is drawn at random.
    std::vector<float> out_bias = m.output_bias;
    if (out_bias.empty())
        for (std::size_t i = 0; i < m.vocab; ++i) out_bias.push_back(b.rng.uniform(-0.5f, 0.5f));
    b.w.f32("decoder_ff_logit_out_b", {1, Builder::i32(m.vocab)}, out_bias);
    // Only int8 models get this multiplier; the engine test with a float model and an 8-bit
    // embedding relies on its absence.
    if (m.int8) b.w.f32("none_QuantMultA", {1}, {127.0f / kActivationRange});
    for (std::size_t l = 1; l <= m.enc_depth; ++l) {
        const std::string p = fmt::format("encoder_l{}", l);
        b.attention(p + "_self");
        b.norm(p + "_self_Wo");
        b.ffn(p + "_ffn");
        b.norm(p + "_ffn_ffn");
    }
    for (std::size_t l = 1; l <= m.dec_depth; ++l) {
        const std::string p = fmt::format("decoder_l{}", l);
        b.weight(p + "_rnn_W", m.dim, m.dim);
        b.weight(p + "_rnn_Wf", m.dim, m.dim);
        b.bias(p + "_rnn_bf", m.dim);
        b.norm(p + "_rnn_ffn");
        b.attention(p + "_context");
        b.norm(p + "_context_Wo");
        b.ffn(p + "_ffn");
        b.norm(p + "_ffn_ffn", m.zero_last_norm && l == m.dec_depth);
    }
    // b.w is a member, so a plain return would copy it.
    return std::move(b.w);
}

std::vector<std::uint8_t> synthetic_vocab(std::size_t vocab) {
    // These two pieces take ids 0 and 1, and the loop starts at 2, so piece tN has id N. That lets
    // tests read ids off the translated text.
    std::vector<Piece> pieces = {{"</s>", 0.0f, 3}, {"<unk>", 0.0f, 2}};
    for (std::size_t i = 2; i < vocab; ++i) pieces.push_back({fmt::format("\u2581t{}", i), -1.0f, 1});
    return spm_bytes(pieces, std::nullopt);
}

} // namespace drovask::testing
