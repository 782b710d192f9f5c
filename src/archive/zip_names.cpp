/*
 * Finds names in three steps: it searches the file's last bytes for the end record, loads the
 * central directory that record points to, then walks the directory record by record. The result
 * keeps one copy of the directory and an offset and length per name, so no name is copied on its
 * own. Each check that fails gives up on the whole archive instead of skipping an entry, because
 * the caller relies on the list being complete and equal to libzip's.
 */
#include "archive/zip_names.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/regular_file.h"

namespace kavrel::archive {

namespace {

// The end record, the most libzip looks back for it (the longest comment plus the ZIP64 locator),
// a central-directory record.
constexpr std::size_t END_RECORD = 22;
constexpr std::size_t TAIL_WINDOW = 65535 + END_RECORD + 20;
constexpr std::size_t DIR_RECORD = 46;
constexpr std::uint16_t FLAG_UTF8 = 0x800;
constexpr std::uint16_t METHOD_AES = 99;
constexpr std::uint16_t EXTRA_UNICODE_NAME = 0x7075;
constexpr std::uint16_t EXTRA_UNICODE_COMMENT = 0x6375;

// Little-endian: bytes 34 12 give 0x1234. The casts to uint8_t come first because char may be
// signed, and a byte such as 0x80 would otherwise smear ones over the high half.
std::uint16_t u16(const char* p) { return std::uint16_t(std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8); }
std::uint32_t u32(const char* p) { return std::uint32_t(u16(p)) | std::uint32_t(u16(p + 2)) << 16; }

// Fills all of out or fails. A short read continues where it stopped, and reaching the end of the
// file early (n == 0) counts as failure, so a file that shrank since its size was taken is
// refused.
bool read_at(int fd, char* out, std::size_t len, std::uint64_t offset) {
    while (len > 0) {
        const ssize_t n = ::pread(fd, out, len, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n, len -= std::size_t(n), offset += std::uint64_t(n);
    }
    return true;
}

enum class Encoding { Ascii, Utf8, Other };

// libzip's guess of a name's encoding: printable ASCII (tab, CR and LF included), then
// well-formed lead and continuation bytes; anything else it takes for CP437 and converts.
Encoding guess_encoding(std::string_view s) {
    Encoding enc = Encoding::Ascii;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = std::uint8_t(s[i]);
        if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t') continue;
        // Set before the sequence is checked and never set back, so one valid multi-byte character
        // makes the whole name Utf8. Control bytes such as 0x01 match no lead pattern below and
        // end as Other.
        enc = Encoding::Utf8;
        std::size_t more;
        if ((c & 0xE0) == 0xC0) more = 1;
        else if ((c & 0xF0) == 0xE0) more = 2;
        else if ((c & 0xF8) == 0xF0) more = 3;
        else return Encoding::Other;
        // i + more is the index of the last continuation byte; a sequence cut off by the end of
        // the name stops here, before the loop below could read past it.
        if (i + more >= s.size()) return Encoding::Other;
        for (std::size_t j = 1; j <= more; ++j)
            if ((std::uint8_t(s[i + j]) & 0xC0) != 0x80) return Encoding::Other;
        i += more;
    }
    return enc;
}

// The extra fields parse whole, and none of them replaces the name.
bool plain_extra(const char* p, std::size_t len) {
    // The loop condition keeps len - 4 from wrapping. A 9-byte block holding one field of size 5
    // ends at len 0 and passes; with 2 stray bytes after it, len ends at 2 and the block is
    // refused.
    while (len >= 4) {
        const std::uint16_t id = u16(p), size = u16(p + 2);
        if (std::size_t(size) > len - 4) return false;
        if (id == EXTRA_UNICODE_NAME || id == EXTRA_UNICODE_COMMENT) return false;
        p += 4 + size, len -= 4 + std::size_t(size);
    }
    return len == 0;
}

}  // namespace

std::optional<ZipNames> read_zip_names(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return std::nullopt;
    const std::uint64_t size = std::uint64_t(std::max<off_t>(file->stat().st_size, 0));
    // Also guarantees tail_len >= 22, which the unsigned subtractions in the search below depend
    // on.
    if (size < END_RECORD) return std::nullopt;

    const std::size_t tail_len = std::size_t(std::min<std::uint64_t>(size, TAIL_WINDOW));
    const std::uint64_t tail_at = size - tail_len;
    std::string tail(tail_len, '\0');
    if (!read_at(file->fd(), tail.data(), tail_len, tail_at)) return std::nullopt;

    // Exactly one end record where libzip looks for one; with several it weighs them.
    std::size_t end = std::string::npos;
    for (std::size_t from = 0; from + END_RECORD <= tail_len;) {
        // The haystack stops where a whole 22-byte record no longer fits: with tail_len 100 and
        // from 0 it is 82 bytes, so the last possible start is 78. A signature inside the archive
        // comment counts as a hit too.
        const void* hit = ::memmem(tail.data() + from, tail_len - END_RECORD + 4 - from, "PK\x05\x06", 4);
        if (!hit) break;
        if (end != std::string::npos) return std::nullopt;
        end = std::size_t(static_cast<const char*>(hit) - tail.data());
        from = end + 1;
    }
    if (end == std::string::npos) return std::nullopt;
    const char* e = tail.data() + end;
    // The locator sits directly before the end record. With the longest comment and a full window,
    // end is exactly 20, so the locator is still inside the tail.
    if (end >= 20 && std::memcmp(e - 20, "PK\x06\x07", 4) == 0) return std::nullopt;  // ZIP64
    const std::uint16_t disk = u16(e + 4), dir_disk = u16(e + 6), here = u16(e + 8), count = u16(e + 10);
    const std::uint32_t dir_size = u32(e + 12), dir_at = u32(e + 16);
    const std::uint16_t comment = u16(e + 20);
    // Accepts a single-disk archive only; the all-ones values are markers meaning that the real
    // number is in a ZIP64 record.
    if (disk != 0 || dir_disk != 0 || here != count || count == 0xFFFF || dir_size == 0xFFFFFFFF ||
        dir_at == 0xFFFFFFFF)
        return std::nullopt;
    if (tail_len - end - END_RECORD < comment) return std::nullopt;
    // Summed in 64 bits so that two large 32-bit fields cannot wrap. The directory has to end at
    // or before the end record, which also keeps the copy from the tail in bounds.
    if (std::uint64_t(dir_at) + dir_size > tail_at + end) return std::nullopt;

    ZipNames out;
    // A directory that starts inside the tail needs no second read. For a 100000-byte file tail_at
    // is 34423, so a directory at 90000 starts at index 55577 of the tail.
    if (dir_at >= tail_at) {
        out.dir_.assign(tail, std::size_t(dir_at - tail_at), dir_size);
    } else {
        out.dir_.resize(dir_size);
        if (!read_at(file->fd(), out.dir_.data(), dir_size, dir_at)) return std::nullopt;
    }
    out.spans_.reserve(count);

    const char* d = out.dir_.data();
    std::size_t pos = 0;
    while (pos < out.dir_.size()) {
        // More records than the end record counts: libzip's guess at a wrapped count.
        if (out.spans_.size() == count) return std::nullopt;
        const std::size_t left = out.dir_.size() - pos;
        // The length test must come first: it makes the signature and the fixed fields below
        // readable.
        if (left < DIR_RECORD || std::memcmp(d + pos, "PK\x01\x02", 4) != 0) return std::nullopt;
        const char* r = d + pos;
        const std::uint16_t flags = u16(r + 8), method = u16(r + 10);
        const std::uint32_t packed = u32(r + 20), unpacked = u32(r + 24), local_at = u32(r + 42);
        const std::uint16_t name_len = u16(r + 28), extra_len = u16(r + 30), comment_len = u16(r + 32);
        const std::size_t record = DIR_RECORD + name_len + extra_len + comment_len;
        // Has to precede any view of the name, extra fields or comment, whose lengths come
        // straight from the file.
        if (record > left) return std::nullopt;
        if (packed == 0xFFFFFFFF || unpacked == 0xFFFFFFFF || local_at == 0xFFFFFFFF || method == METHOD_AES)
            return std::nullopt;
        const std::string_view name(r + DIR_RECORD, name_len);
        if (guess_encoding(name) == Encoding::Other) return std::nullopt;
        // The comment's encoding is checked only when the flag declares the record UTF-8; the name
        // is checked either way.
        if ((flags & FLAG_UTF8) &&
            guess_encoding({r + DIR_RECORD + name_len + extra_len, comment_len}) == Encoding::Other)
            return std::nullopt;
        if (!plain_extra(r + DIR_RECORD + name_len, extra_len)) return std::nullopt;
        // Offsets, not pointers, so the names stay valid when the ZipNames is moved and its
        // string's buffer changes address. They fit 32 bits because dir_size is below 0xFFFFFFFF.
        out.spans_.emplace_back(std::uint32_t(pos + DIR_RECORD), name_len);
        pos += record;
    }
    if (out.spans_.size() != count) return std::nullopt;
    return out;
}

}  // namespace kavrel::archive
