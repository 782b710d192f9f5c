#pragma once
// New files are written under a temporary name beside the destination, flushed to disk and
// renamed into place; on any failure the temporary file is removed and the destination is untouched.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "lib/result.h"

namespace kavrel {

// `temp` is the caller's documented temporary name (for example "x.cbz.part").
// `write` receives an open file descriptor and writes the whole content.
Status write_file_atomic(const std::filesystem::path& dest, const std::filesystem::path& temp,
                         const std::function<Status(int fd)>& write);

Status write_file_atomic(const std::filesystem::path& dest, const std::filesystem::path& temp,
                         std::span<const std::uint8_t> bytes);

Status write_file_atomic(const std::filesystem::path& dest, const std::filesystem::path& temp,
                         std::string_view text);

// Like write_file_atomic but not flushed to disk: only for cache files that can be made again and
// are checked when read, since after a crash of the system such a file can be empty or cut short.
Status write_file_unflushed(const std::filesystem::path& dest, const std::filesystem::path& temp,
                            std::span<const std::uint8_t> bytes);

// Gives the open file `fd` the permission bits of `original` (links followed), so a file written
// anew in place of it keeps the access its owner gave it; nothing when `original` is not a regular
// file. write_file_atomic does this for its destination before its writer runs, so a writer may
// still set a mode of its own.
void keep_file_mode(int fd, const std::filesystem::path& original);

// Writes all of `bytes` to `fd`, retrying short writes.
Status write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace kavrel
