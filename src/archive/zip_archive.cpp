/*
 * Opens ZIP archives through libzip and gives their entries as names, modes and checked data.
 * ZipArchive owns the libzip handle; its read loops over a stream, so whole and piecewise reads
 * pass the same checks. Plain entries are decoded by libzip, while raw Zstandard ones go through
 * refill and decode. Both paths count the delivered bytes in State, and the read that reaches the
 * declared size runs finish, which must find the end of the data before those last bytes are
 * handed out.
 */
#include "archive/zip_archive.h"

#include <zip.h>
#include <zstd.h>

#include <boost/crc.hpp>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>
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

// Copies the text before zip_error_fini, which may free the string that err owns.
Result<ZipArchive> open_failed(zip_error_t* err) {
    std::string msg = zip_error_strerror(err);
    zip_error_fini(err);
    return fail(std::move(msg));
}

bool stat_entry(zip_t* za, std::uint64_t index, zip_stat_t& st) {
    zip_stat_init(&st);
    return zip_stat_index(za, index, 0, &st) == 0;
}

// Both open_entry and stream ask this, so an entry opened raw is also the one that gets a decoder.
// Where libzip can decode Zstandard itself, the answer is false and the entry takes the plain
// path.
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

}  // namespace

// The progress of one entry. done counts delivered bytes and never passes size, because
// ZipEntryStream::read trims each request to what is left.
struct ZipEntryStream::State {
    FilePtr file;
    std::uint64_t size = 0;
    std::uint64_t done = 0;
    std::optional<std::string> error;  // once failed, every later read fails alike
    bool finished = false;             // the end was checked

    // Zstandard entries come raw from libzip and are decoded and checked here.
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> zstd{nullptr, ZSTD_freeDStream};
    std::vector<std::uint8_t> packed;
    ZSTD_inBuffer in{nullptr, 0, 0};
    bool input_end = false;
    std::size_t last = 1;  // what the decoder last returned: 0 once a frame is complete
    std::optional<std::uint32_t> crc;
    boost::crc_32_type sum;

    // libzip checks the CRC-32 and the size when the data is read to its end, so the read that
    // reaches the size also asks for one byte more.
    Result<std::size_t> read_plain(std::span<std::uint8_t> out) {
        const zip_int64_t n = zip_fread(file.get(), out.data(), out.size());
        if (n < 0) return fail(zip_file_strerror(file.get()));
        if (n == 0) return fail("Unexpected length of data");
        done += std::uint64_t(n);
        if (done == size) TRY(finish());
        return std::size_t(n);
    }

    Status finish() {
        finished = true;
        if (zstd) return finish_zstd();
        std::uint8_t extra;
        const zip_int64_t more = zip_fread(file.get(), &extra, 1);
        if (more < 0) return fail(zip_file_strerror(file.get()));
        if (more == 0) return {};
        // More than the directory said: a damaged entry, or a bomb that understates its size,
        // which is told as such once it passes the limit (nothing of it is kept).
        std::uint64_t total = size + std::uint64_t(more);
        std::uint8_t buf[65536];
        // size is at most MAX_PAGE_BYTES (stream refuses more), so this loop drops the surplus
        // piece by piece until the data ends or the total passes the limit. Either way the entry
        // fails; only the message differs.
        while (total <= MAX_PAGE_BYTES) {
            const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
            if (n < 0) return fail(zip_file_strerror(file.get()));
            if (n == 0) return fail("Unexpected length of data");
            total += std::uint64_t(n);
        }
        return fail(PAGE_TOO_LARGE);
    }

    Status refill() {
        // Input the decoder has not yet consumed must stay, as a new zip_fread overwrites packed.
        if (in.pos < in.size || input_end) return {};
        const zip_int64_t n = zip_fread(file.get(), packed.data(), packed.size());
        if (n < 0) return fail(zip_file_strerror(file.get()));
        if (n == 0) input_end = true;
        in = ZSTD_inBuffer{packed.data(), std::size_t(n), 0};
        return {};
    }

    // One decoding step into `out`; how many bytes it gave.
    Result<std::size_t> decode(std::span<std::uint8_t> out) {
        TRY(refill());
        ZSTD_outBuffer ob{out.data(), out.size(), 0};
        const auto before = in.pos;
        last = ZSTD_decompressStream(zstd.get(), &ob, &in);
        if (ZSTD_isError(last)) return fail(fmt::format("Zstandard error: {}", ZSTD_getErrorName(last)));
        // A step that neither gave nor took a byte, with input at hand or none to come, would
        // repeat forever. It is accepted only when the last frame is complete and no input is
        // left.
        if (ob.pos == 0 && in.pos == before && (input_end || in.pos < in.size)) {
            if (last != 0 || in.pos < in.size) return fail("Premature end of file");
        }
        return ob.pos;
    }

    Result<std::size_t> read_zstd(std::span<std::uint8_t> out) {
        std::size_t n = 0;
        // A step may take in input and give nothing. Returning 0 would tell the caller that the
        // entry is over, so go on until bytes come.
        while (n == 0) {
            // Taken before decode, which changes last: with the input used up and the frame
            // complete, a step that gives nothing means the data is shorter than declared.
            const bool stuck_before = input_end && in.pos == in.size && last == 0;
            n = TRY(decode(out));
            if (n == 0 && stuck_before) return fail("Unexpected length of data");
        }
        sum.process_bytes(out.data(), n);
        done += n;
        if (done == size) TRY(finish());
        return n;
    }

    // Past the size the directory gives, the rest of the input must end the frame and give nothing.
    Status finish_zstd() {
        std::uint8_t extra;
        for (;;) {
            TRY(refill());
            // last starts at 1, so even an entry of size 0 must hold at least one complete frame
            // to get out here.
            if (input_end && in.pos == in.size && last == 0) break;
            if (TRY(decode(std::span<std::uint8_t>(&extra, 1))) > 0) return fail("Unexpected length of data");
            if (input_end && in.pos == in.size) {
                if (last != 0) return fail("Premature end of file");
                break;
            }
        }
        if (crc && sum.checksum() != *crc) return fail("CRC error");
        return {};
    }
};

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
        // Only a successful zip_open_from_source takes over src; after a failure it is still ours
        // to free.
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
    // libzip gives -1 for a null handle, which a moved-from archive holds. That counts as no
    // entries; a plain cast would make it a huge number.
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
    // A link such as 0xA1FF keeps both bits; a regular file (0x8000) or a folder (0x4000) does
    // not.
    return mode && (*mode & 0xA000) == 0xA000;
}

bool ZipArchive::can_open(std::uint64_t index) const {
    zip_stat_t st;
    if (!stat_entry(za_, index, st)) return false;
    return open_entry(za_, index, st).has_value();
}

Result<std::vector<std::uint8_t>> ZipArchive::read(std::uint64_t index) const {
    auto entry = TRY(stream(index));
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(std::min<std::uint64_t>(entry.size(), MAX_RESERVE)));
    std::uint8_t buf[65536];
    for (;;) {
        const auto n = TRY(entry.read(buf));
        if (n == 0) break;
        if (!append_capped(out, buf, n)) return fail(PAGE_TOO_LARGE);
    }
    return out;
}

Result<ZipEntryStream> ZipArchive::stream(std::uint64_t index) const {
    zip_stat_t st;
    if (!stat_entry(za_, index, st)) return fail(zip_strerror(za_));
    // An entry without a known size counts as empty. The first read then goes straight to the end
    // check, which fails if the entry yields a byte after all.
    const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    if (size > MAX_PAGE_BYTES) return fail(PAGE_TOO_LARGE);
    auto state = std::make_unique<ZipEntryStream::State>();
    state->file = TRY(open_entry(za_, index, st));
    state->size = size;
    if (is_zstd_raw(st)) {
        // Packed input is limited too: finish_zstd takes in the rest of it even where it gives no
        // output.
        if ((st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size > MAX_PAGE_BYTES) return fail(PAGE_TOO_LARGE);
        state->zstd.reset(ZSTD_createDStream());
        if (!state->zstd) return fail("Malloc failure");
        state->packed.resize(65536);
        if (st.valid & ZIP_STAT_CRC) state->crc = st.crc;
    }
    return ZipEntryStream(std::move(state));
}

ZipEntryStream::ZipEntryStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryStream::ZipEntryStream(ZipEntryStream&&) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&&) noexcept = default;
ZipEntryStream::~ZipEntryStream() = default;

std::uint64_t ZipEntryStream::size() const { return state_->size; }

Result<std::size_t> ZipEntryStream::read(std::span<std::uint8_t> out) {
    auto& s = *state_;
    if (s.error) return fail(*s.error);
    if (s.done == s.size) {
        // An empty entry still has its end checked.
        if (!s.finished) {
            if (auto st = s.finish(); !st) {
                s.error = st.error();
                return fail(st.error());
            }
        }
        return 0;
    }
    // 0 also means the end, so a caller that loops must pass a non-empty buffer. Going on would
    // ask libzip for 0 bytes and take the empty answer for a short entry.
    if (out.empty()) return 0;
    // For 100000 bytes and a buffer of 65536, full reads want 65536 and then 34464, which leaves
    // the byte past the size to finish.
    const auto want = std::size_t(std::min<std::uint64_t>(out.size(), s.size - s.done));
    auto n = s.zstd ? s.read_zstd(out.first(want)) : s.read_plain(out.first(want));
    // Kept because done may already equal size: without it, the next read would return 0 and a
    // failed end check would pass for success.
    if (!n) s.error = n.error();
    return n;
}

}  // namespace kavrel::archive
