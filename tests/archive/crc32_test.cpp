#include "archive/crc32.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace kavrel;

namespace {

TEST(Crc32, MatchesZlibOverLengthsOffsetsAndRunningSums) {
    EXPECT_EQ(archive::crc32(0, std::span(reinterpret_cast<const std::uint8_t*>("123456789"), 9)), 0xCBF43926u);
    std::vector<std::uint8_t> data(300000);
    std::mt19937 rng(7);
    for (auto& b : data) b = std::uint8_t(rng());
    // Short tails, the vector widths and beyond, from unaligned starts.
    for (std::size_t len : {0u, 1u, 3u, 15u, 16u, 17u, 63u, 64u, 65u, 255u, 4096u, 65537u, 299000u})
        for (std::size_t start : {0u, 1u, 7u, 13u}) {
            const std::uint8_t* p = data.data() + start;
            const auto want = std::uint32_t(crc32_z(0, p, len));
            EXPECT_EQ(archive::crc32(0, std::span(p, len)), want) << len << " from " << start;
            // The zlib entry point the archive libraries call gives the same.
            EXPECT_EQ(std::uint32_t(::crc32(0, p, uInt(len))), want) << len << " from " << start;
            // Continued in two parts.
            const std::size_t half = len / 3;
            const auto first = archive::crc32(0, std::span(p, half));
            EXPECT_EQ(archive::crc32(first, std::span(p + half, len - half)), want) << len << " from " << start;
        }
    // A null buffer gives the initial value, as zlib's does.
    EXPECT_EQ(::crc32(0x12345678, nullptr, 0), crc32_z(0x12345678, nullptr, 0));
}

}  // namespace
