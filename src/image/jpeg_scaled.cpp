#include "image/jpeg_scaled.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace kavrel::image {

namespace {

struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char first_warning[JMSG_LENGTH_MAX];
    bool warned;
    bool ran_out;  // the decoder asked for bytes past the end of the file
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<Errors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// Warnings (level < 0) are kept, the first one only; trace messages are dropped. Data that ends
// inside the picture shows as the decoder running into the end marker given in place of more
// bytes, which fails at once.
void on_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* e = reinterpret_cast<Errors*>(cinfo->err);
    ++cinfo->err->num_warnings;
    if (e->ran_out && cinfo->err->msg_code == JWRN_HIT_MARKER) {
        std::snprintf(e->message, sizeof e->message, "Premature end of JPEG file");
        std::longjmp(e->jump, 1);
    }
    if (e->warned) return;
    e->warned = true;
    (*cinfo->err->format_message)(cinfo, e->first_warning);
}

// The whole file is in the buffer from the start. The decoder reads a little ahead of what it
// needs, so a file whose data is complete (only its end marker missing) may still ask for more:
// it gets an end marker, and only a decoder that then finds bits missing fails (above).
void init_source(j_decompress_ptr) {}
boolean fill_input_buffer(j_decompress_ptr cinfo) {
    static const JOCTET end_marker[2] = {0xFF, JPEG_EOI};
    reinterpret_cast<Errors*>(cinfo->err)->ran_out = true;
    cinfo->src->next_input_byte = end_marker;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}
void skip_input_data(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    if (std::size_t(count) > src->bytes_in_buffer) {
        (void)fill_input_buffer(cinfo);  // what follows is past the end: only the end marker is left
        return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= std::size_t(count);
}
void term_source(j_decompress_ptr) {}

enum class Outcome { Pixels, Declined, Failed };

// Room for n bytes of pixels, or null when there is no memory for them.
std::uint8_t* sized(std::vector<std::uint8_t>& pixels, std::size_t n) noexcept {
    try {
        pixels.resize(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return pixels.data();
}

using ShrinkFor = std::function<int(std::uint32_t, std::uint32_t)>;

int pick_scale(const ShrinkFor& shrink_for, std::uint32_t width, std::uint32_t height) noexcept {
    int s = shrink_for(width, height);
    return s >= 8 ? 8 : s >= 4 ? 4 : s >= 2 ? 2 : 1;
}

// The part that runs under setjmp: it makes no object with a destructor, so a longjmp out of
// libjpeg leaves nothing behind but the decompressor, destroyed on the way out.
Outcome run(jpeg_decompress_struct& cinfo, Errors& errors, jpeg_source_mgr& source,
            std::span<const std::uint8_t> bytes, const ShrinkFor& shrink_for, JpegPixels& frame) {
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = on_error;
    errors.pub.emit_message = on_message;
    errors.warned = false;
    errors.ran_out = false;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Outcome::Failed;
    }
    jpeg_create_decompress(&cinfo);
    source.init_source = init_source;
    source.fill_input_buffer = fill_input_buffer;
    source.skip_input_data = skip_input_data;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = term_source;
    source.next_input_byte = bytes.data();
    source.bytes_in_buffer = bytes.size();
    cinfo.src = &source;
    jpeg_read_header(&cinfo, TRUE);
    int bands = 0;
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            bands = cinfo.num_components == 1 ? 1 : 0;
            break;
        case JCS_YCbCr:
        case JCS_RGB:
            bands = cinfo.num_components == 3 ? 3 : 0;
            break;
        default:
            break;
    }
    if (bands == 0 || std::uint64_t(cinfo.image_width) * cinfo.image_height > MAX_DIRECT_JPEG_PIXELS) {
        jpeg_destroy_decompress(&cinfo);
        return Outcome::Declined;
    }
    cinfo.out_color_space = bands == 1 ? JCS_GRAYSCALE : JCS_RGB;
    frame.full_width = cinfo.image_width;
    frame.full_height = cinfo.image_height;
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(pick_scale(shrink_for, cinfo.image_width, cinfo.image_height));
    jpeg_calc_output_dimensions(&cinfo);
    // libjpeg rounds a scaled side up, vips' loader down: its picture is ours less the last column
    // and row of partly covered pixels, and the page's size follows vips.
    const unsigned denom = cinfo.scale_denom;
    const JDIMENSION keep_width = cinfo.image_width / denom, keep_height = cinfo.image_height / denom;
    if (keep_width == 0 || keep_height == 0 || keep_width > cinfo.output_width ||
        keep_height > cinfo.output_height || cinfo.output_components != bands) {
        jpeg_destroy_decompress(&cinfo);
        return Outcome::Declined;
    }
    jpeg_start_decompress(&cinfo);
    // Rows are decoded at libjpeg's width into the buffer, then moved together to the kept width;
    // a last row beyond the kept height goes to the spare row at the end.
    const std::size_t stride = std::size_t(cinfo.output_width) * std::size_t(bands);
    const std::size_t keep_stride = std::size_t(keep_width) * std::size_t(bands);
    std::uint8_t* out = sized(frame.pixels, stride * (std::size_t(keep_height) + 1));
    if (!out) {
        std::snprintf(errors.message, sizeof errors.message, "out of memory for %ux%u pixels", keep_width,
                      keep_height);
        jpeg_destroy_decompress(&cinfo);
        return Outcome::Failed;
    }
    std::uint8_t* spare = out + stride * keep_height;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[4];
        int n = 0;
        for (JDIMENSION y = cinfo.output_scanline; n < 4 && y < cinfo.output_height; ++n, ++y)
            rows[n] = y < keep_height ? out + stride * y : spare;
        jpeg_read_scanlines(&cinfo, rows, JDIMENSION(n));
    }
    if (keep_stride != stride)
        for (JDIMENSION y = 1; y < keep_height; ++y) std::memmove(out + keep_stride * y, out + stride * y, keep_stride);
    frame.width = keep_width;
    frame.height = keep_height;
    frame.bands = bands;
    frame.pixels.resize(keep_stride * keep_height);  // smaller: never allocates
    // The pixels are all there; what follows the last scan (up to the end marker) is not read.
    jpeg_destroy_decompress(&cinfo);
    return Outcome::Pixels;
}

}  // namespace

Result<std::optional<JpegPixels>> decode_jpeg_scaled(std::span<const std::uint8_t> bytes,
                                                     const std::function<int(std::uint32_t, std::uint32_t)>& shrink_for,
                                                     std::string* warning) {
    if (bytes.empty()) return fail("cannot decode an empty image");
    JpegPixels result;
    jpeg_decompress_struct cinfo{};
    Errors errors{};
    jpeg_source_mgr source{};
    Outcome outcome = run(cinfo, errors, source, bytes, shrink_for, result);
    if (warning && errors.warned) *warning = errors.first_warning;
    if (outcome == Outcome::Failed) return fail(std::string("cannot decode the image: ") + errors.message);
    if (outcome == Outcome::Declined) return std::nullopt;
    return std::optional<JpegPixels>(std::move(result));
}

}  // namespace kavrel::image
