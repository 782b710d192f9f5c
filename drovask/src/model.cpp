/*
 * Turns a binary model file into named tensors that point into the file's bytes. Mapping holds
 * those bytes, parse_layout checks the layout and records where each tensor's data lies, and
 * from_mmap builds ModelItems from the records. Each such item shares ownership of the Mapping, so
 * the bytes stay valid until the last holder lets go. A tensor's shape is compared with its byte
 * length only when int8_transposed or to_f32 reads it.
 */
#include "drovask/model.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "le.h"
#include "try.h"
#include "utf8.h"

namespace drovask::model {

namespace {

// Every read is checked against the end of the slice; positions never wrap.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}

    // True when [pos, pos + len) lies inside the slice.
    bool fits(std::uint64_t pos, std::uint64_t len) const {
        // Comparing pos first keeps the subtraction from going below zero, and pos + len is never
        // computed, so huge values cannot wrap. With 100 bytes, pos 96 and len 8 fail because 8 >
        // 4.
        return pos <= b_.size() && len <= b_.size() - pos;
    }
    std::expected<std::uint64_t, TraceError> u64(std::uint64_t pos) const {
        if (!fits(pos, 8)) return std::unexpected(TraceError::truncated());
        return le::u64(b_.data() + pos);
    }

private:
    std::span<const std::uint8_t> b_;
};

struct Header {
    std::uint64_t name_len, type_code, shape_len, data_len;
};

std::string system_error_text(int err) { return std::strerror(err); }

} // namespace

// ---- Mapping ----

std::expected<std::shared_ptr<const Mapping>, TraceError> Mapping::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(TraceError::io(system_error_text(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so the code is saved first.
        const int err = errno;
        ::close(fd);
        return std::unexpected(TraceError::io(system_error_text(err)));
    }
    std::shared_ptr<Mapping> m(new Mapping());
    // mmap rejects a length of zero, so an empty file skips it and yields a Mapping without mapped
    // pages.
    if (st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(TraceError::io(system_error_text(err)));
        }
        m->data_ = static_cast<const std::uint8_t*>(p);
        m->size_ = static_cast<std::size_t>(st.st_size);
        m->mapped_ = true;
    }
    // The mapping stays valid after the descriptor is closed.
    ::close(fd);
    return m;
}

std::shared_ptr<const Mapping> Mapping::from_bytes(std::span<const std::uint8_t> bytes) {
    std::shared_ptr<Mapping> m(new Mapping());
    m->owned_.assign(bytes.begin(), bytes.end());
    // data_ points into owned_, so owned_ must not be resized afterwards.
    m->data_ = m->owned_.data();
    m->size_ = m->owned_.size();
    return m;
}

Mapping::~Mapping() {
    if (mapped_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

// ---- ModelItem ----

ModelItem::ModelItem(std::string name, DType dtype, std::vector<std::int32_t> shape,
                     std::shared_ptr<const Mapping> map, std::uint64_t offset, std::uint64_t length)
    : name_(std::move(name)), dtype_(dtype), shape_(std::move(shape)), map_(std::move(map)),
      offset_(offset), length_(length) {}

ModelItem::ModelItem(std::string name, DType dtype, std::vector<std::int32_t> shape, std::vector<std::uint8_t> bytes)
    : name_(std::move(name)), dtype_(dtype), shape_(std::move(shape)), owned_(std::move(bytes)) {}

std::span<const std::uint8_t> ModelItem::data() const {
    // An item that holds a mapping reads from it; otherwise it serves its own bytes. The span is
    // valid only while the item keeps its data.
    if (map_) return map_->bytes().subspan(offset_, length_);
    return owned_;
}

void ModelItem::release_data() {
    map_.reset();
    offset_ = length_ = 0;
    owned_ = {};
}

std::expected<std::uint64_t, TraceError> ModelItem::element_count() const {
    // Starting at 1 makes an empty shape count as one element; {3, 4} gives 12. A negative
    // dimension or a product beyond a signed 64-bit value is a bad shape, even if a later
    // dimension is 0.
    std::int64_t n = 1;
    for (const std::int32_t d : shape_) {
        if (d < 0 || __builtin_mul_overflow(n, static_cast<std::int64_t>(d), &n))
            return std::unexpected(TraceError::bad_shape());
    }
    return static_cast<std::uint64_t>(n);
}

std::expected<std::span<const std::int8_t>, TraceError> ModelItem::int8_transposed() const {
    if (dtype_ != DType::Int8 && dtype_ != DType::Intgemm8)
        return std::unexpected(TraceError::dtype_mismatch("int8", dtype_));
    const std::uint64_t n = DROVASK_TRY(element_count());
    const auto bytes = data();
    // Surplus bytes are allowed and left out of the view, which aliases the stored bytes in their
    // stored order.
    if (n > bytes.size()) return std::unexpected(TraceError::truncated());
    return std::span<const std::int8_t>(reinterpret_cast<const std::int8_t*>(bytes.data()), n);
}

std::expected<std::vector<float>, TraceError> ModelItem::to_f32() const {
    if (dtype_ != DType::Float32) return std::unexpected(TraceError::dtype_mismatch("float32", dtype_));
    const std::uint64_t n = DROVASK_TRY(element_count());
    const auto bytes = data();
    // Dividing the byte count avoids overflow in 4 * n: 10 bytes hold 2 floats, so n = 3 fails.
    if (n > bytes.size() / 4) return std::unexpected(TraceError::truncated());
    std::vector<float> out(n);
    for (std::uint64_t i = 0; i < n; ++i) out[i] = le::f32(bytes.data() + 4 * i);
    return out;
}

// ---- Model ----

std::expected<std::vector<LayoutEntry>, TraceError> Model::parse_layout(std::span<const std::uint8_t> b) {
    // File order: version, tensor count, headers, names, shapes, padding length, padding, data.
    // pos moves only past checked ranges, so it never exceeds b.size().
    const Reader r(b);
    const std::uint64_t version = DROVASK_TRY(r.u64(0));
    if (version != 1) return std::unexpected(TraceError::unsupported_version(version));
    // Once this read succeeds the file has at least 16 bytes, so b.size() - 16 below cannot wrap;
    // 80 bytes allow (80 - 16) / 32 = 2 headers.
    const std::uint64_t n = DROVASK_TRY(r.u64(8));
    // The header table must fit in the file before anything is reserved for it.
    if (n > (b.size() - 16) / 32) return std::unexpected(TraceError::truncated());

    std::vector<Header> headers(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t at = 16 + 32 * i;
        headers[i] = {le::u64(b.data() + at), le::u64(b.data() + at + 8), le::u64(b.data() + at + 16),
                      le::u64(b.data() + at + 24)};
    }

    std::vector<LayoutEntry> entries(n);
    std::uint64_t pos = 16 + 32 * n;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t len = headers[i].name_len;
        if (!r.fits(pos, len)) return std::unexpected(TraceError::truncated());
        const std::string_view field(reinterpret_cast<const char*>(b.data() + pos), len);
        // The name ends at its first NUL, or fills the field if there is none; pos still advances
        // by the full field length.
        entries[i].name = utf8::lossy(field.substr(0, field.find('\0')));
        entries[i].type_code = headers[i].type_code;
        pos += len;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t dims = headers[i].shape_len;
        // Checked before resize, so a corrupt dimension count cannot force a huge allocation.
        if (dims > (b.size() - pos) / 4) return std::unexpected(TraceError::truncated());
        auto& shape = entries[i].shape;
        shape.resize(dims);
        for (std::uint64_t d = 0; d < dims; ++d) shape[d] = static_cast<std::int32_t>(le::u32(b.data() + pos + 4 * d));
        pos += 4 * dims;
    }
    const std::uint64_t padding = DROVASK_TRY(r.u64(pos));
    pos += 8;
    if (!r.fits(pos, padding)) return std::unexpected(TraceError::truncated());
    std::uint64_t start = pos + padding;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t len = headers[i].data_len;
        if (!r.fits(start, len)) return std::unexpected(TraceError::truncated());
        // Data blocks lie back to back, with padding before the first one only.
        entries[i].data_offset = start;
        entries[i].data_length = len;
        start += len;
    }
    return entries;
}

std::expected<Model, TraceError> Model::from_mmap(std::shared_ptr<const Mapping> map) {
    auto entries = DROVASK_TRY(parse_layout(map->bytes()));
    std::vector<ModelItem> items;
    items.reserve(entries.size());
    for (auto& e : entries) {
        const auto dtype = trace::dtype_from_code(e.type_code);
        if (!dtype) return std::unexpected(TraceError::unknown_dtype(e.type_code));
        items.emplace_back(std::move(e.name), *dtype, std::move(e.shape), map, e.data_offset, e.data_length);
    }
    return Model(std::move(items));
}

std::expected<Model, TraceError> Model::load_mmapped(const std::filesystem::path& path) {
    auto map = DROVASK_TRY(Mapping::open(path));
    return from_mmap(std::move(map));
}

const ModelItem* Model::find(std::string_view name) const {
    // Linear scan; if names repeat, the first item wins. The pointer refers into items_ and lasts
    // only as long as that storage.
    for (const auto& item : items_)
        if (item.name() == name) return &item;
    return nullptr;
}

ModelItem* Model::find(std::string_view name) {
    for (auto& item : items_)
        if (item.name() == name) return &item;
    return nullptr;
}

} // namespace drovask::model
