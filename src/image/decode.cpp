#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "image/bmp_decode.h"
#include "image/image.h"
#include "image/jpeg_scaled.h"
#include "image/resize_exact.h"
#include "image/vips_error.h"
#include "lib/log.h"

namespace kavrel::image {

namespace {

struct LoadOptions {
    int jpeg_shrink = 1;
    double webp_scale = 1.0;
    VipsAccess access = VIPS_ACCESS_RANDOM;
    bool borrow = false;  // the caller keeps the bytes alive for as long as the image lives
};

void free_buffer(VipsImage*, void* buffer) { g_free(buffer); }

// Loads through the one loader of the format; the loader reads the bytes lazily, so it gets its
// own copy that lives as long as the image.
Result<Image> load(std::span<const std::uint8_t> bytes, Format format, const LoadOptions& o) {
    ensure_vips();
    if (format == Format::Bmp) {
        auto pixels = TRY(decode_bmp(bytes));
        VipsImage* out = vips_image_new_from_memory_copy(pixels.rgb.data(), pixels.rgb.size(), int(pixels.width),
                                                         int(pixels.height), 3, VIPS_FORMAT_UCHAR);
        if (!out) return vips_failure("cannot decode the bitmap");
        out->Type = VIPS_INTERPRETATION_sRGB;
        return Image::adopt(out);
    }
    if (bytes.empty()) return fail("cannot decode an empty image");
    void* copy = o.borrow ? const_cast<std::uint8_t*>(bytes.data()) : g_malloc(bytes.size());
    if (!o.borrow) std::memcpy(copy, bytes.data(), bytes.size());
    auto release = [&] {
        if (!o.borrow) g_free(copy);
    };
    VipsImage* out = nullptr;
    int rc = -1;
    // A file cut short fails instead of showing a grey band.
    const VipsFailOn fail_on = VIPS_FAIL_ON_TRUNCATED;
    switch (format) {
        case Format::Jpeg:
            rc = vips_jpegload_buffer(copy, bytes.size(), &out, "shrink", o.jpeg_shrink, "access", o.access, "fail_on",
                                      fail_on, nullptr);
            break;
        case Format::Png:
            rc = vips_pngload_buffer(copy, bytes.size(), &out, "access", o.access, "fail_on", fail_on, nullptr);
            break;
        case Format::Gif:
            rc = vips_gifload_buffer(copy, bytes.size(), &out, "page", 0, "n", 1, "access", o.access, "fail_on",
                                     fail_on, nullptr);
            break;
        case Format::Webp:
            rc = vips_webpload_buffer(copy, bytes.size(), &out, "scale", o.webp_scale, "access", o.access, "fail_on",
                                      fail_on, nullptr);
            break;
        default:
            release();
            return fail("unsupported image format");
    }
    if (rc != 0 || !out) {
        release();
        return vips_failure("cannot decode the image");
    }
    if (!o.borrow) g_signal_connect(out, "postclose", G_CALLBACK(free_buffer), copy);
    return Image::adopt(out);
}

Result<Format> decodable_format(std::span<const std::uint8_t> bytes) {
    Format format = sniff_format(bytes);
    if (format == Format::Unknown || format == Format::Avif) return fail("unsupported image format");
    return format;
}

}  // namespace

Result<Box> header_size(std::span<const std::uint8_t> bytes, Format format) {
    if (format == Format::Unknown || format == Format::Avif) return fail("unsupported image format");
    if (format == Format::Bmp) {
        auto pixels = TRY(decode_bmp(bytes));
        return Box{pixels.width, pixels.height};
    }
    LoadOptions header_only;
    header_only.borrow = true;  // dropped before this returns
    Image probe = TRY(load(bytes, format, header_only));
    return Box{probe.width(), probe.height()};
}

Result<Image> Image::decode(std::span<const std::uint8_t> bytes) {
    Format format = TRY(decodable_format(bytes));
    return load(bytes, format, {});
}

Result<Image> Image::decode_sequential(std::span<const std::uint8_t> bytes, bool borrowed) {
    Format format = TRY(decodable_format(bytes));
    LoadOptions options;
    options.access = VIPS_ACCESS_SEQUENTIAL;
    options.borrow = borrowed;
    return load(bytes, format, options);
}

namespace {

// The JPEG decoder's own shrink for a page of width × height fitted to `box`: `coarse` lets it go
// as far as the box allows (the resampler then has less than a factor of two left), otherwise it
// leaves at least a factor of two to the resampling filter.
int jpeg_shrink_for(std::uint32_t width, std::uint32_t height, Box box, bool coarse) {
    Box target = fit_size(width, height, box);
    double shrink = std::min(double(width) / target.width, double(height) / target.height);
    if (coarse) return shrink >= 8 ? 8 : shrink >= 4 ? 4 : shrink >= 2 ? 2 : 1;
    return shrink >= 16 ? 8 : shrink >= 8 ? 4 : shrink >= 4 ? 2 : 1;
}

// Every pixel decoded on this thread, strip by strip from the top, into a memory image with the
// source's header. A threaded copy can lose a sequential decoder's error for a file cut short.
Result<Image> decode_to_memory(const Image& source) {
    VipsImage* in = source.vips();
    VipsImage* out = vips_image_new_memory();
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0) {
        g_object_unref(out);
        return vips_failure("cannot decode the image");
    }
    Image result = Image::adopt(out);
    VipsRegion* region = vips_region_new(in);
    constexpr int STRIP = 64;
    bool ok = region != nullptr;
    for (int top = 0; ok && top < in->Ysize; top += STRIP) {
        VipsRect rect{0, top, in->Xsize, std::min(STRIP, in->Ysize - top)};
        ok = vips_region_prepare(region, &rect) == 0;
        for (int y = top; ok && y < top + rect.height; ++y)
            ok = vips_image_write_line(out, y, VIPS_REGION_ADDR(region, 0, y)) == 0;
    }
    if (region) g_object_unref(region);
    if (!ok) return vips_failure("cannot decode the image");
    return result;
}

void free_pixels(VipsImage*, void* pixels) { delete static_cast<std::vector<std::uint8_t>*>(pixels); }

// A memory image over the decoded pixels, which it keeps until it closes.
Result<Image> image_of(JpegPixels&& decoded) {
    auto* pixels = new std::vector<std::uint8_t>(std::move(decoded.pixels));
    VipsImage* out = vips_image_new_from_memory(pixels->data(), pixels->size(), int(decoded.width),
                                                int(decoded.height), decoded.bands, VIPS_FORMAT_UCHAR);
    if (!out) {
        delete pixels;
        return vips_failure("cannot decode the image");
    }
    g_signal_connect(out, "postclose", G_CALLBACK(free_pixels), pixels);
    out->Type = decoded.bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    return Image::adopt(out);
}

// A JPEG page decoded on a thread of its own while a pipeline over it (the resampler, the
// encoder) works on the rows already decoded: the page's top is resized and encoded while its
// bottom is still being decoded. One thread decodes the whole page, in order, as fast as libjpeg
// goes; vips' workers wait for the rows their strip needs.
class StreamedJpeg {
public:
    static constexpr std::uint32_t BATCH = 64;  // rows decoded between two wake-ups of the workers

    StreamedJpeg(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    ~StreamedJpeg() {
        {
            std::lock_guard held(lock_);
            stop_ = true;
        }
        if (decoder_.joinable()) decoder_.join();
        if (rows_)
            if (auto warning = rows_->warning()) log_warn("image", *warning);
    }

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    void set_rows(std::unique_ptr<JpegRows> rows) { rows_ = std::move(rows); }
    const JpegRows& rows() const { return *rows_; }

    // Starts the decoding thread; without one the page is decoded here, whole.
    void start() {
        try {
            decoder_ = std::thread([this] { decode(); });
        } catch (const std::system_error&) {
            decode();
        }
    }

    // Waits for the decoder to reach the end of the page; its error if it failed.
    Result<void> finished() {
        if (decoder_.joinable()) decoder_.join();
        std::lock_guard held(lock_);
        if (failed_) return fail(error_);
        return {};
    }

    // Waits until rows [0, bottom) are decoded; false (with the decoder's error) if it failed.
    bool wait_for(std::uint32_t bottom, std::string& error) {
        std::unique_lock held(lock_);
        more_.wait(held, [&] { return failed_ || decoded_ >= bottom; });
        if (failed_) error = error_;
        return !failed_;
    }

private:
    // Only this thread touches the decoder; the rows below `decoded_` are final and read by others.
    void decode() {
        const std::uint32_t height = rows_->height();
        for (std::uint32_t done = 0; done < height;) {
            const std::uint32_t next = std::min(height, done + BATCH);
            auto step = rows_->decode_to(next);
            {
                std::lock_guard held(lock_);
                if (step) {
                    decoded_ = done = next;
                } else {
                    failed_ = true;
                    error_ = step.error();
                }
            }
            more_.notify_all();
            if (!step) return;
            std::lock_guard held(lock_);
            if (stop_) return;
        }
    }

    std::vector<std::uint8_t> bytes_;  // the decoder's own copy, kept as long as the image
    std::unique_ptr<JpegRows> rows_;
    std::mutex lock_;
    std::condition_variable more_;
    std::uint32_t decoded_ = 0;
    bool failed_ = false;
    bool stop_ = false;
    std::string error_;
    std::thread decoder_;
};

void close_streamed(VipsImage*, void* streamed) { delete static_cast<std::shared_ptr<StreamedJpeg>*>(streamed); }

int generate_rows(VipsRegion* out, void*, void* streamed, void*, gboolean*) {
    StreamedJpeg* s = static_cast<std::shared_ptr<StreamedJpeg>*>(streamed)->get();
    const VipsRect& r = out->valid;
    std::string error;
    if (!s->wait_for(std::uint32_t(r.top + r.height), error)) {
        vips_error("jpeg", "%s", error.c_str());
        return -1;
    }
    const JpegRows& rows = s->rows();
    const std::size_t skip = std::size_t(r.left) * std::size_t(rows.bands());
    const std::size_t length = std::size_t(r.width) * std::size_t(rows.bands());
    for (int y = r.top; y < r.top + r.height; ++y)
        std::memcpy(VIPS_REGION_ADDR(out, r.left, y), rows.row(std::uint32_t(y)) + skip, length);
    return 0;
}

struct Streamed {
    Image image;
    Box full;  // the page's own size
    std::shared_ptr<StreamedJpeg> decoder;
};

// Answers no image (and no error) for what JpegRows leaves to vips' loader. A page that fails
// part-way fails the pipeline when it reaches the rows missing.
Result<std::optional<Streamed>> streamed_jpeg(std::span<const std::uint8_t> bytes,
                                              const std::function<int(std::uint32_t, std::uint32_t)>& shrink_for) {
    auto s = std::make_shared<StreamedJpeg>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    auto opened = TRY(JpegRows::open(s->bytes(), shrink_for));
    if (!opened) return std::nullopt;
    s->set_rows(std::move(*opened));
    s->start();
    const JpegRows& rows = s->rows();
    const Box full{rows.full_width(), rows.full_height()};
    VipsImage* out = vips_image_new();
    vips_image_init_fields(out, int(rows.width()), int(rows.height()), rows.bands(), VIPS_FORMAT_UCHAR,
                           VIPS_CODING_NONE, rows.bands() == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB,
                           1.0, 1.0);
    Image image = Image::adopt(out);
    VipsImage* none[] = {nullptr};
    if (vips_image_pipeline_array(out, VIPS_DEMAND_STYLE_THINSTRIP, none) != 0)
        return vips_failure("cannot decode the image");
    auto* kept = new std::shared_ptr<StreamedJpeg>(s);
    g_signal_connect(out, "postclose", G_CALLBACK(close_streamed), kept);
    if (vips_image_generate(out, nullptr, generate_rows, nullptr, kept, nullptr) != 0)
        return vips_failure("cannot decode the image");
    return std::optional<Streamed>(Streamed{std::move(image), full, std::move(s)});
}

Result<Image> decode_fitted_with(std::span<const std::uint8_t> bytes, Box box, bool coarse) {
    Format format = TRY(decodable_format(bytes));
    if (format == Format::Jpeg) {
        // Grey and colour pages go to libjpeg over the whole buffer (see jpeg_scaled.h); the
        // rest (CMYK, YCCK) to vips' loader below.
        ensure_vips();
        std::string warning;
        auto direct = TRY(decode_jpeg_scaled(
            bytes, [&](std::uint32_t w, std::uint32_t h) { return jpeg_shrink_for(w, h, box, coarse); }, &warning));
        if (!warning.empty()) log_warn("image", warning);
        if (direct) {
            Box target = fit_size(direct->full_width, direct->full_height, box);
            return resize_exact(TRY(image_of(std::move(*direct))), target);
        }
    }
    LoadOptions options;
    options.access = VIPS_ACCESS_SEQUENTIAL;
    LoadOptions header_only;
    header_only.borrow = format != Format::Bmp;  // dropped before this returns
    Image probe = TRY(load(bytes, format, header_only));  // the header only: pixels are read on demand
    std::uint32_t width = probe.width(), height = probe.height();
    Box target = fit_size(width, height, box);
    double shrink = std::min(double(width) / target.width, double(height) / target.height);
    if (format == Format::Jpeg) {
        options.jpeg_shrink = jpeg_shrink_for(width, height, box, coarse);
    } else if (format == Format::Webp && shrink >= 4) {
        options.webp_scale = 2.0 / shrink;
    }
    Image loaded = probe;
    if (format != Format::Bmp) {
        probe = Image();
        loaded = TRY(load(bytes, format, options));
        // Decoded into memory before resampling: some resamplers drop the decoder's error for a
        // file cut short and would make a thumbnail with a grey band of it.
        loaded = TRY(decode_to_memory(loaded));
    }
    return resize_exact(loaded, target);
}

}  // namespace

int thumbnail_jpeg_shrink(std::uint32_t width, std::uint32_t height, Box box) {
    return jpeg_shrink_for(width, height, box, true);
}

Result<Image> Image::decode_fitted(std::span<const std::uint8_t> bytes, Box box) {
    return decode_fitted_with(bytes, box, false);
}

Result<Image> Image::decode_thumbnail(std::span<const std::uint8_t> bytes, Box box) {
    return decode_fitted_with(bytes, box, true);
}

Result<std::vector<std::uint8_t>> thumbnail_jpeg(std::span<const std::uint8_t> bytes, Box box, int quality,
                                                 int threads) {
    auto limited = [threads](Image image) -> Result<Image> {
        return threads > 0 ? image.with_threads(threads) : Result<Image>(std::move(image));
    };
    if (TRY(decodable_format(bytes)) == Format::Jpeg) {
        // A grey or colour page is resized and encoded while it is decoded (see StreamedJpeg).
        ensure_vips();
        auto streamed = TRY(streamed_jpeg(bytes, [&](std::uint32_t w, std::uint32_t h) {
            return jpeg_shrink_for(w, h, box, true);
        }));
        if (streamed) {
            Image fitted = TRY(resize_exact(streamed->image, fit_size(streamed->full.width, streamed->full.height, box)));
            Image rgb = TRY(limited(TRY(fitted.to_srgb8())));
            auto jpeg = rgb.encode_jpeg(quality);
            // The decoder's own outcome decides: a shrinking pass can let a pipeline end with grey
            // rows in place of those its source failed to give.
            TRY(streamed->decoder->finished());
            return jpeg;
        }
    }
    Image fitted = TRY(Image::decode_thumbnail(bytes, box));
    Image rgb = TRY(limited(TRY(fitted.to_srgb8())));
    return rgb.encode_jpeg(quality);
}

}  // namespace kavrel::image
