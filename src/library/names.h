#pragma once
// What a file or folder name says: image or archive, its extension, its number, a chapter-like
// name, a series id; plus the readers of numbers a volume plan may write as number or text.
// Stateless; safe on any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::library {

// A page image: ends with a dot and jpg, jpeg, png, webp, gif, avif or bmp (any letter case).
bool is_image_name(std::string_view name);

// The lower-cased extension of the path's last component; empty when there is none or it is not UTF-8.
std::string ext_lower(const std::filesystem::path& path);
// The raw extension of one file name (no lower-casing, no UTF-8 check); empty when there is none.
std::string_view name_extension(std::string_view file_name);

// A chapter archive extension: cbz, zip, cbr, rar or 7z (any letter case).
bool is_archive_ext(std::string_view ext);

// The extension is "cbz" or "zip".
bool is_zip_archive(const std::filesystem::path& path);

// The first number in a name: the first run of digits and dots, trailing dots removed.
std::optional<double> parse_num(std::string_view name);

// The volume number of a volume file or folder name; `fallback` when the name gives none.
double parse_volume_num(std::string_view name, std::uint32_t fallback);

// The name carries a number and reads like a chapter (chapter, ch..., cap, episode, episodio).
bool is_chapter_like_name(std::string_view name);

// The id text of a series name: lower-case ASCII letters and digits, other runs as one "-".
std::string slugify(std::string_view name);

// Text made safe for XML character data and attribute values.
std::string escape_xml(std::string_view text);

// A volume number written as a JSON number or a string.
Result<std::uint32_t> de_u32(const Json& value);
// A JSON array of numbers or strings read as doubles.
Result<std::vector<double>> de_f64_vec(const Json& value);

// The digits the text begins with (possibly empty).
std::string leading_digits(std::string_view text);

// Two lower-case hexadecimal digits per byte.
std::string lower_hex(std::span<const std::uint8_t> bytes);
std::string lower_hex(std::string_view bytes);

}  // namespace kavrel::library
