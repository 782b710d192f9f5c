#pragma once
// Pixel sizes read from image headers alone (no pixel data is decoded): JPEG, PNG, GIF, WebP,
// BMP and AVIF, the page formats of the library.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace kavrel::reader {

enum class ImageFormat { Jpeg, Png, Gif, Webp, Bmp, Avif };

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The format an image file name's extension names, or none.
std::optional<ImageFormat> image_format_for_extension(const std::filesystem::path& path);
// The format the bytes' signature shows, or none.
std::optional<ImageFormat> image_format_of_bytes(std::span<const std::uint8_t> bytes);

// None when the header is not one of `format`, is damaged, or gives a zero size.
std::optional<ImageSize> header_size(ImageFormat format, std::span<const std::uint8_t> bytes);
// Reads no further into the file than the header goes.
std::optional<ImageSize> header_size(ImageFormat format, const std::filesystem::path& file);

}  // namespace kavrel::reader
