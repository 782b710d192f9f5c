#pragma once
#include <filesystem>
#include <string_view>

namespace kavrel::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Writes a file (creating parent folders).
void write_file(const std::filesystem::path& p, std::string_view content);
std::string read_file(const std::filesystem::path& p);

// Runs a shell command line; returns its exit status. Standard output is captured into `out` if given.
int run(const std::string& command_line, std::string* out = nullptr);

}  // namespace kavrel::test
