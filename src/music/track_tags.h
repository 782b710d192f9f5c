#pragma once
// What the audio-tag reader gives of one file: the chosen tag's fields, the playing time and the
// first picture of that tag.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::music {

struct TagPicture {
    std::string mime;  // as the tag declares it; "image/jpeg" when it declares none
    std::vector<std::uint8_t> bytes;
};

struct TagFields {
    std::string title, artist, album, album_artist;  // trimmed, UTF-8
    std::uint32_t track = 0, disc = 0;
    bool has_picture = false;
};

struct FileTags {
    double duration = 0;            // seconds
    std::optional<TagFields> tag;   // none when the file holds no tag
};

// nullopt when the reader cannot open or parse the file.
std::optional<FileTags> read_file_tags(const std::filesystem::path& path);

// The first picture of the chosen tag; nullopt when there is none or the file cannot be read.
std::optional<TagPicture> read_tag_picture(const std::filesystem::path& path);

}  // namespace kavrel::music
