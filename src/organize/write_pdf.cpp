// A small PDF writer of our own: each page's image object goes to the file as soon as it is
// made, the page tree and the cross-reference table come last, so memory holds one page.
#include <unicode/unistr.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "image/image.h"
#include "lib/atomic_write.h"
#include "library/io_error.h"
#include "organize/organize.h"
#include "organize/output_file.h"

namespace kavrel::organize {

namespace {

struct JpegHeader {
    std::uint32_t width = 0, height = 0;
    int components = 0;
    bool adobe = false;  // an Adobe marker: CMYK data is stored inverted
};

// The frame header of a baseline or progressive JPEG with 8-bit samples, or none.
std::optional<JpegHeader> read_jpeg_header(std::span<const std::uint8_t> b) {
    // Every failed check here returns none, which page_image takes as a signal to decode the
    // picture instead. The first test also makes the two reads after it valid on very short input.
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    JpegHeader h;
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return std::nullopt;
        std::uint8_t marker = b[i + 1];
        // A marker may be preceded by extra 0xFF fill bytes, so the scan steps one byte and tries
        // again.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        // These markers stand alone with no length field. Reading the next two bytes as a length
        // would throw the scan off.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        // The length is big-endian and counts its own two bytes but not the marker, so the segment
        // ends at i + 2 + len, and a value below 2 can't be valid.
        std::size_t len = std::size_t(b[i + 2]) << 8 | b[i + 3];
        if (len < 2 || i + 2 + len > b.size()) return std::nullopt;
        const std::uint8_t* seg = b.data() + i + 4;
        // Only an Adobe segment ahead of the frame header is seen, since the function returns at
        // the frame. The length of 7 covers the two length bytes and the five letters compared.
        if (marker == 0xEE && len >= 7 && std::equal(seg, seg + 5, "Adobe")) h.adobe = true;
        // 0xC4, 0xC8 and 0xCC lie inside the frame range but are not frame headers, so they are
        // passed over like other segments.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // Only the DCT processes PDF readers decode: baseline, extended and progressive Huffman.
            if ((marker != 0xC0 && marker != 0xC1 && marker != 0xC2) || len < 8 || seg[0] != 8) return std::nullopt;
            // After the sample precision in seg[0] come the height, the width and the component
            // count, six bytes that with the length field make up the minimum of 8 checked above.
            h.height = std::uint32_t(seg[1]) << 8 | seg[2];
            h.width = std::uint32_t(seg[3]) << 8 | seg[4];
            h.components = seg[5];
            if (h.width == 0 || h.height == 0 || (h.components != 1 && h.components != 3 && h.components != 4))
                return std::nullopt;
            return h;
        }
        // Scan data or the end of the image before a frame header means there are no dimensions to
        // report.
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        i += 2 + len;
    }
    return std::nullopt;
}

// A number for the page boxes: up to four decimals, no trailing zeros.
std::string pdf_number(float v) {
    // The fixed format always writes a decimal point, so the loop that strips zeros stops there at
    // the latest: 595.5000 becomes 595.5, and 1000.0000 becomes 1000. and then 1000.
    std::string s = fmt::format("{:.4f}", v);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// The text as a PDF text string: UTF-16BE with its byte-order mark, in hexadecimal.
std::string pdf_text(std::string_view utf8) {
    // Malformed UTF-8 turns into U+FFFD instead of failing. The loop below writes UTF-16 units, so
    // a character beyond U+FFFF comes out as its two surrogates, and the title "A" gives
    // <FEFF0041>.
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), std::int32_t(utf8.size())));
    std::string out = "<FEFF";
    for (std::int32_t i = 0; i < u.length(); ++i) out += fmt::format("{:04X}", unsigned(u.charAt(i)));
    return out + ">";
}

// `data` views either the caller's bytes or `owned`. Moving the struct keeps the vector's buffer
// and so the view, but a copy's `data` would still point into the original.
struct PageImage {
    std::uint32_t width = 0, height = 0;
    std::string dict;                    // the image dictionary's entries besides Length
    std::span<const std::uint8_t> data;  // the stream
    std::vector<std::uint8_t> owned;     // backs `data` when the pixels were re-encoded
};

// A JPEG that readers can decode goes in byte for byte, without loss or recompression, and its
// result is valid only as long as `bytes`. Anything else is decoded, flattened, turned into 8-bit
// RGB and deflated into `owned`.
Result<PageImage> page_image(std::span<const std::uint8_t> bytes) {
    PageImage out;
    // Four components without an Adobe marker leave it unclear whether the values are inverted, so
    // such a file takes the decoding path.
    if (auto h = read_jpeg_header(bytes); h && (h->components != 4 || h->adobe)) {
        out.width = h->width;
        out.height = h->height;
        const char* space = h->components == 1 ? "/DeviceGray" : h->components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
        // The Decode array maps each of the four channels from 1 down to 0, which undoes the
        // inverted storage of Adobe CMYK.
        out.dict = fmt::format("/ColorSpace {} /BitsPerComponent 8 /Filter /DCTDecode{}", space,
                               h->components == 4 ? " /Decode [1 0 1 0 1 0 1 0]" : "");
        out.data = bytes;
        return out;
    }
    auto decoded = image::Image::decode(bytes);
    if (!decoded) return fail(fmt::format("Could not decode image for PDF: {}", decoded.error()));
    image::Image img = std::move(*decoded);
    if (vips_image_hasalpha(img.vips())) {
        // Transparent parts show on white, as on a printed page.
        VipsInterpretation in = vips_image_get_interpretation(img.vips());
        // The background is given in the image's own scale, and 255 would be almost black in a
        // 16-bit picture. The single value applies to every colour band.
        double white = (in == VIPS_INTERPRETATION_RGB16 || in == VIPS_INTERPRETATION_GREY16) ? 65535.0 : 255.0;
        VipsArrayDouble* background = vips_array_double_newv(1, white);
        VipsImage* flat = nullptr;
        int rc = vips_flatten(img.vips(), &flat, "background", background, nullptr);
        vips_area_unref(VIPS_AREA(background));
        if (rc != 0) {
            std::string message = vips_error_buffer();
            vips_error_clear();
            return fail(fmt::format("Could not decode image for PDF: {}", message));
        }
        img = image::Image::adopt(flat);
    }
    auto rgb = img.to_srgb8();
    if (!rgb) return fail(fmt::format("Could not decode image for PDF: {}", rgb.error()));
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(rgb->vips(), &size);
    if (!mem) {
        std::string message = vips_error_buffer();
        vips_error_clear();
        return fail(fmt::format("Could not decode image for PDF: {}", message));
    }
    out.width = rgb->width();
    out.height = rgb->height();
    // compressBound gives the worst-case size, so the output can't run out of room. compress2 then
    // overwrites packed_size with the real length.
    uLongf packed_size = compressBound(uLong(size));
    out.owned.resize(packed_size);
    int rc = compress2(out.owned.data(), &packed_size, static_cast<const Bytef*>(mem), uLong(size), Z_DEFAULT_COMPRESSION);
    // The pixels are released before the result is checked, so both outcomes free them.
    g_free(mem);
    if (rc != Z_OK) return fail("Could not compress image for PDF");
    // The vector is cut to the real length before `data` is taken from it, because the stream's
    // Length entry comes from data.size().
    out.owned.resize(packed_size);
    out.data = out.owned;
    out.dict = "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode";
    return out;
}

// Sequential output that knows each object's offset.
class PdfOut {
public:
    // The descriptor is only borrowed: this class never closes it, and text still in the buffer is
    // lost unless flush is called at the end.
    explicit PdfOut(int fd) : fd_(fd) {}
    Status text(std::string_view s) {
        // Small pieces gather until 64 KiB. offset_ counts them as soon as they are accepted, so
        // it gives the position in the finished file and not what has been written so far.
        buf_.append(s);
        offset_ += s.size();
        return buf_.size() >= (1u << 16) ? flush() : Status{};
    }
    Status bytes(std::span<const std::uint8_t> b) {
        // Buffered text has to reach the file first, or the stream data would land ahead of its
        // own dictionary. The data itself skips the buffer, which avoids a copy of a whole image.
        TRY(flush());
        offset_ += b.size();
        return put(b);
    }
    Status flush() {
        auto st = put({reinterpret_cast<const std::uint8_t*>(buf_.data()), buf_.size()});
        buf_.clear();
        return st;
    }
    // Starts object `n` and notes where it begins.
    Status begin_object(std::size_t n) {
        // Objects may start in any order, and slots not yet reached hold 0. write_pdf begins
        // objects 1 to 3 last, so the table is complete only after them.
        if (offsets_.size() <= n) offsets_.resize(n + 1, 0);
        offsets_[n] = offset_;
        return text(fmt::format("{} 0 obj\n", n));
    }
    std::uint64_t offset() const { return offset_; }
    const std::vector<std::uint64_t>& offsets() const { return offsets_; }

private:
    Status put(std::span<const std::uint8_t> b) {
        if (!write_all(fd_, b)) return fail(library::io_error_text(errno));
        return {};
    }

    int fd_;
    std::string buf_;
    std::uint64_t offset_ = 0;
    std::vector<std::uint64_t> offsets_;
};

// Fixed numbers let each page name its parent before the page tree is written.
constexpr std::size_t CATALOG = 1, PAGES = 2, INFO = 3, FIRST_PAGE_OBJECT = 4;

}  // namespace

Result<std::string> write_pdf(const std::filesystem::path& dest, std::string_view title, const VolumePages& pages,
                              const PercentFn& percent) {
    auto file = TRY(OutputFile::create(dest));
    PdfOut out(file.fd());
    TRY(out.text("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
    std::string kids;
    std::size_t count = 0;
    const std::size_t m = pages.size();
    TRY(pages.for_each(
        [&](const std::string&, std::span<const std::uint8_t> bytes) -> Status {
            auto img = TRY(page_image(bytes));
            // Three consecutive objects a page: the first page gets 4, 5 and 6, the second 7, 8
            // and 9.
            const std::size_t image_obj = FIRST_PAGE_OBJECT + 3 * count, content_obj = image_obj + 1,
                              page_obj = image_obj + 2;
            ++count;
            TRY(out.begin_object(image_obj));
            TRY(out.text(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} {} /Length {} >>\nstream\n",
                                     img.width, img.height, img.dict, img.data.size())));
            TRY(out.bytes(img.data));
            TRY(out.text("\nendstream\nendobj\n"));
            // One pixel is one point: the image at 72 dpi from the lower-left corner.
            std::string content = fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q", img.width, img.height);
            TRY(out.begin_object(content_obj));
            TRY(out.text(fmt::format("<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", content.size(), content)));
            // Sides in millimetres, at least 1 mm, turned into points for the boxes.
            const float w_mm = std::max(float(img.width) * 25.4f / 72.0f, 1.0f);
            const float h_mm = std::max(float(img.height) * 25.4f / 72.0f, 1.0f);
            const std::string box =
                fmt::format("[0 0 {} {}]", pdf_number(w_mm * 2.834646f), pdf_number(h_mm * 2.834646f));
            TRY(out.begin_object(page_obj));
            TRY(out.text(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox {} /CropBox {} /TrimBox {} "
                                     "/Resources << /XObject << /Im0 {} 0 R >> >> /Contents {} 0 R >>\nendobj\n",
                                     PAGES, box, box, box, image_obj, content_obj)));
            kids += fmt::format("{} 0 R ", page_obj);
            return {};
        },
        [&](std::size_t p) { percent(30 + 60 * (p + 1) / m); }));
    percent(95);
    // Drops the space after the last reference. The guard is needed because pop_back on an empty
    // string is undefined.
    if (!kids.empty()) kids.pop_back();
    TRY(out.begin_object(PAGES));
    TRY(out.text(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>\nendobj\n", kids, count)));
    TRY(out.begin_object(CATALOG));
    TRY(out.text(fmt::format("<< /Type /Catalog /Pages {} 0 R >>\nendobj\n", PAGES)));
    TRY(out.begin_object(INFO));
    TRY(out.text(fmt::format("<< /Title {} >>\nendobj\n", pdf_text(title))));
    // Taken before the table is added, since startxref must give the position of the word xref.
    const std::uint64_t xref = out.offset();
    const auto& offsets = out.offsets();
    std::string table = fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size());
    // Entries have a fixed width of 20 bytes, including the space before the newline, because
    // readers find an entry by multiplying its number by that width.
    for (std::size_t n = 1; n < offsets.size(); ++n) table += fmt::format("{:010} 00000 n \n", offsets[n]);
    TRY(out.text(table));
    TRY(out.text(fmt::format("trailer\n<< /Size {} /Root {} 0 R /Info {} 0 R >>\nstartxref\n{}\n%%EOF\n",
                             offsets.size(), CATALOG, INFO, xref)));
    TRY(out.flush());
    TRY(file.close());
    percent(99);
    return path_text(dest);
}

// Reads the count back from the end of a file laid out by write_pdf, without parsing the PDF.
// `expected` only sets how much is read and is not compared with the result.
std::optional<std::size_t> pdf_page_count(const std::filesystem::path& path, std::size_t expected) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return std::nullopt;
    // The page tree, the info and the cross-reference table close the file: about 70 bytes a page.
    std::string tail(80 * expected + 65536, '\0');
    std::size_t got = 0;
    // Seeking to before the start fails when the file is shorter than the buffer, and then the
    // whole file is read.
    if (std::fseek(f, -long(tail.size()), SEEK_END) != 0) std::rewind(f);
    got = std::fread(tail.data(), 1, tail.size(), f);
    std::fclose(f);
    tail.resize(got);
    // write_pdf ends with exactly this text, so a file cut short is turned down here.
    if (!tail.ends_with("%%EOF\n")) return std::nullopt;
    const std::string_view head = "<< /Type /Pages /Kids [";
    auto at = tail.rfind(head);
    if (at == std::string::npos) return std::nullopt;
    auto count = tail.find("] /Count ", at);
    if (count == std::string::npos) return std::nullopt;
    std::size_t n = 0;
    // The 9 is the length of the searched text "] /Count ". Requiring " >>" after the digits
    // rejects a number that was cut off.
    auto digits = tail.data() + count + 9;
    auto [end, ec] = std::from_chars(digits, tail.data() + tail.size(), n);
    if (ec != std::errc() || std::string_view(end, tail.data() + tail.size()).substr(0, 3) != " >>") return std::nullopt;
    return n;
}

}  // namespace kavrel::organize
