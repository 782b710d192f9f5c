#pragma once
// The one streaming ZIP writer: entries go one after another into a file descriptor the caller
// opened (its temporary file), so nothing larger than one piece of one entry is held in memory.
// New entries carry the DOS date 0x0021 and time 0 (1980-01-01 00:00:00), no extra fields and no
// permissions; ZIP64 records appear only when a size, an offset or the entry count needs them.
// The caller renames the file into place after `finish`, which flushes it to disk (or leaves the
// flush to the caller, who then flushes before renaming).
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kavrel::archive {

class ZipArchive;

enum class ZipMethod : std::uint16_t { Stored = 0, Deflate = 8 };

class ZipWriter {
public:
    // Starts an archive at the descriptor's current end (normally an empty file). The descriptor
    // stays the caller's: the writer neither closes it nor renames anything.
    explicit ZipWriter(int fd);
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter();

    // One whole entry from memory.
    Status add(std::string_view name, std::span<const std::uint8_t> data, ZipMethod method = ZipMethod::Stored,
               int level = Z_DEFAULT_COMPRESSION);
    // A folder entry ("META-INF/"); a missing final "/" is added.
    Status add_directory(std::string_view name);

    // An entry streamed in pieces: begin, any number of writes, end. `size_hint` is the expected
    // uncompressed size when known; an entry that may reach 4 GiB needs it to get its ZIP64 record.
    Status begin(std::string_view name, ZipMethod method = ZipMethod::Stored, int level = Z_DEFAULT_COMPRESSION,
                 std::optional<std::uint64_t> size_hint = std::nullopt);
    Status write(std::span<const std::uint8_t> piece);
    Status end();

    // Copies entry `index` of `src` without recompressing: its compressed bytes, method, CRC,
    // sizes, DOS time and attributes; under `rename` when given.
    Status copy_raw(const ZipArchive& src, std::uint64_t index, std::optional<std::string_view> rename = std::nullopt);

    enum class Flush { Now, ByCaller };
    // Writes the central directory and end records and fsyncs the descriptor; with
    // Flush::ByCaller the caller flushes it before the file is renamed into place.
    Status finish(Flush flush = Flush::Now);

    // Bytes written so far.
    std::uint64_t offset() const { return offset_; }

private:
    struct Entry {
        std::string name;
        std::uint16_t method = 0;
        std::uint16_t flags = 0;
        std::uint16_t dos_time = 0;
        std::uint16_t dos_date = 0x21;
        std::uint32_t crc = 0;
        std::uint64_t comp_size = 0;
        std::uint64_t size = 0;
        std::uint64_t header_offset = 0;
        std::uint8_t made_by_os = 0;  // 0: MS-DOS attributes, 3: Unix mode in the high half
        std::uint32_t external_attrs = 0;
        bool local_zip64 = false;
    };

    Status put(std::span<const std::uint8_t> bytes);
    Status put_local_header(Entry& e);
    Status deflate_piece(std::span<const std::uint8_t> piece, int flush);
    Status check_open() const;

    int fd_;
    std::uint64_t offset_ = 0;
    std::uint64_t written_back_ = 0;  // where the disk's writing was last started up to
    static constexpr std::uint64_t WRITE_BACK_STEP = 8u << 20;
    std::vector<Entry> entries_;
    std::optional<Entry> open_;  // the entry between begin and end
    bool deflating_ = false;
    z_stream zs_{};
    std::vector<std::uint8_t> zbuf_;
    bool finished_ = false;
};

}  // namespace kavrel::archive
