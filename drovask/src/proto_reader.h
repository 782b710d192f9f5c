#pragma once
// A lenient reader of protocol-buffer wire format: fields that run past the end
// of their buffer are cut at its end; nothing is ever an error.

#include <cstddef>
#include <cstdint>
#include <span>

namespace drovask::proto {

struct Field {
    std::uint64_t number = 0;
    unsigned wire = 0;
    std::uint64_t varint = 0;              // wire type 0
    std::span<const std::uint8_t> bytes;   // wire types 1, 2 and 5 (possibly cut short)
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}

    // The next field, or false at the end of the buffer.
    bool next(Field& f) {
        if (pos_ >= b_.size()) return false;
        const std::uint64_t key = varint();
        f = Field{};
        f.number = key >> 3;
        f.wire = static_cast<unsigned>(key & 7);
        switch (f.wire) {
        case 0: f.varint = varint(); break;
        case 1: f.bytes = take(8); break;
        case 2: f.bytes = take(varint()); break;
        case 5: f.bytes = take(4); break;
        default: break; // groups and unknown wire types: only the key is consumed
        }
        return true;
    }

private:
    std::uint64_t varint() {
        std::uint64_t v = 0;
        for (unsigned shift = 0; pos_ < b_.size(); shift += 7) {
            const std::uint8_t byte = b_[pos_++];
            if (shift < 64) v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) break;
        }
        return v;
    }
    std::span<const std::uint8_t> take(std::uint64_t len) {
        const std::size_t room = b_.size() - pos_;
        const std::size_t n = len < room ? static_cast<std::size_t>(len) : room;
        const auto out = b_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
};

} // namespace drovask::proto
