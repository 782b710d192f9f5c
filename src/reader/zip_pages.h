#pragma once
// The image entries of ZIP archives, with one open handle on each archive, per archive version
// (path, size, modification time, file identity) in a small process-wide cache: the pages of a
// large archive are located once, not on every page request, and read without its central
// directory being read again (readers at once each lease a handle of their own). One build per
// archive at a time; handles left idle are closed, so the drive it is on can be unmounted. Safe
// on any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "archive/zip_archive.h"
#include "reader/page_loc.h"

namespace kavrel::reader::zip_pages {

inline constexpr std::size_t CAPACITY = 8;
inline constexpr std::chrono::seconds IDLE_CLOSE{30};
// Handles opened for leases while the cached one was taken, kept per archive for later leases.
inline constexpr std::size_t LEASE_SPARES = 16;

using EntryList = std::shared_ptr<const std::vector<loc::ZipEntry>>;

// The entries that open, are neither folders nor links and have image names, in byte order of
// their names; none when the file is not a ZIP archive that opens.
EntryList image_entries(const std::filesystem::path& archive);

// The entry's data as ZipArchive::read gives it; none when the archive changed since its entries
// were listed or the entry cannot be read.
std::optional<std::vector<std::uint8_t>> read_entry(const std::filesystem::path& archive, std::uint64_t index);

// An open handle on the archive, for one thread alone until the lease ends: the cached handle
// when it is free, else one opened for the lease, of the same version either way. For reading an
// entry in pieces (ZipArchive::stream) while other threads read the same archive.
class Lease {
public:
    Lease(Lease&&) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    archive::ZipArchive& archive() { return *za_; }
    const EntryList& entries() const { return entries_; }

    struct Slot;

private:
    friend std::optional<Lease> lease(const std::filesystem::path&);
    Lease(std::shared_ptr<Slot> slot, std::optional<archive::ZipArchive> za);
    std::shared_ptr<Slot> slot_;
    std::optional<archive::ZipArchive> za_;
    EntryList entries_;
};

// None when the file is not a ZIP archive that opens, or changed since its entries were listed.
std::optional<Lease> lease(const std::filesystem::path& archive);

// A stored (uncompressed, unencrypted) entry as a byte range of the archive file, for sending its
// bytes as they lie there, with a descriptor of the archive's listed version that the caller
// owns. The first time, the range is read whole and checked against the entry's CRC-32 and
// MAX_PAGE_BYTES; none when the entry is compressed or fails that check, and then it is read as
// any other entry.
struct FileRange {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    EntryList entries;  // the listing of the version the range belongs to
};
std::optional<FileRange> stored_entry(const std::filesystem::path& archive, std::uint64_t index);

}  // namespace kavrel::reader::zip_pages
