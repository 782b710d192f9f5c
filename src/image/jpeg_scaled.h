#pragma once
// JPEG pages decoded by libjpeg straight from the bytes in memory, scaled down by the decoder's own
// DCT scaling. vips' loader hands libjpeg its input 4 KB at a time, which keeps libjpeg-turbo off
// its fast Huffman path for most of a colour page (it needs a few KB of input ahead of every
// block group); over the whole buffer the same decoder runs a quarter faster. The bytes, the
// library and the pixels are the same as vips' loader's: grey pages give one band, YCbCr and RGB
// pages three; a page cut short fails, other damage is a warning (vips' "fail on truncated").
// No metadata is read (EXIF, ICC profile, density): what is made of these pixels is stored without.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"

namespace kavrel::image {

struct JpegPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t full_width = 0;  // the page's own size, before the decoder's scaling
    std::uint32_t full_height = 0;
    int bands = 0;                    // 1 grey, 3 RGB
    std::vector<std::uint8_t> pixels;  // rows top to bottom, bands interleaved
};

// Pages of more pixels than this (before scaling) are left to vips' loader: the decoder's buffers
// for a progressive page are as large as the page, whatever the scale.
inline constexpr std::uint64_t MAX_DIRECT_JPEG_PIXELS = std::uint64_t(1) << 27;

// A page decoded as its rows are asked for: the decoder runs only as far as the furthest row
// asked, and every row it has decoded stays readable. `bytes` given to `open` must outlive the
// object. Not safe to use from two threads at once (callers lock).
class JpegRows {
public:
    // `shrink_for` and what is declined as for decode_jpeg_scaled below; the header is read and
    // the decoder started here.
    static Result<std::optional<std::unique_ptr<JpegRows>>> open(
        std::span<const std::uint8_t> bytes, const std::function<int(std::uint32_t, std::uint32_t)>& shrink_for);
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;

    std::uint32_t width() const;  // the scaled size, as vips' loader gives it
    std::uint32_t height() const;
    std::uint32_t full_width() const;  // the page's own size
    std::uint32_t full_height() const;
    int bands() const;  // 1 grey, 3 RGB
    // Decodes rows up to (not including) `rows`; asking for all of them reads the page to its
    // last row. A failure stays: every later call answers it.
    Result<void> decode_to(std::uint32_t rows);
    // Row y (below what decode_to has reached), width() × bands() bytes.
    const std::uint8_t* row(std::uint32_t y) const;
    // libjpeg's first warning so far, if any.
    std::optional<std::string> warning() const;

private:
    struct State;
    JpegRows();
    std::unique_ptr<State> state_;
};

// `shrink_for` is given the page's full width and height and answers 1, 2, 4 or 8. Answers no
// pixels (and no error) for what this decoder leaves to vips: CMYK and YCCK pages, other
// component counts, and pages above MAX_DIRECT_JPEG_PIXELS. `warning` receives the first of
// libjpeg's warnings, if any.
Result<std::optional<JpegPixels>> decode_jpeg_scaled(std::span<const std::uint8_t> bytes,
                                                     const std::function<int(std::uint32_t, std::uint32_t)>& shrink_for,
                                                     std::string* warning = nullptr);

}  // namespace kavrel::image
