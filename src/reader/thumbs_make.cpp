#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "image/image.h"
#include "lib/atomic_write.h"
#include "lib/dispatcher_commands.h"
#include "reader/page_loc.h"
#include "reader/thumbs.h"
#include "reader/thumbs_files.h"

namespace kavrel::thumbs {

namespace fs = std::filesystem;

namespace {

constexpr int QUALITY = 80;

// vips threads for one thumbnail: up to max_makers are made at once, each with a decoder thread
// of its own besides vips' threads, so each takes an equal share of the processors. With vips'
// own count (one thread per processor) in each, the makers crowd out each other's decoders.
int vips_threads_per_maker() {
    static const int threads = std::max(1, int(cpu_count() / max_makers()) - 1);
    return threads;
}

// Every writer gets a temporary name of its own: two makers of one key, or a maker beside
// another process on the same folder, never write through the same file.
fs::path temp_name(const fs::path& final_path) {
    static std::atomic<std::uint64_t> counter{0};
    auto name = final_path.filename().string();
    name.resize(name.size() - 4);  // ".jpg"
    return final_path.parent_path() / fmt::format("{}.{}-{}.jpg.tmp", name, ::getpid(), counter.fetch_add(1));
}

// Not flushed to disk: a thumbnail can always be made again, and flushing took as long as a
// tenth of making one. A file that a crash of the system left empty or cut short is no whole
// JPEG and counts as missing (see whole_jpeg).
void store(const fs::path& path, std::span<const std::uint8_t> jpeg) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    (void)write_file_unflushed(path, temp_name(path), jpeg);  // a thumbnail that cannot be kept is still answered
}

// Starts with the JPEG start-of-image marker and ends with its end-of-image marker, as every
// thumbnail the encoder writes does.
bool whole_jpeg(const std::vector<std::uint8_t>& b) {
    return b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[b.size() - 2] == 0xFF && b[b.size() - 1] == 0xD9;
}

std::optional<std::vector<std::uint8_t>> read_cached(const fs::path& path) {
    auto bytes = read_whole(path);
    if (bytes && !whole_jpeg(*bytes)) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<Thumb> get_or_make(std::string_view key, std::uint32_t width, std::uint32_t height,
                                 const Source& source) {
    auto path = cache_path(key);
    if (path) {
        if (auto bytes = read_cached(*path)) {
            touch(*path);
            return Thumb{std::move(*bytes), "image/jpeg"};
        }
    }
    Permit permit;
    // Made by another caller while this one waited.
    if (path)
        if (auto bytes = read_cached(*path)) return Thumb{std::move(*bytes), "image/jpeg"};
    std::optional<SourcePage> page = source();
    if (!page) return std::nullopt;
    auto jpeg = image::thumbnail_jpeg(page->bytes, {width, height}, QUALITY, vips_threads_per_maker());
    if (!jpeg) return Thumb{std::move(page->bytes), std::string(reader::mime_for_name(page->name))};
    if (path) store(*path, *jpeg);
    return Thumb{std::move(*jpeg), "image/jpeg"};
}

}  // namespace kavrel::thumbs
