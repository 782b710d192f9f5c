/*
 * Builds an archive front to back: each entry's local header and data go out through put, which
 * keeps offset_ in step with the file, and finish writes the central directory from the list in
 * entries_. A streamed entry's header is written before its CRC and sizes are known, so end goes
 * back and patches it in place; folders and raw copies know these values beforehand and need no
 * patch. open_ and finished_ enforce the order: one entry at a time, and nothing after finish.
 */
#include "archive/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "archive/crc32.h"
#include "archive/zip_archive.h"
#include "lib/atomic_write.h"

namespace kavrel::archive {

namespace {

constexpr std::uint32_t MAX32 = 0xFFFFFFFFu;
constexpr std::uint16_t MAX16 = 0xFFFFu;
// A streamed entry whose expected size reaches this gets a ZIP64 local record, leaving room for
// Deflate to grow incompressible data a little.
constexpr std::uint64_t ZIP64_HINT = 0xFF000000u;
constexpr std::uint16_t FLAG_UTF8 = 1u << 11;

// Collects header fields in the little-endian order ZIP uses, whatever the host's order:
// u16(0x1234) appends 34 12. The wider writers build on u16, low half first.
struct Bytes {
    std::vector<std::uint8_t> b;
    void u16(std::uint16_t v) { b.push_back(std::uint8_t(v)), b.push_back(std::uint8_t(v >> 8)); }
    void u32(std::uint32_t v) { u16(std::uint16_t(v)), u16(std::uint16_t(v >> 16)); }
    void u64(std::uint64_t v) { u32(std::uint32_t(v)), u32(std::uint32_t(v >> 32)); }
    void text(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
};

// Pure ASCII names read the same in either encoding, so the UTF-8 flag is set only when a byte has
// its high bit set.
std::uint16_t name_flags(std::string_view name) {
    for (unsigned char c : name)
        if (c >= 0x80) return FLAG_UTF8;
    return 0;
}

// The ZIP version a reader must support, times ten: 4.5 for ZIP64, 2.0 for Deflate, 1.0 for stored
// data. ZIP64 is tested first because it outranks the method.
std::uint16_t version_needed(std::uint16_t method, bool zip64) {
    if (zip64) return 45;
    return method == 0 ? 10 : 20;
}

// Unlike write, pwrite leaves the descriptor's position alone, so after a header is patched the
// next put still appends at the end.
Status pwrite_all(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at) {
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), off_t(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        bytes = bytes.subspan(std::size_t(n));
        at += std::uint64_t(n);
    }
    return {};
}

}  // namespace

ZipWriter::ZipWriter(int fd) : fd_(fd) {
    // The seek also moves the descriptor to its end, where the sequential writes of put then land.
    // If it fails, offset_ stays 0.
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end > 0) offset_ = std::uint64_t(end);
    written_back_ = offset_;
}

ZipWriter::~ZipWriter() {
    // Frees the compressor of an entry that was begun but never ended. Nothing is finished here:
    // without a call to finish the file has no central directory.
    if (deflating_) deflateEnd(&zs_);
}

Status ZipWriter::check_open() const {
    if (finished_) return fail("The archive is already finished");
    if (open_) return fail("An entry is still being written");
    return {};
}

Status ZipWriter::put(std::span<const std::uint8_t> bytes) {
    TRY(write_all(fd_, bytes));
    // Advances only after the whole piece is written, since every header offset is taken from
    // offset_.
    offset_ += bytes.size();
    // Starts the disk's writing of what is written so far while the next entries come, so that
    // the flush in `finish` waits for little more than the last stretch. Only a head start: on a
    // descriptor that cannot take it, nothing is lost, `finish` flushes everything in any case.
    if (offset_ - written_back_ >= WRITE_BACK_STEP) {
        (void)::sync_file_range(fd_, off_t(written_back_), off_t(offset_ - written_back_), SYNC_FILE_RANGE_WRITE);
        // Moves on whatever the call above returned, so each stretch is offered to the disk once.
        written_back_ = offset_;
    }
    return {};
}

Status ZipWriter::put_local_header(Entry& e) {
    // Taken before put moves offset_; end needs it to patch this header and finish to list it.
    e.header_offset = offset_;
    Bytes h;
    h.u32(0x04034b50);
    h.u16(version_needed(e.method, e.local_zip64));
    h.u16(e.flags);
    h.u16(e.method);
    h.u16(e.dos_time);
    h.u16(e.dos_date);
    h.u32(e.crc);
    // For an entry from begin these sizes are still 0, or the ZIP64 marker, and end overwrites
    // them; copy_raw passes the final ones.
    h.u32(e.local_zip64 ? MAX32 : std::uint32_t(e.comp_size));
    h.u32(e.local_zip64 ? MAX32 : std::uint32_t(e.size));
    h.u16(std::uint16_t(e.name.size()));
    // 20 is the ZIP64 field written below: 2 bytes of id, 2 of length and two 8-byte sizes.
    h.u16(e.local_zip64 ? 20 : 0);
    h.text(e.name);
    if (e.local_zip64) {
        h.u16(0x0001);
        h.u16(16);
        // Uncompressed size first, the reverse of the two 32-bit fields above; the patch in end
        // has to keep this order.
        h.u64(e.size);
        h.u64(e.comp_size);
    }
    return put(h.b);
}

Status ZipWriter::add(std::string_view name, std::span<const std::uint8_t> data, ZipMethod method, int level) {
    // Passing the exact size as the hint gives large data its ZIP64 record without the caller
    // asking.
    TRY(begin(name, method, level, data.size()));
    TRY(write(data));
    return end();
}

Status ZipWriter::add_directory(std::string_view name) {
    TRY(check_open());
    Entry e;
    e.name = std::string(name);
    if (e.name.empty() || e.name.back() != '/') e.name += '/';
    // Tested after the slash is added, as the slash counts toward the 16-bit name length.
    if (e.name.size() > MAX16) return fail("Entry name too long");
    e.flags = name_flags(e.name);
    e.external_attrs = 0x10;  // MS-DOS directory attribute
    e.crc = 0;
    TRY(put_local_header(e));
    entries_.push_back(std::move(e));
    return {};
}

Status ZipWriter::begin(std::string_view name, ZipMethod method, int level, std::optional<std::uint64_t> size_hint) {
    TRY(check_open());
    if (name.size() > MAX16) return fail("Entry name too long");
    Entry e;
    e.name = std::string(name);
    e.method = std::uint16_t(method);
    e.flags = name_flags(name);
    e.crc = 0;
    // Has to be settled now, because the ZIP64 field takes up room before the data and cannot be
    // added later. The threshold lies 16 MiB below 4 GiB; without a hint the entry gets no ZIP64
    // field.
    e.local_zip64 = size_hint && *size_hint >= ZIP64_HINT;
    if (method == ZipMethod::Deflate) {
        zs_ = z_stream{};
        // Negative window bits make zlib emit raw Deflate data without its own header and
        // checksum, which is the form ZIP stores.
        if (deflateInit2(&zs_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return fail("Failed to initialise the compressor");
        // Set only once initialisation has succeeded, so deflateEnd never runs on a stream that
        // was not set up.
        deflating_ = true;
        zbuf_.resize(1u << 16);
    }
    TRY(put_local_header(e));
    // Last, so write and end accept the entry only when its header is in the file.
    open_ = std::move(e);
    return {};
}

Status ZipWriter::deflate_piece(std::span<const std::uint8_t> piece, int flush) {
    // The cast only satisfies zlib's non-const pointer type; deflate does not modify its input.
    zs_.next_in = const_cast<Bytef*>(piece.data());
    zs_.avail_in = uInt(piece.size());
    for (;;) {
        zs_.next_out = zbuf_.data();
        zs_.avail_out = uInt(zbuf_.size());
        int rc = ::deflate(&zs_, flush);
        if (rc == Z_STREAM_ERROR) return fail("Compression failed");
        std::size_t n = zbuf_.size() - zs_.avail_out;
        // zlib may hold input back and produce nothing yet, so zero output is normal here.
        if (n) {
            TRY(put(std::span<const std::uint8_t>(zbuf_.data(), n)));
            open_->comp_size += n;
        }
        // Without a flush, leftover output space means all input has been taken in; a full buffer
        // means there may be more. If the output filled exactly, the next round yields nothing and
        // a Z_BUF_ERROR, which is harmless, so only Z_STREAM_ERROR is treated as failure. When
        // finishing, only Z_STREAM_END proves the stream is complete.
        if (flush == Z_FINISH ? rc == Z_STREAM_END : zs_.avail_out != 0) return {};
    }
}

Status ZipWriter::write(std::span<const std::uint8_t> piece) {
    if (!open_) return fail("No entry is being written");
    // zlib counts in 32-bit units; feed very large pieces in parts.
    constexpr std::size_t STEP = 1u << 30;
    while (!piece.empty()) {
        auto part = piece.first(std::min(piece.size(), STEP));
        // The CRC runs over the uncompressed bytes and carries on from the previous part, so how
        // the caller cuts the pieces does not change it.
        open_->crc = archive::crc32(open_->crc, part);
        open_->size += part.size();
        if (deflating_) {
            TRY(deflate_piece(part, Z_NO_FLUSH));
        } else {
            TRY(put(part));
            open_->comp_size += part.size();
        }
        piece = piece.subspan(part.size());
    }
    return {};
}

Status ZipWriter::end() {
    if (!open_) return fail("No entry is being written");
    if (deflating_) {
        // Needed even if nothing was written, since an empty Deflate entry still needs a
        // terminated stream. comp_size is final only after this call.
        TRY(deflate_piece({}, Z_FINISH));
        deflateEnd(&zs_);
        deflating_ = false;
    }
    Entry& e = *open_;
    // MAX32 itself is refused because readers take it as the ZIP64 marker. The entry stays open
    // after this failure, so check_open then blocks further entries and finish.
    if (!e.local_zip64 && (e.size >= MAX32 || e.comp_size >= MAX32))
        return fail(fmt::format("Entry too large without a size hint: {}", e.name));
    // The header went out before the data: fill in the CRC and sizes now.
    Bytes patch;
    patch.u32(e.crc);
    patch.u32(e.local_zip64 ? MAX32 : std::uint32_t(e.comp_size));
    patch.u32(e.local_zip64 ? MAX32 : std::uint32_t(e.size));
    // The CRC starts at byte 14, after the signature (4) and five 16-bit fields (10); the two
    // sizes follow it directly.
    TRY(pwrite_all(fd_, patch.b, e.header_offset + 14));
    if (e.local_zip64) {
        Bytes sizes;
        sizes.u64(e.size);
        sizes.u64(e.comp_size);
        // Skips the 30 fixed bytes, the name and the extra field's id and length: for "a.txt" the
        // sizes start 39 bytes into the header.
        TRY(pwrite_all(fd_, sizes.b, e.header_offset + 30 + e.name.size() + 4));
    }
    // e refers to the entry inside open_, so it must be moved out before the reset.
    entries_.push_back(std::move(e));
    open_.reset();
    return {};
}

Status ZipWriter::copy_raw(const ZipArchive& src, std::uint64_t index, std::optional<std::string_view> rename) {
    TRY(check_open());
    auto info = TRY(src.raw_info(index));
    Entry e;
    if (rename) {
        e.name = std::string(*rename);
    } else {
        auto n = src.name(index);
        if (!n) return fail("Invalid argument");
        e.name = std::string(*n);
    }
    if (e.name.size() > MAX16) return fail("Entry name too long");
    e.method = info.method;
    // Worked out from the name being written, not taken from the source, as a rename may add or
    // drop non-ASCII characters.
    e.flags = name_flags(e.name);
    e.dos_time = info.dos_time;
    e.dos_date = info.dos_date;
    e.crc = info.crc;
    e.comp_size = info.comp_size;
    e.size = info.size;
    e.made_by_os = info.made_by_os;
    e.external_attrs = info.external_attrs;
    // The sizes are exact here, so the limit is the real one and not the earlier ZIP64_HINT.
    e.local_zip64 = info.size >= MAX32 || info.comp_size >= MAX32;
    TRY(put_local_header(e));
    std::uint64_t copied = 0;
    TRY(src.read_raw(index, [&](std::span<const std::uint8_t> piece) -> Status {
        copied += piece.size();
        return put(piece);
    }));
    // The header already promises comp_size bytes, so a source that delivers another amount fails
    // and the entry is left out of the directory.
    if (copied != e.comp_size) return fail("Unexpected length of data");
    entries_.push_back(std::move(e));
    return {};
}

Status ZipWriter::finish(Flush flush) {
    TRY(check_open());
    const std::uint64_t cd_offset = offset_;
    Bytes cd;
    for (const Entry& e : entries_) {
        // Each value is judged alone, and the extra field holds only those that overflow, in this
        // fixed order. An entry that is small but lies beyond 4 GiB gets just its offset, 8 bytes.
        const bool big_size = e.size >= MAX32, big_comp = e.comp_size >= MAX32, big_off = e.header_offset >= MAX32;
        const bool zip64 = big_size || big_comp || big_off;
        Bytes extra;
        if (zip64) {
            extra.u16(0x0001);
            extra.u16(std::uint16_t(8 * (int(big_size) + int(big_comp) + int(big_off))));
            if (big_size) extra.u64(e.size);
            if (big_comp) extra.u64(e.comp_size);
            if (big_off) extra.u64(e.header_offset);
        }
        // Includes local_zip64 so that an entry hinted as large but ending small states the same
        // version here as in its local header.
        const std::uint16_t needed = version_needed(e.method, zip64 || e.local_zip64);
        cd.u32(0x02014b50);
        // The high byte is the system that defines the attributes, the low byte a version of at
        // least 20: a Unix entry needing 10 gives 0x0314.
        cd.u16(std::uint16_t((e.made_by_os << 8) | std::max<std::uint16_t>(needed, 20)));
        cd.u16(needed);
        cd.u16(e.flags);
        cd.u16(e.method);
        cd.u16(e.dos_time);
        cd.u16(e.dos_date);
        cd.u32(e.crc);
        cd.u32(big_comp ? MAX32 : std::uint32_t(e.comp_size));
        cd.u32(big_size ? MAX32 : std::uint32_t(e.size));
        cd.u16(std::uint16_t(e.name.size()));
        cd.u16(std::uint16_t(extra.b.size()));
        cd.u16(0);  // comment
        cd.u16(0);  // disk
        cd.u16(0);  // internal attributes
        cd.u32(e.external_attrs);
        cd.u32(big_off ? MAX32 : std::uint32_t(e.header_offset));
        cd.text(e.name);
        cd.b.insert(cd.b.end(), extra.b.begin(), extra.b.end());
    }
    const std::uint64_t cd_size = cd.b.size(), count = entries_.size();
    TRY(put(cd.b));
    Bytes tail;
    if (count >= MAX16 || cd_size >= MAX32 || cd_offset >= MAX32) {
        // The ZIP64 locator below must point at this record, which starts right after the
        // directory just written.
        const std::uint64_t record = offset_;
        tail.u32(0x06064b50);
        // The record's length without its signature and this field: two 2-byte, two 4-byte and
        // four 8-byte fields make 44.
        tail.u64(44);
        tail.u16(45);
        tail.u16(45);
        tail.u32(0);
        tail.u32(0);
        tail.u64(count);
        tail.u64(count);
        tail.u64(cd_size);
        tail.u64(cd_offset);
        tail.u32(0x07064b50);
        tail.u32(0);
        tail.u64(record);
        tail.u32(1);
    }
    tail.u32(0x06054b50);
    tail.u16(0);
    tail.u16(0);
    // Exactly 65535 entries also use the ZIP64 record, because that number is the marker;
    // read_zip_names declines such a count as well.
    tail.u16(count >= MAX16 ? MAX16 : std::uint16_t(count));
    tail.u16(count >= MAX16 ? MAX16 : std::uint16_t(count));
    tail.u32(cd_size >= MAX32 ? MAX32 : std::uint32_t(cd_size));
    tail.u32(cd_offset >= MAX32 ? MAX32 : std::uint32_t(cd_offset));
    tail.u16(0);
    TRY(put(tail.b));
    if (flush == Flush::Now && ::fsync(fd_) != 0) return fail(std::strerror(errno));
    finished_ = true;
    return {};
}

}  // namespace kavrel::archive
