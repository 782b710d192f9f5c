/*
 * Shows what optimizing a folder would do by encoding up to five of its pages in memory, without
 * writing an output. gather_samples picks the pages, best_optimized_bytes encodes each one, and
 * before and after are returned as data URLs beside their sizes. Nothing here looks at the cancel
 * flag or reports progress.
 */
#include <fmt/format.h>

#include <algorithm>

#include "archive/zip_archive.h"
#include "lib/digest.h"
#include "library/names.h"
#include "lib/text.h"
#include "library/walk.h"
#include "optimize/optimize.h"
#include "optimize/read_file.h"

namespace fs = std::filesystem;

namespace kavrel::optimize {

// Expects lower-case extensions without a dot; anything else, an empty string included, is
// labelled JPEG.
std::string preview_mime(std::string_view ext) {
    if (ext == "png") return "image/png";
    if (ext == "webp") return "image/webp";
    if (ext == "avif") return "image/avif";
    return "image/jpeg";
}

namespace {

struct Sample {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string ext;
};

std::string data_url(std::string_view ext, const std::vector<std::uint8_t>& bytes) {
    return fmt::format("data:{};base64,{}", preview_mime(ext),
                       base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

std::string lower_ext_of_name(std::string_view name) {
    std::string ext = ascii_lower(library::name_extension(name));
    return is_valid_utf8(ext) ? ext : std::string();
}

// Loose images win: archives are searched only when the folder has none, and then just one archive
// is opened. A page that cannot be read fails the call rather than being left out.
Result<std::vector<Sample>> gather_samples(const fs::path& path) {
    std::vector<Sample> samples;
    std::vector<fs::path> images;
    TRY(library::collect_images_recursive(path, images));
    if (!images.empty()) {
        // Sorted before the cut, so the five kept are the first by path, not by the order of the
        // walk.
        std::stable_sort(images.begin(), images.end());
        if (images.size() > 5) images.resize(5);
        for (const auto& img : images) {
            std::string name = img.filename().native();
            samples.push_back({is_valid_utf8(name) && !name.empty() ? name : "page", TRY(read_file(img)),
                               library::ext_lower(img)});
        }
        return samples;
    }
    std::vector<fs::path> archives;
    TRY(library::collect_cbz_recursive(path, archives));
    if (archives.empty()) return fail("No image files or CBZ pages found for preview");
    auto zip = TRY(archive::ZipArchive::open(archives.front()));
    struct Kept {
        std::string name;
        std::uint64_t index;
    };
    // Sorting by name loses the archive order, so each name carries the index that zip.read needs.
    std::vector<Kept> kept;
    for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
        auto name = zip.name(i);
        if (!name || zip.is_dir(i) || zip.is_symlink(i) || !library::is_image_name(*name)) continue;
        kept.push_back({std::string(*name), i});
    }
    if (kept.empty()) return fail("No readable image page found in CBZ/ZIP");
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.name < b.name; });
    if (kept.size() > 5) kept.resize(5);
    for (const auto& k : kept) {
        std::string_view last = k.name;
        // For "ch1/003.PNG" this leaves "003.PNG", whose extension becomes "png".
        if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
        std::string name = !last.empty() && is_valid_utf8(last) ? std::string(last) : "page";
        samples.push_back({name, TRY(zip.read(k.index)), lower_ext_of_name(last)});
    }
    return samples;
}

}  // namespace

Result<OptimizePreview> preview_optimization_impl(const fs::path& path, std::string_view format,
                                                  std::uint32_t max_width, std::uint32_t max_height,
                                                  std::uint8_t quality, bool grayscale) {
    const std::string fmt_norm = normalise_format(format);
    const std::uint8_t q = std::clamp<std::uint8_t>(quality, 1, 100);
    auto samples = TRY(gather_samples(path));
    OptimizePreview preview;
    for (auto& s : samples) {
        // A page that cannot be decoded or encoded ends the whole preview with its error, while a
        // real run copies such a page unchanged and counts it as failed.
        auto r = TRY(best_optimized_bytes(s.bytes, s.ext, fmt_norm, max_width, max_height, q, grayscale));
        PreviewSample p;
        p.name = s.name;
        p.input_bytes = s.bytes.size();
        p.output_bytes = r.bytes.size();
        p.input_data_url = data_url(s.ext, s.bytes);
        p.output_data_url = data_url(r.ext, r.bytes);
        p.reencoded = r.reencoded;
        // Totals cover the samples only and count raw bytes; the base64 text is about a third
        // longer.
        preview.input_bytes += p.input_bytes;
        preview.output_bytes += p.output_bytes;
        preview.samples.push_back(std::move(p));
    }
    return preview;
}

}  // namespace kavrel::optimize
