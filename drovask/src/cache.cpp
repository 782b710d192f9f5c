/*
 * Decompresses Zstandard data into memory under a byte limit and, when a digest is supplied,
 * checks the result against it. verify_and_decompress runs zstd_decode first and hashes its output
 * with sha256_hex, so the digest describes the decompressed content, not the compressed bytes. The
 * limit covers concatenated frames together, and a failure comes back as a message with no partial
 * output.
 */
#include "drovask/cache.h"

#include <openssl/evp.h>
#include <zstd.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

namespace drovask::cache {

namespace {

struct DctxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Never reserve more than this up front: a declared size is only a claim.
constexpr std::size_t MAX_RESERVE = std::size_t(64) << 20;

std::string decode_error(std::string_view why) { return fmt::format("zstd decode: {}", why); }

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> zstd_decode(std::span<const std::uint8_t> bytes,
                                                                  std::size_t limit) {
    std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
    if (!dctx) return std::unexpected(fmt::format("zstd init: {}", "cannot allocate the decoder"));

    std::vector<std::uint8_t> out;
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    if (bytes.empty()) return std::unexpected(decode_error("empty input"));

    // The bound of the frame being decoded: its declared content size when it has one.
    std::size_t frame_start_out = 0;
    std::size_t frame_bound = limit;
    bool frame_open = false;
    std::size_t last = 1; // 0 once a frame is complete

    // Spent input alone does not end the loop: the decoder may still hold output that did not fit
    // in the last buffer, so an open frame keeps being flushed until ZSTD_decompressStream returns
    // 0.
    while (in.pos < in.size || (frame_open && last != 0)) {
        if (!frame_open) {
            unsigned long long declared = ZSTD_getFrameContentSize(bytes.data() + in.pos, bytes.size() - in.pos);
            if (declared == ZSTD_CONTENTSIZE_ERROR) return std::unexpected(decode_error("not a Zstandard frame"));
            frame_start_out = out.size();
            // Earlier frames use up the limit: with a limit of 100 and 70 bytes already written,
            // the next frame may add at most 30, and a declared size of 31 is refused before any
            // of it is decoded.
            frame_bound = limit - std::min(limit, out.size());
            if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
                if (declared > frame_bound) return std::unexpected(decode_error("content larger than allowed"));
                frame_bound = std::size_t(declared);
                if (out.capacity() < out.size() + frame_bound)
                    out.reserve(out.size() + std::min(frame_bound, MAX_RESERVE));
            }
            frame_open = true;
        }
        // Room for one more block, never past the frame's bound (+1 so going over is seen).
        std::size_t produced = out.size() - frame_start_out;
        // Once a frame bounded at 30 has produced 30 bytes, room is 1. A frame that keeps to its
        // bound leaves that byte unused; a byte written there makes 31 and trips the bound check
        // below.
        std::size_t room = std::min(ZSTD_DStreamOutSize(), frame_bound - produced + 1);
        std::size_t old = out.size();
        out.resize(old + room);
        ZSTD_outBuffer ob{out.data() + old, room, 0};
        last = ZSTD_decompressStream(dctx.get(), &ob, &in);
        // Drops the unused tail, so that out.size() counts only decoded bytes; the bound checks
        // rely on it.
        out.resize(old + ob.pos);
        if (ZSTD_isError(last)) return std::unexpected(decode_error(ZSTD_getErrorName(last)));
        if (out.size() - frame_start_out > frame_bound) return std::unexpected(decode_error("content larger than allowed"));
        if (last == 0) {
            frame_open = false;
            continue;
        }
        // Out of input with room left over: the decoder waits for bytes that never come.
        if (in.pos == in.size && ob.pos < room) return std::unexpected(decode_error("truncated input"));
    }
    if (frame_open) return std::unexpected(decode_error("truncated input"));
    return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        s.push_back(hex[digest[i] >> 4]);
        s.push_back(hex[digest[i] & 15]);
    }
    return s;
}

std::expected<std::vector<std::uint8_t>, std::string> verify_and_decompress(
    std::span<const std::uint8_t> bytes, const std::optional<std::string>& expected, std::size_t limit) {
    auto decoded = zstd_decode(bytes, limit);
    if (!decoded) return decoded;
    if (expected) {
        std::string got = sha256_hex(*decoded);
        // Compared as exact text, so expected has to be in lower-case hex, the form sha256_hex
        // writes.
        if (got != *expected)
            return std::unexpected(fmt::format("hash mismatch after decompress: got {}, expected {}", got, *expected));
    }
    return decoded;
}

} // namespace drovask::cache
