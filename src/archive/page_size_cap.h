#pragma once
// The one limit on the uncompressed size of a page entry. No real page comes near it; an entry
// that claims or yields more (a decompression bomb) is unreadable, like a damaged one, and every
// reader of page bytes stops as soon as the limit is passed, so a page never costs more memory
// than a small multiple of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavrel::archive {

inline constexpr std::uint64_t MAX_PAGE_BYTES = 256ull << 20;  // 256 MiB

inline constexpr const char* PAGE_TOO_LARGE = "page entry larger than 256 MiB";

// Appends `n` bytes unless that would pass the limit (then false, nothing appended). The buffer
// never grows beyond the limit, whatever the doubling of its capacity would ask for.
inline bool append_capped(std::vector<std::uint8_t>& out, const void* data, std::size_t n) {
    if (n > MAX_PAGE_BYTES - out.size()) return false;
    std::size_t need = out.size() + n;
    if (need > out.capacity())
        out.reserve(std::size_t(std::min<std::uint64_t>(std::max(need, 2 * out.capacity()), MAX_PAGE_BYTES)));
    auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + n);
    return true;
}

}  // namespace kavrel::archive
