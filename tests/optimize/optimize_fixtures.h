#pragma once
// Series folders for the optimizer tests: pictures as JPEG/PNG files and CBZ archives, and ways to
// look at what a run wrote.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/zip_archive.h"
#include "archive/zip_writer.h"
#include "image/test_images.h"
#include "lib/digest.h"
#include "lib/json.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"

namespace kavrel::test {

namespace fs = std::filesystem;

// A picture that WebP makes smaller (a JPEG with its metadata).
inline std::string page_jpeg(int w = 120, int h = 160) { return encoded_picture(w, h, ".jpg"); }

// Entries in order; a name ending in "/" is a folder entry.
inline void write_cbz(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    {
        archive::ZipWriter w(fd);
        for (const auto& [name, data] : entries) {
            if (name.ends_with("/")) {
                ASSERT_TRUE(w.add_directory(name));
            } else {
                std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
                ASSERT_TRUE(w.add(name, bytes, archive::ZipMethod::Deflate));
            }
        }
        ASSERT_TRUE(w.finish());
    }
    ::close(fd);
}

// Entry names and contents of an archive, in index order.
inline std::vector<std::pair<std::string, std::string>> cbz_entries(const fs::path& path) {
    std::vector<std::pair<std::string, std::string>> out;
    auto zip = archive::ZipArchive::open(path);
    if (!zip) return out;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        auto data = zip->read(i);
        out.emplace_back(std::string(*zip->name(i)), data ? std::string(data->begin(), data->end()) : "");
    }
    return out;
}

// Every file below the folder with its SHA-256, relative paths as keys.
inline std::map<std::string, std::string> tree_digest(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out[e.path().lexically_relative(dir).string()] = sha256_hex(read_file(e.path()));
    }
    return out;
}

// Relative paths of the regular files and folders below dir ("a/", "a/b.webp").
inline std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(e.path().lexically_relative(dir).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

inline Json ok_json(const HttpAnswer& a) {
    EXPECT_EQ(a.status, 200) << a.body;
    if (a.status != 200) return Json();
    return Json::parse(a.body);
}

inline Json optimize_args(const fs::path& path, const std::string& format = "webp", Json extra = Json::object()) {
    Json args = {{"path", path.string()}, {"format", format}, {"maxWidth", 0}, {"maxHeight", 0},
                 {"quality", 80},         {"threads", 0}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return args;
}

}  // namespace kavrel::test
