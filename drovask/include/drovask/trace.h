#pragma once
// Element types of model tensors and the error type of model loading.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drovask::trace {

enum class DType : std::uint8_t {
    Int8,
    Int16,
    Int32,
    Int64,
    UInt8,
    UInt16,
    UInt32,
    UInt64,
    Float16,
    Float32,
    Float64,
    Intgemm8,
    Intgemm16,
};

// The type for a file's type code; nothing for a code we do not know.
std::optional<DType> dtype_from_code(std::uint64_t code);
// Name used in messages ("int8", "float32", ...).
std::string_view dtype_name(DType t);
// Name used in diagnostic dumps ("Int8", "Float32", ...).
std::string_view dtype_variant_name(DType t);
// Bytes per element (the low byte of the type code).
unsigned dtype_width(DType t);

struct TraceError {
    enum class Kind : std::uint8_t {
        Io,
        UnsupportedModelVersion,
        Truncated,
        UnknownDType,
        DTypeMismatch,
        // A tensor whose dimensions are negative or whose element count does
        // not fit in 64 bits; no view of it can be taken.
        BadShape,
    };

    Kind kind = Kind::Truncated;
    std::string io_text;             // Io
    std::uint64_t value = 0;         // UnsupportedModelVersion, UnknownDType
    std::string_view requested;      // DTypeMismatch: "int8" or "float32"
    DType actual = DType::Int8;      // DTypeMismatch

    static TraceError io(std::string text);
    static TraceError unsupported_version(std::uint64_t version);
    static TraceError truncated();
    static TraceError unknown_dtype(std::uint64_t code);
    static TraceError dtype_mismatch(std::string_view requested, DType actual);
    static TraceError bad_shape();

    std::string message() const;
};

} // namespace drovask::trace
