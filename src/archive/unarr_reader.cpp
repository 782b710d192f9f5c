#include "archive/unarr_reader.h"

#include <unarr.h>

#include <algorithm>
#include <fmt/format.h>
#include <new>
#include <optional>

#include "archive/page_size_cap.h"

namespace kavrel::archive {

namespace {

constexpr std::size_t CHUNK = 1 << 20;
constexpr std::size_t MAX_RESERVE = 64 << 20;

class UnarrReader final : public ArchiveReader {
public:
    UnarrReader(RegularFile file, ar_stream* stream, ar_archive* ar)
        : file_(std::move(file)), stream_(stream), ar_(ar) {}
    ~UnarrReader() override {
        ar_close_archive(ar_);
        ar_close(stream_);
    }
    UnarrReader(const UnarrReader&) = delete;
    UnarrReader& operator=(const UnarrReader&) = delete;

    Step next() override {
        if (final_) return *final_;
        if (!ar_parse_entry(ar_)) return *(final_ = ar_at_eof(ar_) ? Step::End : Step::Error);
        const char* name = ar_entry_get_name(ar_);
        name_ = name ? name : "";
        return Step::Entry;
    }

    const std::string& entry_name() const override { return name_; }

    // unarr does not hand out folder entries of RAR archives.
    bool entry_is_dir() const override { return false; }

    Result<std::vector<std::uint8_t>> read_entry() override {
        std::vector<std::uint8_t> out;
        try {
            std::size_t size = ar_entry_get_size(ar_);
            if (size > MAX_PAGE_BYTES) return fail(PAGE_TOO_LARGE);
            out.reserve(std::min(size, MAX_RESERVE));
            while (out.size() < size) {
                std::size_t n = std::min(CHUNK, size - out.size());
                std::size_t at = out.size();
                out.resize(at + n);
                // unarr checks the entry's CRC when its last bytes are taken.
                if (!ar_entry_uncompress(ar_, out.data() + at, n))
                    return fail(fmt::format("cannot decompress {}", name_));
            }
        } catch (const std::bad_alloc&) {
            return fail("archive entry too large for memory");
        }
        return out;
    }

    // The next ar_parse_entry moves past the current entry by itself.
    Status skip_entry() override { return {}; }

private:
    RegularFile file_;
    ar_stream* stream_;
    ar_archive* ar_;
    std::string name_;
    std::optional<Step> final_;
};

}  // namespace

Result<std::unique_ptr<ArchiveReader>> open_unarr_rar_reader(RegularFile file, const std::filesystem::path& path) {
    // unarr opens by name only, through stdio (whose buffer stands in for our own read buffer).
    // The descriptor's own name reopens the very file that was checked, whatever the path names now.
    std::string own = fmt::format("/proc/self/fd/{}", file.fd());
    ar_stream* stream = ar_open_file(own.c_str());
    if (!stream) return fail(fmt::format("{}: cannot open file", path.string()));
    ar_archive* ar = ar_open_rar_archive(stream);
    if (!ar) {
        ar_close(stream);
        return fail(fmt::format("{}: not a RAR archive", path.string()));
    }
    return std::make_unique<UnarrReader>(std::move(file), stream, ar);
}

}  // namespace kavrel::archive
