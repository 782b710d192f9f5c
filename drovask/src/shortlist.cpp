/*
 * Loads a binary table that maps source ids to target ids, and builds from it the reduced set of
 * output ids for a given source text. The table is checked once while it is parsed, and candidates
 * then slices it without further checks. Each source id selects the run of targets between two
 * neighbouring offsets. The result is sorted and free of duplicates.
 */
#include "drovask/shortlist.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "le.h"

namespace drovask::shortlist {

namespace {

// Above any real vocabulary; keeps a foreign file from asking for billions of ids.
constexpr std::uint32_t kMaxAlwaysCount = 1u << 20;

} // namespace

std::expected<Shortlist, std::string> Shortlist::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(fmt::format("{}: read error", path.string()));
    return from_bytes(bytes);
}

// The layout is a 48-byte header, then offset_count 64-bit offsets, then target_count 32-bit ids.
// Bytes after those are ignored.
std::expected<Shortlist, std::string> Shortlist::from_bytes(std::span<const std::uint8_t> b) {
    if (b.size() < 48) return std::unexpected("shortlist is truncated");
    Shortlist s;
    s.always_count = static_cast<std::uint32_t>(le::u64(b.data() + 16));
    const std::uint64_t offset_count = le::u64(b.data() + 32);
    const std::uint64_t target_count = le::u64(b.data() + 40);
    const std::uint64_t room = b.size() - 48;
    // Dividing the room avoids the overflow that multiplying a huge count could cause, and the
    // first test keeps the subtraction in the second from wrapping. A 100-byte file has 52 bytes
    // of room; 3 offsets take 24, leaving 28 for at most 7 targets.
    if (offset_count > room / 8 || target_count > (room - 8 * offset_count) / 4)
        return std::unexpected("shortlist is truncated");
    if (s.always_count > kMaxAlwaysCount)
        return std::unexpected(fmt::format("shortlist always-included count {} is too large", s.always_count));
    s.offsets.resize(offset_count);
    for (std::uint64_t i = 0; i < offset_count; ++i) {
        s.offsets[i] = le::u64(b.data() + 48 + 8 * i);
        // Offsets that never decrease and never pass target_count make each pair of neighbours a
        // valid, possibly empty, range in targets.
        if (i > 0 && s.offsets[i] < s.offsets[i - 1]) return std::unexpected("shortlist offsets decrease");
        if (s.offsets[i] > target_count) return std::unexpected("shortlist offset beyond its target ids");
    }
    const std::uint8_t* t = b.data() + 48 + 8 * offset_count;
    s.targets.resize(target_count);
    for (std::uint64_t i = 0; i < target_count; ++i) s.targets[i] = le::u32(t + 4 * i);
    return s;
}

std::vector<std::uint32_t> Shortlist::candidates(std::span<const std::uint32_t> source_ids,
                                                 bool include_sources) const {
    std::vector<std::uint32_t> ids;
    ids.reserve(always_count);
    for (std::uint32_t i = 0; i < always_count; ++i) ids.push_back(i);
    for (const std::uint32_t id : source_ids) {
        if (include_sources) ids.push_back(id);
        // An id has a range only if the offset after it exists too: 4 offsets serve ids 0 to 2.
        // The sum is widened because the largest 32-bit id plus one would wrap to 0 and pass the
        // test.
        if (static_cast<std::uint64_t>(id) + 1 < offsets.size())
            ids.insert(ids.end(), targets.begin() + static_cast<std::ptrdiff_t>(offsets[id]),
                       targets.begin() + static_cast<std::ptrdiff_t>(offsets[id + 1]));
    }
    // The padding below finds its insertion points by binary search, so the ids must be sorted
    // first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Pad to a multiple of 8 with the ids that follow the always-included range.
    std::uint64_t next = always_count;
    // Ids already present are passed over. With always_count 2 and ids 0, 1, 5, 9, the loop adds
    // 2, 3 and 4, skips 5 and adds 6, which makes eight. An empty list stays empty.
    while (ids.size() % 8 != 0 && next <= UINT32_MAX) {
        const auto v = static_cast<std::uint32_t>(next++);
        const auto at = std::lower_bound(ids.begin(), ids.end(), v);
        if (at == ids.end() || *at != v) ids.insert(at, v);
    }
    return ids;
}

} // namespace drovask::shortlist
