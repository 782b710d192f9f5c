#pragma once
// The descriptor a volume writer writes through: created or truncated, flushed and closed once.
#include <filesystem>
#include <string>

#include "lib/result.h"

namespace kavrel::organize {

class OutputFile {
public:
    static Result<OutputFile> create(const std::filesystem::path& path);
    OutputFile(OutputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile();

    int fd() const { return fd_; }
    // Flushes to disk and closes; the system's error text on failure.
    Status close();

private:
    explicit OutputFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The path as the answer shows it (invalid UTF-8 replaced).
std::string path_text(const std::filesystem::path& path);

}  // namespace kavrel::organize
