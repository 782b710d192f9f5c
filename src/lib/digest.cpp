#include "lib/digest.h"

#include <openssl/evp.h>

#include <algorithm>

namespace kavrel {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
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

}  // namespace kavrel
