#include "archive/zip_archive.h"

#include <zip.h>
#include <zstd.h>

#include <boost/crc.hpp>
#include <fmt/format.h>
#include <memory>
#include <utility>

#include "archive/page_size_cap.h"

namespace kavrel::archive {

namespace {

struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using FilePtr = std::unique_ptr<zip_file_t, FileCloser>;

// Whatever an entry claims, never reserve more than this up front.
constexpr zip_uint64_t MAX_RESERVE = 64u << 20;

Result<ZipArchive> open_failed(zip_error_t* err) {
    std::string msg = zip_error_strerror(err);
    zip_error_fini(err);
    return fail(std::move(msg));
}

bool stat_entry(zip_t* za, std::uint64_t index, zip_stat_t& st) {
    zip_stat_init(&st);
    return zip_stat_index(za, index, 0, &st) == 0;
}

bool is_zstd_raw(const zip_stat_t& st) {
    return (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_METHOD_ZSTD &&
           !zip_compression_method_supported(ZIP_METHOD_ZSTD, 0);
}

bool is_encrypted(const zip_stat_t& st) {
    return (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
}

// Opens the entry without a password; Zstandard entries are opened raw.
Result<FilePtr> open_entry(zip_t* za, std::uint64_t index, const zip_stat_t& st) {
    zip_flags_t flags = 0;
    if (is_zstd_raw(st)) {
        if (is_encrypted(st)) return fail("No password provided");
        flags = ZIP_FL_COMPRESSED;
    }
    zip_file_t* f = zip_fopen_index(za, index, flags);
    if (!f) return fail(zip_strerror(za));
    return FilePtr(f);
}

Result<std::vector<std::uint8_t>> read_all(zip_file_t* f, zip_uint64_t expected) {
    if (expected > MAX_PAGE_BYTES) return fail(PAGE_TOO_LARGE);
    std::vector<std::uint8_t> out;
    out.reserve(std::min(expected, MAX_RESERVE));
    std::uint8_t buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) return fail(zip_file_strerror(f));
        if (n == 0) break;
        if (!append_capped(out, buf, std::size_t(n))) return fail(PAGE_TOO_LARGE);
    }
    return out;
}

Result<std::vector<std::uint8_t>> decode_zstd(const std::vector<std::uint8_t>& packed, const zip_stat_t& st) {
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> ds(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!ds) return fail("Malloc failure");
    const zip_uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    if (size > MAX_PAGE_BYTES) return fail(PAGE_TOO_LARGE);
    std::vector<std::uint8_t> out;
    out.reserve(std::min(size, MAX_RESERVE));
    ZSTD_inBuffer in{packed.data(), packed.size(), 0};
    std::uint8_t buf[65536];
    size_t last = 1;
    while (in.pos < in.size || last != 0) {
        ZSTD_outBuffer ob{buf, sizeof buf, 0};
        size_t before = in.pos;
        last = ZSTD_decompressStream(ds.get(), &ob, &in);
        if (ZSTD_isError(last)) return fail(fmt::format("Zstandard error: {}", ZSTD_getErrorName(last)));
        out.insert(out.end(), buf, buf + ob.pos);
        if (out.size() > size) return fail("Unexpected length of data");
        if (ob.pos == 0 && in.pos == before && last != 0) return fail("Premature end of file");
    }
    if (out.size() != size) return fail("Unexpected length of data");
    boost::crc_32_type crc;
    crc.process_bytes(out.data(), out.size());
    if ((st.valid & ZIP_STAT_CRC) && crc.checksum() != st.crc) return fail("CRC error");
    return out;
}

}  // namespace

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
    return open(TRY(open_regular_file(path)));
}

Result<ZipArchive> ZipArchive::open(RegularFile file) {
    int code = 0;
    // libzip reads through its own duplicate of the descriptor and closes ours only on success.
    zip_t* za = zip_fdopen(file.fd(), ZIP_RDONLY, &code);
    if (!za) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        return open_failed(&err);
    }
    (void)file.release();
    return ZipArchive(za);
}

Result<ZipArchive> ZipArchive::open_memory(std::span<const std::uint8_t> bytes) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) return open_failed(&err);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) {
        zip_source_free(src);
        return open_failed(&err);
    }
    zip_error_fini(&err);
    return ZipArchive(za);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : za_(std::exchange(other.za_, nullptr)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
    if (this != &other) {
        if (za_) zip_discard(za_);
        za_ = std::exchange(other.za_, nullptr);
    }
    return *this;
}

ZipArchive::~ZipArchive() {
    if (za_) zip_discard(za_);
}

std::uint64_t ZipArchive::entry_count() const {
    zip_int64_t n = zip_get_num_entries(za_, 0);
    return n < 0 ? 0 : std::uint64_t(n);
}

std::optional<std::string_view> ZipArchive::name(std::uint64_t index) const {
    const char* n = zip_get_name(za_, index, 0);
    if (!n) return std::nullopt;
    return std::string_view(n);
}

bool ZipArchive::is_dir(std::uint64_t index) const {
    auto n = name(index);
    return n && !n->empty() && (n->back() == '/' || n->back() == '\\');
}

std::optional<std::uint32_t> ZipArchive::unix_mode(std::uint64_t index) const {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za_, index, 0, &opsys, &attr) != 0) return std::nullopt;
    if (opsys != ZIP_OPSYS_UNIX) return std::nullopt;
    return attr >> 16;
}

bool ZipArchive::is_symlink(std::uint64_t index) const {
    auto mode = unix_mode(index);
    return mode && (*mode & 0xA000) == 0xA000;
}

bool ZipArchive::can_open(std::uint64_t index) const {
    zip_stat_t st;
    if (!stat_entry(za_, index, st)) return false;
    return open_entry(za_, index, st).has_value();
}

Result<std::vector<std::uint8_t>> ZipArchive::read(std::uint64_t index) const {
    zip_stat_t st;
    if (!stat_entry(za_, index, st)) return fail(zip_strerror(za_));
    auto f = TRY(open_entry(za_, index, st));
    if (is_zstd_raw(st)) {
        auto packed = TRY(read_all(f.get(), (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0));
        return decode_zstd(packed, st);
    }
    // libzip checks the CRC-32 and the size when the data has been read to its end.
    return read_all(f.get(), (st.valid & ZIP_STAT_SIZE) ? st.size : 0);
}

Result<std::vector<std::uint8_t>> ZipArchive::read_head(std::uint64_t index, std::size_t max_bytes) const {
    zip_stat_t st;
    if (!stat_entry(za_, index, st)) return fail(zip_strerror(za_));
    if (is_zstd_raw(st)) {
        // Decoded whole, as libzstd is fed the raw entry here.
        auto all = TRY(read(index));
        if (all.size() > max_bytes) all.resize(max_bytes);
        return all;
    }
    auto f = TRY(open_entry(za_, index, st));
    std::vector<std::uint8_t> out(max_bytes);
    std::size_t got = 0;
    while (got < max_bytes) {
        zip_int64_t n = zip_fread(f.get(), out.data() + got, max_bytes - got);
        if (n < 0) return fail(zip_file_strerror(f.get()));
        if (n == 0) break;
        got += std::size_t(n);
    }
    out.resize(got);
    return out;
}

}  // namespace kavrel::archive
