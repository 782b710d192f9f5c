#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "lib/result.h"

namespace kavrel::optimize {

// The whole file; a failure is the I/O error's text.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

}  // namespace kavrel::optimize
