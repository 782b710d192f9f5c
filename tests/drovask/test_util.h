/*
 * Gives a test a scratch folder that lives as long as its TempDir object, and a writer for
 * little-endian numbers in hand-built binary input.
 */
#pragma once
// Temporary folders and byte helpers for the engine tests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace drovask::testing {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("drovask-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // A failed removal goes into ec and is dropped, because throwing from a destructor would
        // end the test run.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same folder a second time, while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const auto p = path_ / name;
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    std::filesystem::path path_;
};

inline void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    // Lowest byte first: 0x0102 is appended as 02 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace drovask::testing
