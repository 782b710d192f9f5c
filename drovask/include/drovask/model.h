#pragma once
// Reader of the binary translation-model file: a table of named tensors over a
// read-only memory mapping of the whole file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drovask/trace.h"

namespace drovask::model {

using trace::DType;
using trace::TraceError;

// A read-only mapping of a whole file (or, for in-memory data, a private copy).
class Mapping {
public:
    static std::expected<std::shared_ptr<const Mapping>, TraceError> open(const std::filesystem::path& path);
    static std::shared_ptr<const Mapping> from_bytes(std::span<const std::uint8_t> bytes);

    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    Mapping() = default;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    std::vector<std::uint8_t> owned_;
};

// One entry of the header tables, with the range of its data in the file.
struct LayoutEntry {
    std::string name;
    std::uint64_t type_code = 0;
    std::vector<std::int32_t> shape;
    std::uint64_t data_offset = 0;
    std::uint64_t data_length = 0;
};

class ModelItem {
public:
    ModelItem(std::string name, DType dtype, std::vector<std::int32_t> shape,
              std::shared_ptr<const Mapping> map, std::uint64_t offset, std::uint64_t length);
    ModelItem(std::string name, DType dtype, std::vector<std::int32_t> shape, std::vector<std::uint8_t> bytes);

    const std::string& name() const { return name_; }
    DType dtype() const { return dtype_; }
    const std::vector<std::int32_t>& shape() const { return shape_; }
    std::span<const std::uint8_t> data() const;
    bool is_mapped() const { return map_ != nullptr; }

    // Product of the dimensions (1 without dimensions); BadShape when a
    // dimension is negative or the product overflows.
    std::expected<std::uint64_t, TraceError> element_count() const;

    // The first element-count bytes as signed 8-bit values (no copy).
    std::expected<std::span<const std::int8_t>, TraceError> int8_transposed() const;
    // Element-count little-endian floats, copied.
    std::expected<std::vector<float>, TraceError> to_f32() const;

    // Replaces the bytes by an empty owned buffer, dropping the reference to the mapping.
    void release_data();

private:
    std::string name_;
    DType dtype_;
    std::vector<std::int32_t> shape_;
    std::shared_ptr<const Mapping> map_;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
    std::vector<std::uint8_t> owned_;
};

class Model {
public:
    static std::expected<Model, TraceError> load_mmapped(const std::filesystem::path& path);
    static std::expected<Model, TraceError> from_mmap(std::shared_ptr<const Mapping> map);
    static std::expected<std::vector<LayoutEntry>, TraceError> parse_layout(std::span<const std::uint8_t> bytes);

    explicit Model(std::vector<ModelItem> items) : items_(std::move(items)) {}

    const std::vector<ModelItem>& items() const { return items_; }
    std::vector<ModelItem>& items() { return items_; }

    // First item of that name, in file order.
    const ModelItem* find(std::string_view name) const;
    ModelItem* find(std::string_view name);

private:
    std::vector<ModelItem> items_;
};

} // namespace drovask::model
