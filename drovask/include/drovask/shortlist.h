#pragma once
// Lexical shortlist: for each source id, the target ids its translation may use.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace drovask::shortlist {

class Shortlist {
public:
    // Reads the whole file; fails with the read error or with what is malformed.
    static std::expected<Shortlist, std::string> load(const std::filesystem::path& path);
    // Validates the layout (header, offsets, target ids) before copying.
    static std::expected<Shortlist, std::string> from_bytes(std::span<const std::uint8_t> bytes);

    // The candidate target ids of one sentence: ascending, no repeats, a multiple of 8 long.
    std::vector<std::uint32_t> candidates(std::span<const std::uint32_t> source_ids, bool include_sources) const;

    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> targets;
    std::uint32_t always_count = 0;
};

} // namespace drovask::shortlist
