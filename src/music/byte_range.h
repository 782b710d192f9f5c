#pragma once
// The "Range" header of an audio request: only the first range of a "bytes=" list counts.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavrel::music {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // inclusive
    bool operator==(const ByteRange&) const = default;
};

// The satisfiable range of a file of `length` bytes, nullopt when the header is malformed or
// unsatisfiable (the answer is then 416).
std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t length);

}  // namespace kavrel::music
