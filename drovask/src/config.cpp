/*
 * Reads six model dimensions out of YAML text by scanning for "key: number" lines. Config::parse
 * calls lookup once per key and passes the field's default as the fallback, so a missing or
 * unreadable entry leaves the default in place and nothing is reported.
 */
#include "drovask/config.h"

#include <optional>

#include "utf8.h"

namespace drovask::weights {

namespace {

// An optional "+" then one or more digits, nothing else, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v))
            return std::nullopt;
    }
    return v;
}

// The value of the first line "key: number"; the YAML is otherwise not interpreted.
std::uint64_t lookup(std::string_view text, std::string_view key, std::uint64_t fallback) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = utf8::trim(line);
        if (line.starts_with(key)) {
            std::string_view rest = utf8::trim(line.substr(key.size()));
            // Keeps longer keys apart: for the key dim-emb, a line "dim-emb-x: 5" leaves "-x: 5",
            // which does not start with a colon.
            if (rest.starts_with(':')) {
                // A value that does not parse does not end the search, so a later line with the
                // same key can still supply it. A key whose values follow as a list on later lines
                // has an empty value here.
                if (auto v = parse_unsigned(utf8::trim(rest.substr(1)))) return *v;
            }
        }
        if (end == text.size()) break;
        pos = end + 1;
    }
    return fallback;
}

} // namespace

Config Config::parse(std::string_view text) {
    Config c;
    c.dim_emb = lookup(text, "dim-emb", c.dim_emb);
    c.transformer_heads = lookup(text, "transformer-heads", c.transformer_heads);
    c.enc_depth = lookup(text, "enc-depth", c.enc_depth);
    c.dec_depth = lookup(text, "dec-depth", c.dec_depth);
    c.transformer_dim_ffn = lookup(text, "transformer-dim-ffn", c.transformer_dim_ffn);
    c.dim_vocabs = lookup(text, "dim-vocabs", c.dim_vocabs);
    return c;
}

} // namespace drovask::weights
