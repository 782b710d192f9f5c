/*
 * Maps the type codes of stored tensors to DType values and names, and builds and words the errors
 * met while reading a model. One constant table serves the lookups in both directions, so a type
 * is described in a single row. The TraceError factories fill in just the fields their kind needs,
 * and message() picks a text by kind and reads those same fields, so a factory and its case must
 * change together.
 */
#include "drovask/trace.h"

#include <fmt/format.h>

namespace drovask::trace {

namespace {

struct DTypeInfo {
    std::uint64_t code;
    DType type;
    std::string_view name;
    std::string_view variant;
};

// The low byte of a code is the element size in bytes, which dtype_width() relies on: 0x0408 gives
// 8 for float64 and 0x4102 gives 2 for intgemm16.
constexpr DTypeInfo kTypes[] = {
    {0x0101, DType::Int8, "int8", "Int8"},
    {0x0102, DType::Int16, "int16", "Int16"},
    {0x0104, DType::Int32, "int32", "Int32"},
    {0x0108, DType::Int64, "int64", "Int64"},
    {0x0201, DType::UInt8, "uint8", "UInt8"},
    {0x0202, DType::UInt16, "uint16", "UInt16"},
    {0x0204, DType::UInt32, "uint32", "UInt32"},
    {0x0208, DType::UInt64, "uint64", "UInt64"},
    {0x0402, DType::Float16, "float16", "Float16"},
    {0x0404, DType::Float32, "float32", "Float32"},
    {0x0408, DType::Float64, "float64", "Float64"},
    {0x4101, DType::Intgemm8, "intgemm8", "Intgemm8"},
    {0x4102, DType::Intgemm16, "intgemm16", "Intgemm16"},
};

const DTypeInfo& info(DType t) {
    for (const auto& i : kTypes)
        if (i.type == t) return i;
    // A DType without a row is treated as int8, in name and in width, so a new enumerator needs
    // its own row above.
    return kTypes[0];
}

} // namespace

std::optional<DType> dtype_from_code(std::uint64_t code) {
    for (const auto& i : kTypes)
        if (i.code == code) return i.type;
    return std::nullopt;
}

std::string_view dtype_name(DType t) { return info(t).name; }
std::string_view dtype_variant_name(DType t) { return info(t).variant; }
unsigned dtype_width(DType t) { return static_cast<unsigned>(info(t).code & 0xff); }

TraceError TraceError::io(std::string text) {
    TraceError e;
    e.kind = Kind::Io;
    e.io_text = std::move(text);
    return e;
}

TraceError TraceError::unsupported_version(std::uint64_t version) {
    TraceError e;
    e.kind = Kind::UnsupportedModelVersion;
    e.value = version;
    return e;
}

TraceError TraceError::truncated() { return TraceError{}; }

TraceError TraceError::unknown_dtype(std::uint64_t code) {
    TraceError e;
    e.kind = Kind::UnknownDType;
    e.value = code;
    return e;
}

TraceError TraceError::dtype_mismatch(std::string_view requested, DType actual) {
    TraceError e;
    e.kind = Kind::DTypeMismatch;
    e.requested = requested;
    e.actual = actual;
    return e;
}

TraceError TraceError::bad_shape() {
    TraceError e;
    e.kind = Kind::BadShape;
    return e;
}

std::string TraceError::message() const {
    switch (kind) {
    case Kind::Io:
        return fmt::format("i/o error reading trace: {}", io_text);
    // Only the low 32 bits are compared, because in a zip file the upper half of this 64-bit value
    // holds whatever header bytes follow the signature.
    case Kind::UnsupportedModelVersion: {
        // A ZIP local-file header ("PK\3\4") is the usual mistake: an unconverted .npz.
        const bool zip = (value & 0xffffffffu) == 0x04034b50u;
        return fmt::format("unsupported model version {:#x}{}", value,
                           zip ? " (this looks like a zip/.npz file — marian models must be "
                                 "converted with `marian-conv` first)"
                               : "");
    }
    case Kind::Truncated:
        return "trace ended mid-record (truncated)";
    case Kind::UnknownDType:
        return fmt::format("unknown marian type value {:#x}", value);
    case Kind::DTypeMismatch:
        return fmt::format("requested {} view of a {} tensor", requested, dtype_name(actual));
    case Kind::BadShape:
        return "tensor shape has negative or overflowing dimensions";
    }
    // Reached only when kind holds a value outside the cases above.
    return "trace ended mid-record (truncated)";
}

} // namespace drovask::trace
