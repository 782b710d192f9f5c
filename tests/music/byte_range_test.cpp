/*
 * Runs parse_byte_range over one table of headers and lengths, where each row gives the expected
 * inclusive span, or nullopt when the header is malformed or asks for no byte the file has. The
 * rows cover forgiving cases, such as spaces, a plus sign or a second range, next to near misses
 * that must be refused.
 */
#include "music/byte_range.h"

#include <gtest/gtest.h>

namespace kavrel::music {
namespace {

TEST(ByteRange, Grammar) {
    struct Case {
        const char* header;
        std::uint64_t length;
        // Both ends count: "bytes=-500" of 1000 is 500 to 999, and an end past the last byte is
        // cut to length - 1.
        std::optional<ByteRange> expected;
    };
    const Case cases[] = {
        {"bytes=0-", 10485760, ByteRange{0, 10485759}},
        {"bytes=-500", 1000, ByteRange{500, 999}},
        {"bytes=-5000", 1000, ByteRange{0, 999}},
        {"bytes=900-5000", 1000, ByteRange{900, 999}},
        {"  bytes= 10 - 20 , 30-40 ", 1000, ByteRange{10, 20}},
        {"bytes=+5-+6", 1000, ByteRange{5, 6}},
        {"bytes=999-999", 1000, ByteRange{999, 999}},
        {"bytes=500-100", 1000, std::nullopt},
        {"bytes=1000-", 1000, std::nullopt},
        {"bytes=-0", 1000, std::nullopt},
        {"bytes=0-", 0, std::nullopt},
        {"bytes=-5", 0, std::nullopt},
        {"items=0-5", 1000, std::nullopt},
        {"Bytes=0-5", 1000, std::nullopt},
        {"bytes =0-", 1000, std::nullopt},
        {"bytes=5", 1000, std::nullopt},
        {"bytes=-", 1000, std::nullopt},
        {"bytes=+-5", 1000, std::nullopt},
        {"bytes=-+", 1000, std::nullopt},
        {"bytes=0x1-", 1000, std::nullopt},
        {"bytes=1-2x", 1000, std::nullopt},
        {"bytes=18446744073709551616-", 1000, std::nullopt},
        {"bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
        {"bytes=,0-5", 1000, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_byte_range(c.header, c.length), c.expected) << c.header;
}

}  // namespace
}  // namespace kavrel::music
