#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "image/image.h"
#include "lib/atomic_write.h"
#include "reader/page_loc.h"
#include "reader/thumbs.h"
#include "reader/thumbs_files.h"

namespace kavrel::thumbs {

namespace fs = std::filesystem;

namespace {

constexpr int QUALITY = 80;

// Every writer gets a temporary name of its own: two makers of one key, or a maker beside
// another process on the same folder, never write through the same file.
fs::path temp_name(const fs::path& final_path) {
    static std::atomic<std::uint64_t> counter{0};
    auto name = final_path.filename().string();
    name.resize(name.size() - 4);  // ".jpg"
    return final_path.parent_path() / fmt::format("{}.{}-{}.jpg.tmp", name, ::getpid(), counter.fetch_add(1));
}

void store(const fs::path& path, std::span<const std::uint8_t> jpeg) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    (void)write_file_atomic(path, temp_name(path), jpeg);  // a thumbnail that cannot be kept is still answered
}

}  // namespace

std::optional<Thumb> get_or_make(std::string_view key, std::uint32_t width, std::uint32_t height,
                                 const Source& source) {
    auto path = cache_path(key);
    if (path) {
        if (auto bytes = read_whole(*path)) {
            touch(*path);
            return Thumb{std::move(*bytes), "image/jpeg"};
        }
    }
    Permit permit;
    // Made by another caller while this one waited.
    if (path)
        if (auto bytes = read_whole(*path)) return Thumb{std::move(*bytes), "image/jpeg"};
    std::optional<SourcePage> page = source();
    if (!page) return std::nullopt;
    auto jpeg = image::thumbnail_jpeg(page->bytes, {width, height}, QUALITY);
    if (!jpeg) return Thumb{std::move(page->bytes), std::string(reader::mime_for_name(page->name))};
    if (path) store(*path, *jpeg);
    return Thumb{std::move(*jpeg), "image/jpeg"};
}

}  // namespace kavrel::thumbs
