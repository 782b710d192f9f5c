/*
 * Checks the Zstandard decoding and digest helpers against frames built here with zstd itself.
 * compress and pattern produce the input, and the tests feed it to zstd_decode whole, joined,
 * damaged or above a size limit. The last test chains decompression with a SHA-256 check and pins
 * which of the two steps reports an error.
 */
#include "drovask/cache.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace drovask {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One frame; `declare` false writes it the streaming way, without a content size.
Bytes compress(const Bytes& in, bool declare = true) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, declare ? 1 : 0);
    Bytes out(ZSTD_compressBound(in.size()));
    std::size_t n = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
    ZSTD_freeCCtx(c);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

Bytes pattern(std::size_t n) {
    Bytes b(n);
    // The output is the same on each run and repeats after 8192 bytes, since only the low 13 bits
    // of i * 7919 reach the byte. For i = 1 it is 7919 >> 5 = 247.
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t((i * 7919) >> 5);
    return b;
}

TEST(Cache, DecodesFramesWithAndWithoutContentSize) {
    const Bytes big = pattern(3 << 20); // several decoder blocks
    for (bool declare : {true, false}) {
        auto d = cache::zstd_decode(compress(big, declare));
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(*d, big);
    }
    // Two frames one after the other decode to both contents.
    Bytes two = compress(bytes_of("hello "), false);
    // The first frame declares no size and the second does, so a declared size alone can't give
    // the length of the whole output.
    Bytes second = compress(bytes_of("world"));
    two.insert(two.end(), second.begin(), second.end());
    auto d = cache::zstd_decode(two);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(std::string(d->begin(), d->end()), "hello world");
}

TEST(Cache, RefusesDamagedAndOversizedInput) {
    const Bytes zeros(1 << 20, 0); // compresses to a few hundred bytes
    const Bytes packed = compress(zeros, false);
    Bytes truncated = compress(pattern(100000));
    truncated.resize(truncated.size() / 2);
    // A frame of 1000 bytes stores its size less 256 in two bytes, 744 or 0x02E8. Changing the low
    // byte to 10 gives 0x020A, so the frame then declares 522 + 256 = 778 bytes.
    Bytes lying = compress(pattern(1000));
    // A declared size smaller than what the frame holds (single-segment header: byte 5 is the size).
    lying[5] = 10;
    const struct {
        const char* what;
        Bytes input;
        std::size_t limit;
    } cases[] = {
        {"empty", {}, cache::MAX_DECODED},
        {"not zstd", bytes_of("plain text, not compressed"), cache::MAX_DECODED},
        {"truncated", truncated, cache::MAX_DECODED},
        {"bomb without a size", packed, 1000},
        {"bomb with a size", compress(zeros, true), 1000},
        {"declared size exceeded", lying, cache::MAX_DECODED},
    };
    for (const auto& c : cases) {
        auto d = cache::zstd_decode(c.input, c.limit);
        ASSERT_FALSE(d) << c.what;
        EXPECT_EQ(d.error().rfind("zstd decode: ", 0), 0u) << c.what << ": " << d.error();
    }
    // Exactly at the limit is fine.
    EXPECT_TRUE(cache::zstd_decode(packed, zeros.size()));
}

TEST(Cache, DigestAndVerify) {
    EXPECT_EQ(cache::sha256_hex(bytes_of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(cache::sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    const Bytes content = bytes_of("model bytes");
    const Bytes packed = compress(content);
    const std::string digest = cache::sha256_hex(content);
    auto ok = cache::verify_and_decompress(packed, digest);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, content);
    EXPECT_TRUE(cache::verify_and_decompress(packed, std::nullopt));

    // The digest must match in lower case exactly: the same hash in capitals is refused, and the
    // message quotes it as given.
    std::string upper = digest;
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    auto bad = cache::verify_and_decompress(packed, upper);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "hash mismatch after decompress: got " + digest + ", expected " + upper);
    // Input that can't be decoded fails before there is content to hash, so the digest plays no
    // part.
    auto broken = cache::verify_and_decompress(bytes_of("xx"), digest);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("zstd decode: ", 0), 0u);
}

} // namespace
} // namespace drovask
