#include "archive/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <locale.h>

#include <algorithm>
#include <fmt/format.h>
#include <new>
#include <optional>

#include "archive/page_size_cap.h"

namespace kavrel::archive {

namespace {

// Reserving the declared size saves copies; a bogus header must not reserve gigabytes up front.
constexpr la_int64_t MAX_RESERVE = 64 << 20;

// libarchive converts entry names through the current locale; under the C locale a 7z name
// with any non-ASCII letter is lost. The reader switches its own thread to UTF-8 while it works.
class Utf8LocaleScope {
public:
    Utf8LocaleScope() {
        static locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
        if (utf8) previous_ = uselocale(utf8);
    }
    ~Utf8LocaleScope() {
        if (previous_) uselocale(previous_);
    }
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

private:
    locale_t previous_ = locale_t(0);
};

std::string error_text(::archive* a) {
    const char* s = archive_error_string(a);
    return s ? s : "archive read error";
}

class LibarchiveReader final : public ArchiveReader {
public:
    LibarchiveReader(::archive* a, RegularFile file, ArchiveFormat format)
        : a_(a), file_(std::move(file)), format_(format) {}
    ~LibarchiveReader() override {
        Utf8LocaleScope utf8;
        archive_read_free(a_);  // before file_ closes the descriptor it reads from
    }
    LibarchiveReader(const LibarchiveReader&) = delete;
    LibarchiveReader& operator=(const LibarchiveReader&) = delete;

    Step next() override {
        if (final_) return *final_;
        Utf8LocaleScope utf8;
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(a_, &entry);
        if (r == ARCHIVE_EOF) return *(final_ = Step::End);
        // A warning here is about names that could not be converted; the entry itself is fine.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return *(final_ = Step::Error);
        entry_ = entry;
        const char* name = archive_entry_pathname_utf8(entry);
        if (!name) name = archive_entry_pathname(entry);
        name_ = name ? name : "";
        return Step::Entry;
    }

    const std::string& entry_name() const override { return name_; }

    bool entry_is_dir() const override {
        return entry_ && archive_entry_filetype(entry_) == AE_IFDIR;
    }

    Result<std::vector<std::uint8_t>> read_entry() override {
        Utf8LocaleScope utf8;
        std::vector<std::uint8_t> out;
        try {
            if (archive_entry_size_is_set(entry_) && archive_entry_size(entry_) > 0) {
                if (std::uint64_t(archive_entry_size(entry_)) > MAX_PAGE_BYTES) return fail(PAGE_TOO_LARGE);
                out.reserve(std::size_t(std::min(archive_entry_size(entry_), MAX_RESERVE)));
            }
            for (;;) {
                const void* block = nullptr;
                std::size_t len = 0;
                la_int64_t offset = 0;
                int r = archive_read_data_block(a_, &block, &len, &offset);
                if (r == ARCHIVE_EOF) break;
                // The 7z and ZIP readers report a checksum mismatch as a warning; a page whose
                // data does not match its checksum is not a page.
                if (r != ARCHIVE_OK) return fail(error_text(a_));
                if (offset < 0 || std::uint64_t(offset) > MAX_PAGE_BYTES) return fail(PAGE_TOO_LARGE);
                if (offset > la_int64_t(out.size())) {  // sparse hole
                    out.reserve(std::size_t(offset));
                    out.resize(std::size_t(offset));
                }
                if (!append_capped(out, block, len)) return fail(PAGE_TOO_LARGE);
            }
        } catch (const std::bad_alloc&) {
            return fail("archive entry too large for memory");
        }
        return out;
    }

    Status skip_entry() override {
        Utf8LocaleScope utf8;
        // libarchive 3.6 skips a 7z entry before the first read by counting bytes only, and the
        // read that follows may then fail ("Truncated 7-Zip file body"). Solid 7z data has to be
        // decompressed to get past it anyway, so pass over it by reading.
        if (format_ == ArchiveFormat::SevenZip) {
            for (;;) {
                const void* block = nullptr;
                std::size_t len = 0;
                la_int64_t offset = 0;
                int r = archive_read_data_block(a_, &block, &len, &offset);
                if (r == ARCHIVE_EOF) return {};
                if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(error_text(a_));
            }
        }
        int r = archive_read_data_skip(a_);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(error_text(a_));
        return {};
    }

private:
    ::archive* a_;
    RegularFile file_;
    ArchiveFormat format_;
    archive_entry* entry_ = nullptr;
    std::string name_;
    std::optional<Step> final_;
};

}  // namespace

Result<std::unique_ptr<ArchiveReader>> open_libarchive_reader(RegularFile file, const std::filesystem::path& path,
                                                              ArchiveFormat format) {
    Utf8LocaleScope utf8;
    ::archive* a = archive_read_new();
    if (!a) return fail("out of memory");
    switch (format) {
        case ArchiveFormat::Rar:
            archive_read_support_format_rar(a);
            archive_read_support_format_rar5(a);
            break;
        case ArchiveFormat::Zip:
            // The seekable reader starts from the central directory, like our ZIP module.
            archive_read_support_format_zip_seekable(a);
            break;
        case ArchiveFormat::SevenZip: archive_read_support_format_7zip(a); break;
        case ArchiveFormat::Tar:
            archive_read_support_format_tar(a);
            archive_read_support_filter_all(a);
            break;
    }
    if (archive_read_open_fd(a, file.fd(), ARCHIVE_READ_BUFFER) != ARCHIVE_OK) {
        std::string message = fmt::format("{}: {}", path.string(), error_text(a));
        archive_read_free(a);
        return fail(std::move(message));
    }
    return std::make_unique<LibarchiveReader>(a, std::move(file), format);
}

}  // namespace kavrel::archive
