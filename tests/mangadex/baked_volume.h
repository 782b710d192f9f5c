#pragma once
// Test volumes and the checkers every volume with a baked cover passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archive/zip_archive.h"
#include "reader/page_fixtures.h"
#include "support/temp_dir.h"

namespace kavrel::test {

namespace fs = std::filesystem;

inline std::string jpeg(const std::string& tag) { return "\xFF\xD8\xFF\xE0" + tag + std::string(64, 'j'); }
inline std::string png(const std::string& tag) { return "\x89PNG\r\n\x1A\n" + tag + std::string(64, 'p'); }

// A CBZ made by Info-ZIP (real times, Unix attributes, extra fields), entries in name order,
// folders included.
inline void zip_volume(const fs::path& volume, const std::vector<NamedPage>& files, const std::string& flags = "") {
    fs::create_directories(volume.parent_path());
    pack_with(volume, files, "zip -q -r " + flags);
}

inline std::vector<std::string> entry_names(const fs::path& volume) {
    std::string out;
    EXPECT_EQ(run("zipinfo -1 " + quoted(volume), &out), 0) << out;
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

inline std::size_t count_of(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// The checkers every baked volume passes: it tests clean, holds exactly these entries in this
// order, and every entry is deflated, dated 1980-01-01 00:00, without extra fields, attributes or
// ZIP64 records; the archive has no comment.
inline void expect_baked(const fs::path& volume, const std::vector<std::string>& names) {
    std::string out;
    EXPECT_EQ(run("unzip -t " + quoted(volume), &out), 0) << out;
    EXPECT_EQ(entry_names(volume), names);
    std::string info;
    EXPECT_EQ(run("zipinfo -v " + quoted(volume), &info), 0) << info;
    const std::size_t n = names.size();
    EXPECT_EQ(count_of(info, "compression method:                             deflated"), n) << info;
    EXPECT_EQ(count_of(info, "file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), n) << info;
    EXPECT_EQ(count_of(info, "length of extra field:                          0 bytes"), n) << info;
    EXPECT_EQ(count_of(info, "MS-DOS file attributes (00 hex):                none"), n) << info;
    EXPECT_EQ(count_of(info, "Unix file attributes"), 0u) << info;
    EXPECT_EQ(count_of(info, "Zip64"), 0u) << info;
    EXPECT_EQ(count_of(info, "There is no zipfile comment."), 1u) << info;
}

inline std::string entry_text(const fs::path& volume, std::uint64_t index) {
    auto za = archive::ZipArchive::open(volume);
    if (!za) return "open failed: " + za.error();
    auto data = za->read(index);
    if (!data) return "read failed: " + data.error();
    return std::string(data->begin(), data->end());
}

inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace kavrel::test
