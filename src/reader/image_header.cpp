/*
 * Finds the pixel size of an image from its header, without decoding the picture. The format is
 * chosen first, by extension or by leading bytes, and header_size then wraps the bytes or the file
 * in a Source and passes it to the reader for that format. The readers move forward through the
 * source and cannot go back, so a source serves one attempt. Damaged, truncated or unsupported
 * input, or a zero width or height, gives no size.
 */
#include "reader/image_header.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "archive/regular_file.h"
#include "library/names.h"

namespace kavrel::reader {

namespace {

// What the header readers read from: a byte string, or a file read through a small buffer with
// seeks over the parts that do not matter.
class Source {
public:
    virtual ~Source() = default;
    // Succeeds only when all `n` bytes were delivered. The position after a failure differs
    // between sources, so the readers give up at the first one.
    virtual bool read(void* out, std::size_t n) = 0;
    virtual bool skip(std::uint64_t n) = 0;

    template <std::size_t N>
    bool read(std::array<std::uint8_t, N>& out) {
        return read(out.data(), N);
    }
    bool byte(std::uint8_t& b) { return read(&b, 1); }
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool read(void* out, std::size_t n) override {
        // at_ never passes the end, so this subtraction cannot wrap, whereas at_ + n could for a
        // huge `n`.
        if (bytes_.size() - at_ < n) return false;
        if (n == 0) return true;  // an empty span may have no data pointer at all
        std::memcpy(out, bytes_.data() + at_, n);
        at_ += n;
        return true;
    }
    bool skip(std::uint64_t n) override {
        if (bytes_.size() - at_ < n) return false;
        at_ += std::size_t(n);
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

class FileSource final : public Source {
public:
    explicit FileSource(const std::filesystem::path& path) {
        auto file = archive::open_regular_file(path);
        if (!file) return;
        // After fdopen succeeds the stream owns the descriptor, so `file` must let go of it or it
        // would be closed twice. When fdopen fails, `file` keeps it.
        f_ = ::fdopen(file->fd(), "rb");
        if (!f_) return;
        (void)file->release();
        // The buffer has to be set before the first read of the stream.
        std::setvbuf(f_, nullptr, _IOFBF, 8192);
    }
    ~FileSource() override {
        if (f_) std::fclose(f_);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool ok() const { return f_ != nullptr; }
    bool read(void* out, std::size_t n) override { return std::fread(out, 1, n, f_) == n; }
    // The bound keeps the count within a signed 64-bit offset. Seeking past the end of a file
    // succeeds, so a truncated file shows at the next read, while MemorySource already fails in
    // skip.
    bool skip(std::uint64_t n) override {
        return n <= std::uint64_t(INT64_MAX) && fseeko(f_, off_t(n), SEEK_CUR) == 0;
    }

private:
    std::FILE* f_ = nullptr;
};

// Bytes 01 02 give 258 here and 513 in le16. The results are 32 bits wide so that be32 and le32
// can shift them by 16 without losing bits.
std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[1]) << 8 | p[0]; }
std::uint32_t le24(const std::uint8_t* p) { return std::uint32_t(p[2]) << 16 | le16(p); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p + 2) << 16 | le16(p); }

std::optional<ImageSize> sized(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return std::nullopt;
    return ImageSize{w, h};
}

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The 24 bytes are the signature (8), the chunk length (4), the type (4), the width (4) and the
// height (4). IHDR has to be the first chunk, so nothing needs to be searched for, and PNG limits
// both dimensions to 31 bits.
std::optional<ImageSize> png_size(Source& in) {
    std::array<std::uint8_t, 24> h;
    if (!in.read(h) || !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), h.begin())) return std::nullopt;
    if (std::memcmp(h.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    std::uint32_t w = be32(h.data() + 16), ht = be32(h.data() + 20);
    if (w > 0x7FFFFFFF || ht > 0x7FFFFFFF) return std::nullopt;
    return sized(w, ht);
}

// Walks the marker segments, skipping their payloads, until a frame header gives the size.
// Metadata before it may be long, so the size has no fixed offset.
std::optional<ImageSize> jpeg_size(Source& in) {
    std::array<std::uint8_t, 2> soi;
    if (!in.read(soi) || soi[0] != 0xFF || soi[1] != 0xD8) return std::nullopt;
    for (;;) {
        std::uint8_t b = 0;
        // Bytes between segments are junk that decoders pass over; fill bytes precede a marker.
        do {
            if (!in.byte(b)) return std::nullopt;
        } while (b != 0xFF);
        do {
            if (!in.byte(b)) return std::nullopt;
        } while (b == 0xFF);
        std::uint8_t marker = b;
        // These codes have no length field after them; reading one would take unrelated bytes for
        // a length and lose the place in the stream.
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before any frame
        std::array<std::uint8_t, 2> len;
        // The stored length includes its own two bytes, so a value below 2 is invalid and would
        // wrap in the subtraction below.
        if (!in.read(len) || be16(len.data()) < 2) return std::nullopt;
        std::uint32_t length = be16(len.data()) - 2;
        // C4, C8 and CC lie inside the frame range but are not frame headers: C4 holds Huffman
        // tables, C8 is reserved and CC holds arithmetic coding settings.
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // One byte of sample precision, then height before width: 08 04 B0 03 20 is 800 wide
            // and 1200 high.
            std::array<std::uint8_t, 5> sof;
            if (length < sof.size() || !in.read(sof)) return std::nullopt;
            return sized(be16(sof.data() + 3), be16(sof.data() + 1));
        }
        if (!in.skip(length)) return std::nullopt;
    }
}

std::optional<ImageSize> gif_size(Source& in) {
    std::array<std::uint8_t, 10> h;
    if (!in.read(h)) return std::nullopt;
    if (std::memcmp(h.data(), "GIF87a", 6) != 0 && std::memcmp(h.data(), "GIF89a", 6) != 0) return std::nullopt;
    return sized(le16(h.data() + 6), le16(h.data() + 8));  // the logical screen
}

// The 12-byte RIFF header and the 8-byte chunk header leave 10 bytes of payload, enough for each
// of the three chunk kinds. The first chunk decides which layout applies.
std::optional<ImageSize> webp_size(Source& in) {
    std::array<std::uint8_t, 30> h;
    if (!in.read(h) || std::memcmp(h.data(), "RIFF", 4) != 0 || std::memcmp(h.data() + 8, "WEBP", 4) != 0)
        return std::nullopt;
    const std::uint8_t* chunk = h.data() + 12;
    const std::uint8_t* data = h.data() + 20;
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        // A three-byte frame tag comes first, then this start code. Each dimension after it is 14
        // bits wide; the two bits above are a scaling hint and are masked off.
        if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return std::nullopt;
        return sized(le16(data + 6) & 0x3FFF, le16(data + 8) & 0x3FFF);
    }
    if (std::memcmp(chunk, "VP8L", 4) == 0) {
        if (data[0] != 0x2F) return std::nullopt;
        // Two 14-bit fields, each holding the dimension minus one, width in the low bits: 800 by
        // 1200 is stored as 799 and 1199.
        std::uint32_t bits = le32(data + 1);
        return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    // The canvas size, as two 24-bit values that are also stored minus one.
    if (std::memcmp(chunk, "VP8X", 4) == 0) return sized(le24(data + 4) + 1, le24(data + 7) + 1);
    return std::nullopt;
}

std::optional<ImageSize> bmp_size(Source& in) {
    std::array<std::uint8_t, 26> h;  // file header, then the start of the bitmap header
    if (!in.read(h) || h[0] != 'B' || h[1] != 'M') return std::nullopt;
    std::uint32_t dib = le32(h.data() + 14);
    if (dib == 12) return sized(le16(h.data() + 18), le16(h.data() + 20));  // OS/2 1.x
    // Too short a header to hold the 32-bit width and height read below.
    if (dib < 16) return std::nullopt;
    auto w = std::int32_t(le32(h.data() + 18));
    auto ht = std::int32_t(le32(h.data() + 22));  // negative: rows stored top-down
    // INT32_MIN has no positive counterpart, so negating it below would overflow. A height of -600
    // is reported as 600.
    if (w <= 0 || ht == INT32_MIN) return std::nullopt;
    return sized(std::uint32_t(w), std::uint32_t(ht < 0 ? -ht : ht));
}

// AVIF (ISO base media file format): the size is the "ispe" property of the primary item.
class Boxes {
public:
    explicit Boxes(std::span<const std::uint8_t> data) : data_(data) {}
    // The next child box: its type and payload.
    bool next(std::string_view& type, std::span<const std::uint8_t>& payload) {
        // A box starts with a 32-bit size that counts its own header, then a four-letter type:
        // size 20 means 12 bytes of payload. Size 1 puts a 64-bit size after the type, and size 0
        // extends the box to the end of the data.
        if (data_.size() - at_ < 8) return false;
        std::uint64_t size = be32(data_.data() + at_);
        type = std::string_view(reinterpret_cast<const char*>(data_.data() + at_ + 4), 4);
        std::size_t header = 8;
        if (size == 1) {
            if (data_.size() - at_ < 16) return false;
            size = std::uint64_t(be32(data_.data() + at_ + 8)) << 32 | be32(data_.data() + at_ + 12);
            header = 16;
        } else if (size == 0) {
            size = data_.size() - at_;
        }
        // Rejecting a size below the header keeps the payload length from wrapping and makes each
        // call advance, so loops over the children end.
        if (size < header || size > data_.size() - at_) return false;
        payload = data_.subspan(at_ + header, std::size_t(size) - header);
        at_ += std::size_t(size);
        return true;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

// The major brand is at offset 0, the minor version at 4 and the compatible brands from 8 on. The
// version is left out of the comparison because it is not a brand.
bool has_avif_brand(std::span<const std::uint8_t> ftyp) {
    if (ftyp.size() < 8) return false;
    auto brand = [&](std::size_t at) {
        std::string_view b(reinterpret_cast<const char*>(ftyp.data() + at), 4);
        return b == "avif" || b == "avis";
    };
    if (brand(0)) return true;
    for (std::size_t at = 8; at + 4 <= ftyp.size(); at += 4)  // after major brand and minor version
        if (brand(at)) return true;
    return false;
}

// Collects the primary item's id, the property list and the association table first and joins them
// afterwards, so the order of the boxes does not matter. Without a usable association it falls
// back to the first size in the list.
std::optional<ImageSize> avif_meta_size(std::span<const std::uint8_t> meta) {
    if (meta.size() < 4) return std::nullopt;
    std::optional<std::uint32_t> primary;
    std::vector<std::optional<ImageSize>> properties;  // ipco children in order; ispe ones sized
    std::optional<std::uint32_t> primary_ispe;         // 1-based property index
    std::span<const std::uint8_t> ipma;
    std::uint8_t ipma_version = 0, ipma_flags = 0;

    Boxes children(meta.subspan(4));  // after version and flags
    std::string_view type;
    std::span<const std::uint8_t> payload;
    while (children.next(type, payload)) {
        if (type == "pitm" && payload.size() >= 6) {
            // Version 0 stores a 16-bit item id, later versions a 32-bit one.
            primary = payload[0] == 0 ? be16(payload.data() + 4) : (payload.size() >= 8 ? be32(payload.data() + 4) : 0);
        } else if (type == "iprp") {
            Boxes iprp(payload);
            std::string_view t;
            std::span<const std::uint8_t> p;
            while (iprp.next(t, p)) {
                if (t == "ipco") {
                    Boxes ipco(p);
                    std::string_view pt;
                    std::span<const std::uint8_t> pp;
                    while (ipco.next(pt, pp)) {
                        std::optional<ImageSize> size;
                        if (pt == "ispe" && pp.size() >= 12) size = sized(be32(pp.data() + 4), be32(pp.data() + 8));
                        // Properties of other kinds are added too, as empty entries, because
                        // associations refer to them by position.
                        properties.push_back(size);
                    }
                } else if (t == "ipma" && p.size() >= 8) {
                    // The size check above leaves at least four bytes after version and flags, so
                    // the entry count can be read without another check.
                    ipma_version = p[0];
                    ipma_flags = p[3];
                    ipma = p.subspan(4);
                }
            }
        }
    }

    if (primary && !ipma.empty()) {
        std::size_t at = 4;
        std::uint32_t entries = be32(ipma.data());
        for (std::uint32_t e = 0; e < entries && !primary_ispe; ++e) {
            std::size_t id_len = ipma_version < 1 ? 2 : 4;
            // `at` stays within the table, so the subtraction cannot wrap; a table cut short ends
            // the search and leaves the fallback.
            if (ipma.size() - at < id_len + 1) break;
            std::uint32_t item = id_len == 2 ? be16(ipma.data() + at) : be32(ipma.data() + at);
            std::uint8_t count = ipma[at + id_len];
            at += id_len + 1;
            std::size_t assoc_len = (ipma_flags & 1) ? 2 : 1;
            if (ipma.size() - at < std::size_t(count) * assoc_len) break;
            for (std::uint8_t a = 0; a < count; ++a, at += assoc_len) {
                // The top bit marks a property as essential and is not part of the index. With
                // properties {none, 800x600}, the byte 0x82 becomes index 2 and picks
                // properties[1].
                std::uint32_t index = assoc_len == 2 ? be16(ipma.data() + at) & 0x7FFF : ipma[at] & 0x7Fu;
                if (item == *primary && index >= 1 && index <= properties.size() && properties[index - 1]) {
                    primary_ispe = index;
                    break;
                }
            }
        }
    }
    if (primary_ispe) return properties[*primary_ispe - 1];
    for (const auto& p : properties)  // no associations to go by: the first size given
        if (p) return p;
    return std::nullopt;
}

// Goes through the top-level boxes up to "meta". An AVIF brand must have been seen before any
// other box is accepted, so other files are dropped early.
std::optional<ImageSize> avif_size(Source& in) {
    // The box size comes from the file and sets how much memory is allocated, hence the cap of 1
    // MiB.
    constexpr std::uint64_t MAX_META = 1 << 20;
    bool branded = false;
    for (;;) {
        std::array<std::uint8_t, 8> h;
        if (!in.read(h)) return std::nullopt;
        std::uint64_t size = be32(h.data());
        std::string_view type(reinterpret_cast<const char*>(h.data() + 4), 4);
        std::uint64_t header = 8;
        if (size == 1) {
            std::array<std::uint8_t, 8> large;
            if (!in.read(large)) return std::nullopt;
            size = std::uint64_t(be32(large.data())) << 32 | be32(large.data() + 4);
            header = 16;
        }
        if (size < header) return std::nullopt;  // 0 (to the end) cannot come before the meta box
        std::uint64_t payload = size - header;
        if (type == "ftyp" || type == "meta") {
            if (payload > MAX_META) return std::nullopt;
            std::vector<std::uint8_t> body(payload);
            if (!in.read(body.data(), body.size())) return std::nullopt;
            if (type == "ftyp") branded = has_avif_brand(body);
            else return branded ? avif_meta_size(body) : std::nullopt;
            if (!branded) return std::nullopt;
        } else if (!branded || !in.skip(payload)) {
            return std::nullopt;
        }
    }
}

std::optional<ImageSize> size_of(ImageFormat format, Source& in) {
    switch (format) {
        case ImageFormat::Jpeg: return jpeg_size(in);
        case ImageFormat::Png: return png_size(in);
        case ImageFormat::Gif: return gif_size(in);
        case ImageFormat::Webp: return webp_size(in);
        case ImageFormat::Bmp: return bmp_size(in);
        case ImageFormat::Avif: return avif_size(in);
    }
    return std::nullopt;
}

}  // namespace

// Goes by the name alone; the content may be of another format, in which case the reader for the
// named format finds no size.
std::optional<ImageFormat> image_format_for_extension(const std::filesystem::path& path) {
    std::string ext = library::ext_lower(path);
    if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
    if (ext == "png") return ImageFormat::Png;
    if (ext == "gif") return ImageFormat::Gif;
    if (ext == "webp") return ImageFormat::Webp;
    if (ext == "bmp") return ImageFormat::Bmp;
    if (ext == "avif") return ImageFormat::Avif;
    return std::nullopt;
}

std::optional<ImageFormat> image_format_of_bytes(std::span<const std::uint8_t> b) {
    auto starts = [&](std::size_t at, std::string_view sig) {
        // The length is checked first, so input shorter than a signature is simply no match.
        return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
    };
    if (b.size() >= 8 && std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), b.begin())) return ImageFormat::Png;
    if (starts(0, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
    if (starts(0, "GIF87a") || starts(0, "GIF89a")) return ImageFormat::Gif;
    if (starts(0, "RIFF") && starts(8, "WEBP")) return ImageFormat::Webp;
    if (starts(0, "BM")) return ImageFormat::Bmp;
    if (starts(4, "ftyp") && b.size() >= 8) {
        std::size_t size = be32(b.data());
        // The file type box must lie wholly within the given bytes, since its brands tell AVIF
        // from other files of the same container. A size of 28 leaves 20 bytes of brand data after
        // the box header; 16 is the least that holds a major brand and version.
        if (size >= 16 && size <= b.size() && has_avif_brand(b.subspan(8, size - 8))) return ImageFormat::Avif;
    }
    return std::nullopt;
}

// The start of an image is enough if it reaches the size fields; for AVIF that means the whole
// "meta" box.
std::optional<ImageSize> header_size(ImageFormat format, std::span<const std::uint8_t> bytes) {
    MemorySource in(bytes);
    return size_of(format, in);
}

// Reads no further than the size needs, seeking over large segments. A file that cannot be opened
// gives none, as an unreadable header does.
std::optional<ImageSize> header_size(ImageFormat format, const std::filesystem::path& file) {
    FileSource in(file);
    if (!in.ok()) return std::nullopt;
    return size_of(format, in);
}

}  // namespace kavrel::reader
