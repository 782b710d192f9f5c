/*
 * Parses the end record, central directory and local headers of a ZIP from a descriptor.
 * read_zip_directory has find_directory search the tail of the file for the end record, loads the
 * directory it points to and turns its records into ZipDirEntry values. zip_data_offset later
 * takes such an entry and reads its local header to find the data. Reads go by absolute offset and
 * leave the descriptor's own position alone.
 */
#include "archive/zip_directory.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace kavrel::archive {

namespace {

constexpr std::uint32_t EOCD = 0x06054b50;
constexpr std::uint32_t ZIP64_LOCATOR = 0x07064b50;
constexpr std::uint32_t ZIP64_EOCD = 0x06064b50;
constexpr std::uint32_t CENTRAL = 0x02014b50;
constexpr std::uint32_t LOCAL = 0x04034b50;
constexpr std::size_t EOCD_SIZE = 22;
constexpr std::size_t MAX_COMMENT = 0xffff;
// A directory of this size lists hundreds of thousands of entries; larger is not a library file.
constexpr std::uint64_t MAX_DIRECTORY = 64ull << 20;

// Little-endian, so the last byte is the highest: 50 4b 05 06 gives 0x06054b50. bytes is at most
// 8, to fit the result.
std::uint64_t le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

Status read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const auto r = ::pread(fd, out + got, n - got, off_t(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail(std::strerror(errno));
        if (r == 0) return fail("Premature end of file");
        got += std::size_t(r);
    }
    return {};
}

struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

Result<Directory> find_directory(int fd, std::uint64_t file_size) {
    if (file_size < EOCD_SIZE) return fail("Not a zip archive");
    const auto tail_size = std::size_t(std::min<std::uint64_t>(file_size, EOCD_SIZE + MAX_COMMENT));
    const auto tail_start = file_size - tail_size;
    std::vector<unsigned char> tail(tail_size);
    TRY(read_at(fd, tail_start, tail.data(), tail.size()));
    // From the end backwards, so the last fitting record is taken. The tail is at most 22 + 65535
    // = 65557 bytes, a record with the longest comment; i starts at the last place where 22 bytes
    // still fit.
    for (std::size_t i = tail_size - EOCD_SIZE + 1; i-- > 0;) {
        const unsigned char* p = tail.data() + i;
        // The signature can also occur by chance; a hit counts only if its comment length stays
        // inside the file.
        if (le(p, 4) != EOCD || i + EOCD_SIZE + le(p + 20, 2) > tail_size) continue;
        Directory d{le(p + 10, 2), le(p + 12, 4), le(p + 16, 4)};
        const std::uint64_t at = tail_start + i;
        // A field with all bits set means the values are in the ZIP64 record, whose locator lies
        // in the 20 bytes just before this one.
        if (d.entries == 0xffff || d.size == 0xffffffff || d.offset == 0xffffffff) {
            unsigned char locator[20];
            if (at < sizeof locator) return fail("Not a zip archive");
            TRY(read_at(fd, at - sizeof locator, locator, sizeof locator));
            if (le(locator, 4) != ZIP64_LOCATOR) return fail("Not a zip archive");
            unsigned char record[56];
            const auto record_at = le(locator + 8, 8);
            if (record_at > file_size - sizeof record) return fail("Not a zip archive");
            TRY(read_at(fd, record_at, record, sizeof record));
            if (le(record, 4) != ZIP64_EOCD) return fail("Not a zip archive");
            d = {le(record + 32, 8), le(record + 40, 8), le(record + 48, 8)};
        }
        // size is limited before the caller allocates it, and is compared with what follows
        // offset, since offset + size could wrap around.
        if (d.size > MAX_DIRECTORY || d.offset > file_size || d.size > file_size - d.offset)
            return fail("Not a zip archive");
        return d;
    }
    return fail("Not a zip archive");
}

}  // namespace

Result<std::vector<ZipDirEntry>> read_zip_directory(int fd, std::uint64_t file_size) {
    const auto d = TRY(find_directory(fd, file_size));
    std::vector<unsigned char> bytes(std::size_t(d.size));
    TRY(read_at(fd, d.offset, bytes.data(), bytes.size()));
    std::vector<ZipDirEntry> out;
    // A record takes at least 46 bytes, so 4600 bytes hold at most 100 entries, whatever count the
    // archive claims.
    out.reserve(std::size_t(std::min<std::uint64_t>(d.entries, d.size / 46)));
    std::size_t pos = 0;
    while (out.size() < d.entries) {
        if (bytes.size() - pos < 46 || le(&bytes[pos], 4) != CENTRAL) return fail("Inconsistent central directory");
        const unsigned char* p = &bytes[pos];
        ZipDirEntry e;
        e.flags = std::uint16_t(le(p + 8, 2));
        e.method = std::uint16_t(le(p + 10, 2));
        e.crc = std::uint32_t(le(p + 16, 4));
        e.comp_size = le(p + 20, 4);
        e.size = le(p + 24, 4);
        e.local_offset = le(p + 42, 4);
        const std::size_t name = le(p + 28, 2), extra = le(p + 30, 2), comment = le(p + 32, 2);
        if (bytes.size() - pos - 46 < name + extra + comment) return fail("Inconsistent central directory");
        // ZIP64 sizes and offset, in this order, for the fields the record marks as too large.
        for (std::size_t x = pos + 46 + name, end = x + extra; end - x >= 4;) {
            const auto id = le(&bytes[x], 2);
            const std::size_t len = le(&bytes[x + 2], 2);
            x += 4;
            if (end - x < len) break;
            if (id == 0x0001) {
                std::size_t f = x;
                for (auto* field : {&e.size, &e.comp_size, &e.local_offset}) {
                    // Only marked fields take a value: if comp_size alone is 0xffffffff, the first
                    // 8 bytes go to it and the others keep theirs.
                    if (*field != 0xffffffff) continue;
                    if (x + len - f < 8) return fail("Inconsistent central directory");
                    *field = le(&bytes[f], 8);
                    f += 8;
                }
            }
            x += len;
        }
        out.push_back(e);
        pos += 46 + name + extra + comment;
    }
    return out;
}

Result<std::uint64_t> zip_data_offset(int fd, const ZipDirEntry& entry, std::uint64_t file_size) {
    unsigned char local[30];
    if (entry.local_offset > file_size || file_size - entry.local_offset < sizeof local)
        return fail("Inconsistent local header");
    TRY(read_at(fd, entry.local_offset, local, sizeof local));
    if (le(local, 4) != LOCAL) return fail("Inconsistent local header");
    // The lengths come from the local header, as its extra field may differ from the central one.
    // Offset 1000, a name of 9 bytes and an extra field of 28 give 1000 + 30 + 9 + 28 = 1067.
    const auto data = entry.local_offset + sizeof local + le(local + 26, 2) + le(local + 28, 2);
    if (data > file_size || file_size - data < entry.comp_size) return fail("Inconsistent local header");
    return data;
}

}  // namespace kavrel::archive
