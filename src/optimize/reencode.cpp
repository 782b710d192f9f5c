/*
 * Re-encodes one page in memory and decides whether the result is worth keeping.
 * best_optimized_bytes runs the encoder, compares sizes and, when grey was asked for and the
 * result is no smaller, checks whether the source has colour. optimized_or_passthrough wraps it so
 * that a failure yields the source bytes instead of an error. No state is shared between calls.
 */
#include <fmt/format.h>

#include "image/image.h"
#include "optimize/optimize.h"

namespace kavrel::optimize {

namespace {

// Decode, shrink, grey, encode.
Result<std::vector<std::uint8_t>> optimized_image_bytes(std::span<const std::uint8_t> bytes, std::string_view format,
                                                        std::uint32_t max_width, std::uint32_t max_height,
                                                        std::uint8_t quality, bool grayscale) {
    // The source outlives every image made of it here: its pixels are decoded from it in place.
    auto decoded = image::Image::decode_sequential(bytes, true);
    if (!decoded) return fail(fmt::format("Could not decode image: {}", decoded.error()));
    image::Image img = std::move(*decoded);
    // Shrinking comes first, so the grey conversion and the encoder handle fewer pixels.
    if (auto size = image::limit_size(img.width(), img.height(), max_width, max_height)) img = TRY(img.resize_to(*size));
    if (grayscale) img = TRY(img.to_grey8());
    if (format == "webp") return image::encode_webp(std::move(img), float(quality));
    if (format == "avif") {
        auto avif = img.encode_avif(quality);
        if (!avif) return fail(fmt::format("Could not encode AVIF: {}", avif.error()));
        return avif;
    }
    return fail("Choose WebP or AVIF output");
}

}  // namespace

// Grey means that under 0.5% of the pixels have channels more than 28 apart, so a few coloured
// specks do not count. Of 65,536 pixels, 327 colourful ones still pass (327,000 < 327,680) and 328
// do not. An empty span counts as grey, since 0 < 5.
bool is_grey_rgb(std::span<const std::uint8_t> rgb) {
    const std::uint64_t pixels = rgb.size() / 3;
    std::uint64_t colourful = 0;
    for (std::uint64_t i = 0; i < pixels; ++i) {
        auto r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        int spread = std::max({r, g, b}) - std::min({r, g, b});
        if (spread > 28) ++colourful;
    }
    return colourful * 1000 < std::max<std::uint64_t>(pixels, 1) * 5;
}

// False also covers a source that cannot be decoded or converted, which makes best_optimized_bytes
// keep the new version.
bool is_grey_source(std::span<const std::uint8_t> bytes) {
    auto decoded = image::Image::decode_sequential(bytes, true);
    if (!decoded) return false;
    // Small images are enlarged to the box as well, so the threshold means the same for all.
    image::Box box = image::fit_size(decoded->width(), decoded->height(), {256, 256});
    auto thumb = decoded->reduce_box(box);
    if (!thumb) return false;
    auto rgb = thumb->to_srgb8();
    if (!rgb) return false;
    auto pixels = rgb->pixels8();
    if (!pixels) return false;
    return is_grey_rgb(*pixels);
}

Result<Optimized> best_optimized_bytes(std::span<const std::uint8_t> bytes, std::string_view ext,
                                       std::string_view format, std::uint32_t max_width, std::uint32_t max_height,
                                       std::uint8_t quality, bool grayscale) {
    auto encoded = TRY(optimized_image_bytes(bytes, format, max_width, max_height, quality, grayscale));
    // A tie keeps the source.
    bool keep_new = encoded.size() < bytes.size();
    // With grey requested, a larger result still replaces a coloured source: 100,000 bytes may
    // become 120,000. A source that is grey already stays as it was, at its full dimensions.
    if (!keep_new && grayscale) keep_new = !is_grey_source(bytes);
    if (keep_new) return Optimized{std::move(encoded), std::string(format), true};
    return Optimized{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::string(ext), false};
}

OptimizedOrPassthrough optimized_or_passthrough(std::span<const std::uint8_t> bytes, std::string_view ext,
                                                std::string_view format, std::uint32_t max_width,
                                                std::uint32_t max_height, std::uint8_t quality, bool grayscale) {
    auto r = best_optimized_bytes(bytes, ext, format, max_width, max_height, quality, grayscale);
    if (r) return {std::move(r->bytes), std::move(r->ext), r->reencoded, false};
    // The source's extension stands; the format's name is used only when there is none.
    return {std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::string(ext.empty() ? format : ext), false, true};
}

}  // namespace kavrel::optimize
