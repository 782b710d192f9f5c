#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "archive/zip_archive.h"
#include "image/image.h"
#include "library/io_error.h"
#include "library/names.h"
#include "library/walk.h"
#include "optimize/optimize.h"
#include "optimize/read_file.h"

namespace fs = std::filesystem;

namespace kavrel::optimize {

namespace {

// Enough of a page for its header, a JPEG's usual metadata segments before its frame header included.
constexpr std::size_t HEADER_BYTES = 64 * 1024;

// The loader the extension names; the content is not sniffed, and AVIF has no header reader here.
image::Format format_of_ext(std::string_view ext) {
    if (ext == "jpg" || ext == "jpeg") return image::Format::Jpeg;
    if (ext == "png") return image::Format::Png;
    if (ext == "gif") return image::Format::Gif;
    if (ext == "webp") return image::Format::Webp;
    if (ext == "bmp") return image::Format::Bmp;
    return image::Format::Unknown;
}

}  // namespace

Result<ImageAnalysis> analyze_images_impl(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return fail(fmt::format("Not a folder: {}", path.string()));
    std::vector<fs::path> images;
    TRY(library::collect_images_recursive(path, images));
    // The pages of the CBZ and ZIP volumes count too: the optimizer converts them as well.
    std::vector<fs::path> archives;
    TRY(library::collect_cbz_recursive(path, archives));
    ImageAnalysis a;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> sizes;
    for (const auto& img : images) {
        auto size = fs::file_size(img, ec);
        if (ec) return fail(library::io_error_text(ec));
        a.total_bytes += size;
        auto format = format_of_ext(library::ext_lower(img));
        if (format == image::Format::Unknown) continue;
        auto bytes = read_file(img);
        if (!bytes) continue;
        if (auto box = image::header_size(*bytes, format)) ++sizes[{box->width, box->height}];
    }
    a.files = images.size();
    for (const auto& file : archives) {
        // One that does not open is left to the run, which reports it.
        auto zip = archive::ZipArchive::open(file);
        if (!zip) continue;
        for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
            auto name = zip->name(i);
            if (!name || zip->is_dir(i) || zip->is_symlink(i) || !library::is_image_name(*name)) continue;
            auto info = zip->raw_info(i);
            if (!info) continue;
            ++a.files;
            a.total_bytes += info->size;
            auto format = format_of_ext(library::ext_lower(fs::path(std::string(*name))));
            if (format == image::Format::Unknown) continue;
            // The header alone, so a page is neither read whole nor decoded; our BMP reader wants
            // the whole file.
            auto head = format == image::Format::Bmp ? zip->read(i) : zip->read_head(i, HEADER_BYTES);
            if (!head) continue;
            if (auto box = image::header_size(*head, format)) ++sizes[{box->width, box->height}];
        }
    }
    a.average_bytes = a.files ? a.total_bytes / a.files : 0;
    for (const auto& [wh, n] : sizes) a.dimensions.push_back({wh.first, wh.second, n});
    std::stable_sort(a.dimensions.begin(), a.dimensions.end(), [](const auto& x, const auto& y) {
        if (x.files != y.files) return x.files > y.files;
        return x.width > y.width;
    });
    if (a.dimensions.size() > 6) a.dimensions.resize(6);
    return a;
}

}  // namespace kavrel::optimize
