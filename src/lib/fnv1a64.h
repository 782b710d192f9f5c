#pragma once
// 64-bit FNV-1a over raw bytes: the stable, short file names of per-series and per-chapter files.
#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel {

std::uint64_t fnv1a64(std::string_view bytes);

// The hash as 16 lower-case hexadecimal digits, leading zeros kept.
std::string fnv1a64_hex(std::string_view bytes);

}  // namespace kavrel
