/*
 * Hashes bytes with OpenSSL and converts to and from standard Base64. Encoding relies on OpenSSL's
 * block encoder, while decoding is done by hand, group by group, so that it can refuse every
 * spelling except the one the encoder would produce.
 */
#include "lib/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

namespace kavrel {

namespace {

constexpr std::string_view B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(char c) {
    auto pos = B64.find(c);
    return pos == std::string_view::npos ? -1 : int(pos);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A failed digest gives an empty string, so callers can tell it from a real hash by its
    // length.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out(len * 2, '0');
    for (unsigned i = 0; i < len; ++i) {
        out[2 * i] = HEX[digest[i] >> 4];
        out[2 * i + 1] = HEX[digest[i] & 15];
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    // The extra byte is for the NUL that EVP_EncodeBlock writes after its output; the next piece
    // overwrites it and the final resize drops it.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    // EVP_EncodeBlock takes an int length: encode in pieces that are whole groups of three.
    constexpr std::size_t PIECE = 3 << 20;
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
        std::size_t n = std::min(PIECE, bytes.size() - at);
        written += std::size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                               reinterpret_cast<const unsigned char*>(bytes.data() + at), int(n)));
    }
    out.resize(written);
    return out;
}


std::optional<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        // Padding counts only at the end of the last group; an "=" elsewhere reaches b64_value and
        // is refused.
        if (last) pad = (text[i + 3] == '=') + (text[i + 3] == '=' && text[i + 2] == '=');
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            int d = 0;
            if (k < 4 - pad) {
                d = b64_value(text[i + k]);
                if (d < 0) return std::nullopt;
            }
            v = v << 6 | std::uint32_t(d);
        }
        // Canonical form: the bits that padding leaves over must be zero.
        if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;
        // For "QQ==" v is 0x410000, giving the single byte 0x41; "QR==" gives 0x411000 and was
        // refused above.
        out += char(v >> 16);
        if (pad < 2) out += char((v >> 8) & 0xFF);
        if (pad < 1) out += char(v & 0xFF);
    }
    return out;
}

}  // namespace kavrel
