#pragma once
// The image layer over libvips that every subsystem shares. Untrusted bytes are decoded only by
// content, through the loader of an allowed format (JPEG, PNG, first frame of a GIF, WebP, BMP by
// our own decoder; pages scaled down on decoding go to libjpeg directly, see jpeg_scaled.h);
// AVIF/HEIF and everything else is refused. Safe on any thread; an Image is a
// cheap reference-counted handle and never changes once made.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"

typedef struct _VipsImage VipsImage;

namespace kavrel::image {

enum class Format { Unknown, Jpeg, Png, Gif, Webp, Bmp, Avif };

// What the leading bytes say the image is. Avif covers every ISO-BMFF image ("ftyp" box), which
// is never decoded.
Format sniff_format(std::span<const std::uint8_t> bytes);

struct Box {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Box&) const = default;
};

// The largest size that fits in `box` with the aspect ratio of width × height kept (at least one
// pixel each way); images smaller than the box are enlarged.
Box fit_size(std::uint32_t width, std::uint32_t height, Box box);

// The size an image of width × height gets under the limits (0 = no limit), or none when it is
// within them (a side exactly at its limit is within). The scale is the smaller of the two
// limit/side ratios in double precision, each side rounded to the nearest pixel (halves away from
// zero) and at least 1; an image is never enlarged.
std::optional<Box> limit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                              std::uint32_t max_height);

// WebP keeps each side within this many pixels.
inline constexpr std::uint32_t WEBP_MAX_SIDE = 16383;
// The AVIF encoder's speed (1 slowest to 10 fastest).
inline constexpr int AVIF_SPEED = 8;

// Starts libvips once for the process: untrusted loaders blocked, HEIF loading blocked, no
// operation cache. Every entry point below calls it; call it before using vips directly.
void ensure_vips();
// While one lives, each vips pipeline uses one thread: held by pools of our own that run one
// image per worker, so the two kinds of threads do not multiply. vips' setting is process-wide, so
// other callers get one thread too meanwhile; the last one to go gives back vips' own count.
class OneVipsThread {
public:
    OneVipsThread();
    ~OneVipsThread();
    OneVipsThread(const OneVipsThread&) = delete;
    OneVipsThread& operator=(const OneVipsThread&) = delete;
};

// Width and height from the header alone, read by the loader of `format` (the bytes are not
// sniffed); fails for Unknown and Avif, and when the header can't be read.
Result<Box> header_size(std::span<const std::uint8_t> bytes, Format format);

class Image {
public:
    Image() = default;
    Image(const Image& other);
    Image& operator=(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image();

    // The whole image (the first frame of a GIF), pixels read when first needed. The bytes are
    // copied, so the caller may drop them.
    static Result<Image> decode(std::span<const std::uint8_t> bytes);
    // The whole image like decode, its pixels decoded front to back as they are asked for and not
    // kept: for one pass of resizing and encoding, the lowest memory. The bytes are copied unless
    // `borrowed`: then the caller keeps them alive for as long as the image and every image made
    // from it.
    static Result<Image> decode_sequential(std::span<const std::uint8_t> bytes, bool borrowed = false);
    // The image already fitted to `box` (as fit would), shrinking while loading where the format
    // allows it; meant to be encoded once, front to back.
    static Result<Image> decode_fitted(std::span<const std::uint8_t> bytes, Box box);
    // Like decode_fitted, but a JPEG is shrunk by its decoder as far as the box allows (the
    // resampler finishes the last factor below two): the quickest, for small pictures to look at.
    static Result<Image> decode_thumbnail(std::span<const std::uint8_t> bytes, Box box);

    std::uint32_t width() const;
    std::uint32_t height() const;
    int bands() const;
    // Grey with alpha or RGBA, of any depth.
    bool has_alpha() const;

    // Scaled to fit_size of the box (lanczos3).
    Result<Image> fit(Box box) const;
    // Three 8-bit sRGB bands: grey and 16-bit images converted, an alpha channel dropped.
    Result<Image> to_srgb8() const;
    // 8-bit sRGB with alpha kept: four bands when the image has alpha, else three.
    Result<Image> to_srgb8_keep_alpha() const;
    // 8-bit grey by the library's luminance of sRGB: two bands (grey + alpha) when the image has
    // alpha, else one.
    Result<Image> to_grey8() const;
    // Scaled to exactly `size` (lanczos3, horizontal and vertical scales apart).
    Result<Image> resize_to(Box size) const;
    // Scaled to exactly `size` by averaging whole source boxes (cheap; for statistics, not for
    // show); sides that grow are repeated by the nearest pixel.
    Result<Image> reduce_box(Box size) const;
    // The pixels of an 8-bit image, bands interleaved, rows top to bottom.
    Result<std::vector<std::uint8_t>> pixels8() const;

    // JPEG at quality 1 to 100, metadata left out.
    Result<std::vector<std::uint8_t>> encode_jpeg(int quality) const;
    // WebP by libwebp: `quality` on its 0 to 100 scale, libwebp's default configuration
    // otherwise, alpha (when the image has it) compressed losslessly; `lossless` for lossless
    // WebP. Sides above WEBP_MAX_SIDE are refused.
    Result<std::vector<std::uint8_t>> encode_webp(float quality, bool lossless = false) const;
    // AVIF (AV1) at speed AVIF_SPEED; quality 1 to 100 is the encoder's Q, which it maps onto the
    // AV1 quantizer as ((100 - quality) × 63 + 50) / 100 (0 best, 63 worst).
    Result<std::vector<std::uint8_t>> encode_avif(int quality) const;
    // PNG of the image's own 8-bit bands (grey, grey + alpha, RGB or RGBA), alpha kept, metadata
    // left out.
    Result<std::vector<std::uint8_t>> encode_png() const;

    // An image over a copy of 8-bit pixels, `bands` interleaved per pixel (1 to 4; 1 and 2 are
    // grey, 2 and 4 carry alpha). Fails when the buffer does not hold width × height × bands bytes.
    static Result<Image> from_pixels(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height, int bands);

    // The same pixels; a pipeline that ends in this image (encoding it, say) runs on at most
    // `threads` of vips' threads, while other pipelines keep vips' own count.
    Result<Image> with_threads(int threads) const;

    // The underlying vips image (still owned by this handle); null for an empty handle.
    VipsImage* vips() const { return image_; }
    // Takes over one reference.
    static Image adopt(VipsImage* image);

private:
    VipsImage* image_ = nullptr;
};

// Image::encode_webp of an image the caller gives up: the image (and, when nothing else holds it,
// its decoder with the buffers and source it reads) is dropped once its pixels are in libwebp's
// picture, before the encode that takes most of the time.
Result<std::vector<std::uint8_t>> encode_webp(Image&& image, float quality, bool lossless = false);

// The factor by which decode_thumbnail lets the JPEG decoder shrink a page of width × height.
int thumbnail_jpeg_shrink(std::uint32_t width, std::uint32_t height, Box box);

// decode_thumbnail, to_srgb8 and encode_jpeg in one: the usual thumbnail. A grey or colour JPEG
// is decoded on a thread of its own while its top rows are already resized and encoded. A
// positive `threads` limits vips' threads for this thumbnail (0: vips' own count).
Result<std::vector<std::uint8_t>> thumbnail_jpeg(std::span<const std::uint8_t> bytes, Box box, int quality,
                                                 int threads = 0);

}  // namespace kavrel::image
