#pragma once
// Writes RAR 4 archives whose entries are stored (method 0x30, no compression): marker block,
// archive header, one file header per entry (CRC16 header checksums, CRC32 of the data), end block.
// No tool on this machine creates RAR archives, so the tests make their own.
#include <boost/crc.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::test {

struct RarEntry {
    std::string name;
    std::string data;
    bool dir = false;
};

struct RarOptions {
    bool solid = false;          // sets the archive's solid flag (libarchive then refuses it)
    bool end_block = true;
};

namespace rar4_detail {

inline void put16(std::string& s, unsigned v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
inline std::uint32_t crc32(std::string_view bytes) {
    boost::crc_32_type crc;
    crc.process_bytes(bytes.data(), bytes.size());
    return crc.checksum();
}
// `body` is the header from its type byte on; the header checksum is the low half of its CRC32.
inline std::string block(const std::string& body) {
    std::string out;
    put16(out, crc32(body) & 0xFFFF);
    return out + body;
}

}  // namespace rar4_detail

inline std::string rar4_archive(const std::vector<RarEntry>& entries, RarOptions options = {}) {
    using namespace rar4_detail;
    constexpr unsigned MHD_SOLID = 0x0008, LHD_SOLID = 0x0010, LHD_DIRECTORY = 0x00E0;
    constexpr unsigned LONG_BLOCK = 0x8000;
    constexpr std::uint32_t DOS_TIME = (44u << 25) | (1u << 21) | (1u << 16);  // 2024-01-01
    std::string out = std::string("Rar!\x1A\x07\x00", 7);

    std::string main;
    main += char(0x73);
    put16(main, options.solid ? MHD_SOLID : 0);
    put16(main, 13);
    put16(main, 0);
    put32(main, 0);
    out += block(main);

    bool first = true;
    for (const auto& e : entries) {
        std::string h;
        h += char(0x74);
        unsigned flags = LONG_BLOCK;
        if (e.dir) flags |= LHD_DIRECTORY;
        if (options.solid && !first) flags |= LHD_SOLID;
        put16(h, flags);
        put16(h, unsigned(32 + e.name.size()));
        put32(h, std::uint32_t(e.data.size()));  // packed size
        put32(h, std::uint32_t(e.data.size()));  // unpacked size
        h += char(3);                            // host: Unix
        put32(h, e.dir ? 0 : crc32(e.data));
        put32(h, DOS_TIME);
        h += char(29);    // version needed to extract
        h += char(0x30);  // stored
        put16(h, unsigned(e.name.size()));
        put32(h, e.dir ? 040755u : 0100644u);
        h += e.name;
        out += block(h);
        out += e.data;
        first = false;
    }

    if (options.end_block) {
        std::string end;
        end += char(0x7B);
        put16(end, 0x4000);
        put16(end, 7);
        out += block(end);
    }
    return out;
}

}  // namespace kavrel::test
