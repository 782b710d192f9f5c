#pragma once
// Short audio files made by ffmpeg from its sine source, with tags and pictures, for the music
// tests and the music benchmark.
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "support/temp_dir.h"

namespace kavrel::test {

inline std::string sh_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline void ffmpeg(const std::string& args) {
    std::string cmd = "ffmpeg -nostdin -loglevel error -y " + args + " 2>&1";
    std::string out;
    if (run(cmd, &out) != 0) throw std::runtime_error("ffmpeg failed: " + cmd + "\n" + out);
}

// A 16 × 16 picture of one colour; PNG or JPEG by the extension.
inline void make_picture(const std::filesystem::path& out, std::string_view colour = "red") {
    std::filesystem::create_directories(out.parent_path());
    ffmpeg(std::string("-f lavfi -i color=") + std::string(colour) + ":s=16x16 -frames:v 1 " + sh_quote(out.string()));
}

// The tag options ffmpeg understands for every container.
inline std::string tag_args(std::string_view title, std::string_view artist = "A", std::string_view album = "Al",
                            std::string_view album_artist = "AA", std::string_view track = "3/9",
                            std::string_view disc = "2/3") {
    std::string s;
    auto add = [&](std::string_view key, std::string_view value) {
        if (!value.empty()) s += " -metadata " + std::string(key) + "=" + sh_quote(value);
    };
    add("title", title);
    add("artist", artist);
    add("album", album);
    add("album_artist", album_artist);
    add("track", track);
    add("disc", disc);
    return s;
}

// The Base64 of a FLAC picture block (front cover) holding a PNG: how Ogg files carry art in a
// METADATA_BLOCK_PICTURE comment.
inline std::string picture_block_base64(const std::string& png) {
    std::string block;
    auto u32 = [&](std::uint32_t v) {
        for (int shift : {24, 16, 8, 0}) block += char((v >> shift) & 0xFF);
    };
    const std::string mime = "image/png";
    u32(3);
    u32(std::uint32_t(mime.size()));
    block += mime;
    u32(0);
    for (std::uint32_t v : {16u, 16u, 24u, 0u}) u32(v);
    u32(std::uint32_t(png.size()));
    block += png;
    std::string out(4 * ((block.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(block.data()), int(block.size()));
    out.resize(std::size_t(n));
    return out;
}

enum class AudioKind { Mp3, Flac, M4a, Ogg, Opus, Wav, Aiff };

// A tone of `seconds` in the container of `kind`, with `tags` (see tag_args) and, when `png` is
// given, that picture in the container's own picture slot.
inline void make_tone(const std::filesystem::path& out, AudioKind kind, const std::string& tags,
                      const std::filesystem::path* png = nullptr, double seconds = 1.0) {
    std::filesystem::create_directories(out.parent_path());
    std::string in = "-f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds);
    std::string picture;
    bool ogg = kind == AudioKind::Ogg || kind == AudioKind::Opus;
    if (png && ogg) {
        picture = " -metadata METADATA_BLOCK_PICTURE=" + picture_block_base64(read_file(*png));
    } else if (png) {
        in += " -i " + sh_quote(png->string());
        picture = " -map 0:a -map 1:v -c:v copy -disposition:v attached_pic";
    }
    std::string codec;
    switch (kind) {
        case AudioKind::Mp3: codec = " -c:a libmp3lame -id3v2_version 3"; break;
        case AudioKind::Flac: codec = " -c:a flac"; break;
        case AudioKind::M4a: codec = " -c:a aac"; break;
        case AudioKind::Ogg: codec = " -c:a libvorbis"; break;
        case AudioKind::Opus: codec = " -c:a libopus"; break;
        case AudioKind::Wav: codec = " -c:a pcm_s16le"; break;
        case AudioKind::Aiff: codec = " -c:a pcm_s16be -write_id3v2 1"; break;
    }
    ffmpeg(in + picture + tags + codec + " " + sh_quote(out.string()));
}

// An MP3 with no tag at all (ffmpeg otherwise writes an ID3v2 tag naming itself).
inline void make_untagged_mp3(const std::filesystem::path& out, double seconds = 1.0) {
    std::filesystem::create_directories(out.parent_path());
    ffmpeg("-f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
           " -map_metadata -1 -c:a libmp3lame -id3v2_version 0 -write_xing 1 " + sh_quote(out.string()));
}

// `size` bytes of noise (the same for every call), for files served by byte ranges.
inline void write_random(const std::filesystem::path& p, std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 gen(7);
    for (auto& b : bytes) b = char(gen());
    write_file(p, bytes);
}

}  // namespace kavrel::test
