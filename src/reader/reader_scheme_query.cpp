#include <charconv>

#include "reader/reader_scheme.h"

namespace kavrel::reader {

namespace {
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}
}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = std::uint8_t(bytes[i]) << 16 | std::uint8_t(bytes[i + 1]) << 8 | std::uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += ALPHABET[(v >> shift) & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t v = std::uint8_t(bytes[i]) << 16 | std::uint8_t(bytes[i + 1]) << 8;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = sextet(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
        acc &= (1u << bits) - 1;
    }
    if (acc != 0) return std::nullopt;  // the last character carries bits beyond the bytes
    return out;
}

std::uint64_t parse_query_index(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return 0;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size()) return 0;
    return n;
}

ReaderQuery parse_reader_query(std::string_view uri) {
    ReaderQuery q;
    auto mark = uri.find('?');
    if (mark == std::string_view::npos) return q;
    std::string_view query = uri.substr(mark + 1);
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    while (true) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (auto eq = piece.find('='); eq != std::string_view::npos) {
            std::string_view key = piece.substr(0, eq), value = piece.substr(eq + 1);
            if (key == "p") q.p = value;
            else if (key == "c") q.c = parse_query_index(value);
            else if (key == "pg") q.pg = parse_query_index(value);
            else if (key == "tp") q.page_thumb = q.page_thumb || value == "1";
            else if (key == "t") q.chapter_thumb = value != "0";
            else if (key == "v") q.v = value;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return q;
}

}  // namespace kavrel::reader
