#pragma once
// ZIP archives written by tests: through libzip, or byte by byte for entries libzip cannot write
// (Zstandard, unknown methods, flags set by hand).
#include <zip.h>
#include <zstd.h>

#include <boost/crc.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavrel::test {

struct ZipItem {
    std::string name;          // a name ending in "/" is a folder entry
    std::string data = "img";  // file contents
    bool deflate = false;
};

// Writes an archive whose entries are stored in the given order.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
    std::filesystem::create_directories(path.parent_path());
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open failed");
    for (const auto& it : items) {
        zip_int64_t idx;
        if (!it.name.empty() && it.name.back() == '/') {
            idx = zip_dir_add(za, it.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* src = zip_source_buffer(za, it.data.data(), it.data.size(), 0);
            idx = zip_file_add(za, it.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (idx >= 0) zip_set_file_compression(za, idx, it.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        }
        if (idx < 0) throw std::runtime_error(zip_strerror(za));
    }
    if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

// Image entries with the given names, each holding a few bytes.
inline void write_zip_names(const std::filesystem::path& path, const std::vector<std::string>& names) {
    std::vector<ZipItem> items;
    for (auto& n : names) items.push_back(ZipItem{n});
    write_zip(path, items);
}

struct RawZipItem {
    std::string name;
    std::string data;            // the plain contents
    std::uint16_t method = 93;   // 0 stored, 93 Zstandard, anything else written as stored bytes
    std::uint16_t flags = 0;     // general-purpose flags (bit 0: encrypted)
    std::uint32_t unix_mode = 0100644;
    bool bad_crc = false;
};

inline std::uint32_t crc32_of(const std::string& s) {
    boost::crc_32_type crc;
    crc.process_bytes(s.data(), s.size());
    return crc.checksum();
}

// Writes the archive byte by byte: local headers, data, central directory, end record.
inline void write_raw_zip(const std::filesystem::path& path, const std::vector<RawZipItem>& items) {
    std::string out, central;
    auto u16 = [](std::string& s, std::uint16_t v) { s.push_back(char(v & 0xFF)), s.push_back(char(v >> 8)); };
    auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, std::uint16_t(v & 0xFFFF)), u16(s, std::uint16_t(v >> 16)); };
    for (const auto& it : items) {
        std::string packed = it.data;
        if (it.method == 93) {
            packed.resize(ZSTD_compressBound(it.data.size()));
            packed.resize(ZSTD_compress(packed.data(), packed.size(), it.data.data(), it.data.size(), 3));
        }
        std::uint32_t crc = crc32_of(it.data) ^ (it.bad_crc ? 1u : 0u);
        std::uint32_t offset = std::uint32_t(out.size());
        u32(out, 0x04034b50);
        u16(out, 63);
        u16(out, it.flags);
        u16(out, it.method);
        u16(out, 0);
        u16(out, 0x21);
        u32(out, crc);
        u32(out, std::uint32_t(packed.size()));
        u32(out, std::uint32_t(it.data.size()));
        u16(out, std::uint16_t(it.name.size()));
        u16(out, 0);
        out += it.name;
        out += packed;
        u32(central, 0x02014b50);
        u16(central, (3 << 8) | 63);
        u16(central, 63);
        u16(central, it.flags);
        u16(central, it.method);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, crc);
        u32(central, std::uint32_t(packed.size()));
        u32(central, std::uint32_t(it.data.size()));
        u16(central, std::uint16_t(it.name.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, it.unix_mode << 16);
        u32(central, offset);
        central += it.name;
    }
    std::uint32_t cd_offset = std::uint32_t(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, std::uint16_t(items.size()));
    u16(out, std::uint16_t(items.size()));
    u32(out, std::uint32_t(central.size()));
    u32(out, cd_offset);
    u16(out, 0);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

}  // namespace kavrel::test
