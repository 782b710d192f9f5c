#include "image/jpeg_scaled.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

using ShrinkFor = std::function<int(std::uint32_t, std::uint32_t)>;

int pick_scale(const ShrinkFor& shrink_for, std::uint32_t width, std::uint32_t height) noexcept {
    int s = shrink_for(width, height);
    return s >= 8 ? 8 : s >= 4 ? 4 : s >= 2 ? 2 : 1;
}

}  // namespace

// The decoder's state. The functions that call into libjpeg run under setjmp and make no object
// with a destructor, so a longjmp out of libjpeg leaves nothing behind; after a failure the
// decompressor is destroyed at once and every later call answers the same error.
struct JpegRows::State {
    jpeg_decompress_struct cinfo{};
    Errors errors{};
    jpeg_source_mgr source{};
    bool created = false;
    bool failed = false;
    JDIMENSION keep_width = 0, keep_height = 0;
    std::size_t stride = 0;
    std::uint8_t* pixels = nullptr;  // stride × (keep_height + 1): the last row takes a row past the kept height
    std::uint32_t full_width = 0, full_height = 0;
    int bands = 0;

    ~State() {
        if (created) jpeg_destroy_decompress(&cinfo);
        std::free(pixels);
    }

    void failed_now() {
        jpeg_destroy_decompress(&cinfo);
        created = false;
        failed = true;
    }

    Outcome start(std::span<const std::uint8_t> bytes, const ShrinkFor& shrink_for) {
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = on_error;
        errors.pub.emit_message = on_message;
        if (setjmp(errors.jump)) {
            failed_now();
            return Outcome::Failed;
        }
        jpeg_create_decompress(&cinfo);
        created = true;
        source.init_source = init_source;
        source.fill_input_buffer = fill_input_buffer;
        source.skip_input_data = skip_input_data;
        source.resync_to_restart = jpeg_resync_to_restart;
        source.term_source = term_source;
        source.next_input_byte = bytes.data();
        source.bytes_in_buffer = bytes.size();
        cinfo.src = &source;
        jpeg_read_header(&cinfo, TRUE);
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
        if (bands == 0 || std::uint64_t(cinfo.image_width) * cinfo.image_height > MAX_DIRECT_JPEG_PIXELS)
            return Outcome::Declined;
        cinfo.out_color_space = bands == 1 ? JCS_GRAYSCALE : JCS_RGB;
        full_width = cinfo.image_width;
        full_height = cinfo.image_height;
        cinfo.scale_num = 1;
        cinfo.scale_denom = unsigned(pick_scale(shrink_for, cinfo.image_width, cinfo.image_height));
        jpeg_calc_output_dimensions(&cinfo);
        // libjpeg rounds a scaled side up, vips' loader down: its picture is ours less the last
        // column and row of partly covered pixels, and the page's size follows vips.
        const unsigned denom = cinfo.scale_denom;
        keep_width = cinfo.image_width / denom;
        keep_height = cinfo.image_height / denom;
        if (keep_width == 0 || keep_height == 0 || keep_width > cinfo.output_width ||
            keep_height > cinfo.output_height || cinfo.output_components != bands)
            return Outcome::Declined;
        jpeg_start_decompress(&cinfo);
        stride = std::size_t(cinfo.output_width) * std::size_t(bands);
        pixels = static_cast<std::uint8_t*>(std::malloc(stride * (std::size_t(keep_height) + 1)));
        if (!pixels) {
            std::snprintf(errors.message, sizeof errors.message, "out of memory for %ux%u pixels", keep_width,
                          keep_height);
            failed_now();
            return Outcome::Failed;
        }
        return Outcome::Pixels;
    }

    // Rows are decoded at libjpeg's width; a last row beyond the kept height goes to the spare row.
    // Once the kept rows are all asked for, the decoder reads through its last row, so a page that
    // ends early fails however few of its rows are kept.
    // `goal` is a row count of libjpeg's output.
    bool decode(JDIMENSION goal) {
        if (setjmp(errors.jump)) {
            failed_now();
            return false;
        }
        std::uint8_t* spare = pixels + stride * keep_height;
        while (cinfo.output_scanline < goal) {
            JSAMPROW out[4];
            int n = 0;
            for (JDIMENSION y = cinfo.output_scanline; n < 4 && y < cinfo.output_height; ++n, ++y)
                out[n] = y < keep_height ? pixels + stride * y : spare;
            jpeg_read_scanlines(&cinfo, out, JDIMENSION(n));
        }
        return true;
    }
};

Result<std::optional<std::unique_ptr<JpegRows>>> JpegRows::open(
    std::span<const std::uint8_t> bytes, const std::function<int(std::uint32_t, std::uint32_t)>& shrink_for) {
    if (bytes.empty()) return fail("cannot decode an empty image");
    std::unique_ptr<JpegRows> rows(new JpegRows());
    rows->state_ = std::make_unique<State>();
    switch (rows->state_->start(bytes, shrink_for)) {
        case Outcome::Failed:
            return fail(std::string("cannot decode the image: ") + rows->state_->errors.message);
        case Outcome::Declined:
            return std::nullopt;
        case Outcome::Pixels:
            break;
    }
    return std::optional<std::unique_ptr<JpegRows>>(std::move(rows));
}

JpegRows::JpegRows() = default;
JpegRows::~JpegRows() = default;

std::uint32_t JpegRows::width() const { return state_->keep_width; }
std::uint32_t JpegRows::height() const { return state_->keep_height; }
std::uint32_t JpegRows::full_width() const { return state_->full_width; }
std::uint32_t JpegRows::full_height() const { return state_->full_height; }
int JpegRows::bands() const { return state_->bands; }
const std::uint8_t* JpegRows::row(std::uint32_t y) const { return state_->pixels + state_->stride * y; }

Result<void> JpegRows::decode_to(std::uint32_t rows) {
    State& s = *state_;
    if (!s.failed) {
        const JDIMENSION goal = rows >= s.keep_height ? s.cinfo.output_height : JDIMENSION(rows);
        if (s.cinfo.output_scanline < goal) s.decode(goal);
    }
    if (s.failed) return fail(std::string("cannot decode the image: ") + s.errors.message);
    return {};
}

std::optional<std::string> JpegRows::warning() const {
    if (!state_->errors.warned) return std::nullopt;
    return std::string(state_->errors.first_warning);
}

Result<std::optional<JpegPixels>> decode_jpeg_scaled(std::span<const std::uint8_t> bytes,
                                                     const std::function<int(std::uint32_t, std::uint32_t)>& shrink_for,
                                                     std::string* warning) {
    auto opened = JpegRows::open(bytes, shrink_for);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return std::nullopt;
    JpegRows& rows = ***opened;
    auto done = rows.decode_to(rows.height());
    if (warning)
        if (auto w = rows.warning()) *warning = *w;
    if (!done) return std::unexpected(done.error());
    JpegPixels result;
    result.width = rows.width();
    result.height = rows.height();
    result.full_width = rows.full_width();
    result.full_height = rows.full_height();
    result.bands = rows.bands();
    const std::size_t keep_stride = std::size_t(result.width) * std::size_t(result.bands);
    try {
        result.pixels.resize(keep_stride * result.height);
    } catch (const std::bad_alloc&) {
        return fail("cannot decode the image: out of memory for " + std::to_string(result.width) + "x" +
                    std::to_string(result.height) + " pixels");
    }
    for (std::uint32_t y = 0; y < result.height; ++y)
        std::memcpy(result.pixels.data() + keep_stride * y, rows.row(y), keep_stride);
    return std::optional<JpegPixels>(std::move(result));
}

}  // namespace kavrel::image
