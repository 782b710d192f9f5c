#include "archive/unarr_reader.h"

#include <unarr.h>

#include <algorithm>
#include <fmt/format.h>
#include <new>
#include <optional>

namespace kavrel::archive {

namespace {

constexpr std::size_t CHUNK = 1 << 20;
constexpr std::size_t MAX_RESERVE = 64 << 20;

class UnarrReader final : public ArchiveReader {
public:
    UnarrReader(ar_stream* stream, ar_archive* ar) : stream_(stream), ar_(ar) {}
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
    ar_stream* stream_;
    ar_archive* ar_;
    std::string name_;
    std::optional<Step> final_;
};

}  // namespace

Result<std::unique_ptr<ArchiveReader>> open_unarr_rar_reader(const std::filesystem::path& path) {
    // unarr reads through stdio, whose buffer stands in for our own read buffer.
    ar_stream* stream = ar_open_file(path.c_str());
    if (!stream) return fail(fmt::format("{}: cannot open file", path.string()));
    ar_archive* ar = ar_open_rar_archive(stream);
    if (!ar) {
        ar_close(stream);
        return fail(fmt::format("{}: not a RAR archive", path.string()));
    }
    return std::make_unique<UnarrReader>(stream, ar);
}

}  // namespace kavrel::archive
