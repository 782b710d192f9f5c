#pragma once
// What the installer needs to turn a downloaded model file into the file on disk: Zstandard
// decoding into memory and the SHA-256 check of the result.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drovask::cache {

// Real model files are tens of megabytes; anything decoding past this is refused as damaged
// rather than filling memory.
constexpr std::size_t MAX_DECODED = std::size_t(1) << 30;

// Decodes every frame of the input. Frames need not declare their content size; a frame that
// does may not decode past it. Fails with "zstd init: {}" or "zstd decode: {}".
std::expected<std::vector<std::uint8_t>, std::string> zstd_decode(std::span<const std::uint8_t> bytes,
                                                                  std::size_t limit = MAX_DECODED);

// 64 lowercase hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// Decodes, then compares the digest of the result with `expected` byte for byte.
std::expected<std::vector<std::uint8_t>, std::string> verify_and_decompress(
    std::span<const std::uint8_t> bytes, const std::optional<std::string>& expected,
    std::size_t limit = MAX_DECODED);

} // namespace drovask::cache
