#pragma once
// Read access to a ZIP archive by central-directory index, over libzip. Zstandard entries
// (method 93), which this libzip cannot decode, are read raw and decoded with libzstd.
// One object belongs to one thread at a time; open another for parallel reads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "archive/regular_file.h"
#include "lib/result.h"

struct zip;

namespace kavrel::archive {

inline constexpr std::uint16_t ZIP_METHOD_ZSTD = 93;

// One entry read front to back in pieces, so a large entry never sits in memory whole. It is
// checked as `ZipArchive::read` checks (the size the directory gives, MAX_PAGE_BYTES, the
// CRC-32); a fault fails the read that meets it, at the latest the one that yields the last
// byte. Uses its archive, which must stay open and on the same thread meanwhile.
class ZipEntryStream {
public:
    ZipEntryStream(ZipEntryStream&&) noexcept;
    ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
    ~ZipEntryStream();

    // The uncompressed size the central directory gives.
    std::uint64_t size() const;
    // Up to out.size() bytes, 0 once the whole entry was read.
    Result<std::size_t> read(std::span<std::uint8_t> out);

    struct State;

private:
    friend class ZipArchive;
    explicit ZipEntryStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class ZipArchive {
public:
    // Opens the file read-only (a regular file only) and reads its central directory.
    static Result<ZipArchive> open(const std::filesystem::path& path);
    static Result<ZipArchive> open(RegularFile file);
    // The same over bytes in memory, which must outlive the archive.
    static Result<ZipArchive> open_memory(std::span<const std::uint8_t> bytes);

    ZipArchive(ZipArchive&& other) noexcept;
    ZipArchive& operator=(ZipArchive&& other) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    // Number of entries in the central directory; indices run from 0 to this minus 1.
    std::uint64_t entry_count() const;
    // The entry's full name ("/" separates folders), valid while the archive is open; none past the end.
    std::optional<std::string_view> name(std::uint64_t index) const;
    // A folder entry: its name ends with a separator.
    bool is_dir(std::uint64_t index) const;
    // The Unix mode stored in the external attributes (made on Unix), or none.
    std::optional<std::uint32_t> unix_mode(std::uint64_t index) const;
    // The stored Unix mode marks a symbolic link (bits 0xA000 all set).
    bool is_symlink(std::uint64_t index) const;
    // The entry opens without a password with a compression method we can decode.
    bool can_open(std::uint64_t index) const;
    // The entry's data, decompressed and checked against its CRC-32 and size. An entry that
    // declares or yields more than MAX_PAGE_BYTES fails, and its reading stops right there.
    Result<std::vector<std::uint8_t>> read(std::uint64_t index) const;
    // The same data as a stream (see ZipEntryStream).
    Result<ZipEntryStream> stream(std::uint64_t index) const;

    // For copying an entry into another archive unchanged (zip_archive_raw.cpp).
    struct RawInfo {
        std::uint16_t method;
        std::uint32_t crc;
        std::uint64_t comp_size;
        std::uint64_t size;
        std::uint16_t dos_time;
        std::uint16_t dos_date;
        std::uint8_t made_by_os;
        std::uint32_t external_attrs;
    };
    Result<RawInfo> raw_info(std::uint64_t index) const;
    // Hands the entry's stored (still compressed) bytes to `piece`, in order.
    Status read_raw(std::uint64_t index, const std::function<Status(std::span<const std::uint8_t>)>& piece) const;

private:
    explicit ZipArchive(zip* za) : za_(za) {}
    zip* za_ = nullptr;
};

}  // namespace kavrel::archive
