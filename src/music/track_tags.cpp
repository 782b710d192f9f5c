/*
 * Reads tags, playing time and pictures through TagLib. Both entry points open the file, let
 * choose_tag settle on one tag, and take everything from that tag without merging in others.
 * Because they share that choice, the has_picture found in a scan and the bytes fetched later
 * refer to the same picture. Tag pointers belong to the open FileRef, so results are copied out
 * before it goes. Exceptions end here as nullopt.
 */
#include "music/track_tags.h"

#include <aifffile.h>
#include <apetag.h>
#include <attachedpictureframe.h>
#include <fileref.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpegfile.h>
#include <infotag.h>
#include <tpropertymap.h>
#include <wavfile.h>
#include <xiphcomment.h>

#include <charconv>

#include "lib/text.h"

namespace kavrel::music {

namespace {

// Where the chosen tag keeps its pictures: there is no one picture interface across formats.
enum class PictureStore { None, Id3v2, FlacBlocks, Xiph, Mp4 };

// tag is borrowed from the file. pictures tells first_picture which static_cast to make, so the
// two must be set as a matching pair.
struct ChosenTag {
    TagLib::Tag* tag = nullptr;
    PictureStore pictures = PictureStore::None;
};

// The file type's primary tag when the file has one, else the first tag it holds.
ChosenTag choose_tag(TagLib::File* file) {
    if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) {
        // TagLib can hand out a tag object even for a tag the file lacks, so the has… calls
        // decide, not the pointer.
        if (f->hasID3v2Tag()) return {f->ID3v2Tag(), PictureStore::Id3v2};
        if (f->hasID3v1Tag()) return {f->ID3v1Tag(), PictureStore::None};
        if (f->hasAPETag()) return {f->APETag(), PictureStore::None};
        return {};
    }
    if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        if (f->hasID3v2Tag()) return {f->ID3v2Tag(), PictureStore::Id3v2};
        if (f->hasInfoTag()) return {f->InfoTag(), PictureStore::None};
        return {};
    }
    if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
        if (f->hasID3v2Tag()) return {f->tag(), PictureStore::Id3v2};
        return {};
    }
    if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) {
        // FLAC keeps pictures in metadata blocks of the file, apart from the comment, so the
        // fields come from the comment and the picture from the file. If an ID3v2 tag is chosen
        // instead, only its own frames are searched.
        if (f->hasXiphComment()) return {f->xiphComment(), PictureStore::FlacBlocks};
        if (f->hasID3v2Tag()) return {f->ID3v2Tag(), PictureStore::Id3v2};
        if (f->hasID3v1Tag()) return {f->ID3v1Tag(), PictureStore::None};
        return {};
    }
    if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) {
        if (f->hasMP4Tag()) return {f->tag(), PictureStore::Mp4};
        return {};
    }
    // Ogg Vorbis, Opus, Speex and Ogg FLAC always carry their comment header.
    if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag())) return {xiph, PictureStore::Xiph};
    // Any other format gives its general tag without picture lookup, and an empty tag counts as
    // none.
    if (file->tag() && !file->tag()->isEmpty()) return {file->tag(), PictureStore::None};
    return {};
}

// The tag's own property map: the base class's answers only the common fields.
TagLib::PropertyMap properties_of(TagLib::Tag* tag) {
    if (auto* t = dynamic_cast<TagLib::ID3v2::Tag*>(tag)) return t->properties();
    if (auto* t = dynamic_cast<TagLib::Ogg::XiphComment*>(tag)) return t->properties();
    if (auto* t = dynamic_cast<TagLib::MP4::Tag*>(tag)) return t->properties();
    if (auto* t = dynamic_cast<TagLib::RIFF::Info::Tag*>(tag)) return t->properties();
    if (auto* t = dynamic_cast<TagLib::APE::Tag*>(tag)) return t->properties();
    if (auto* t = dynamic_cast<TagLib::ID3v1::Tag*>(tag)) return t->properties();
    return tag->properties();
}

std::string trimmed(const TagLib::String& s) { return std::string(trim_unicode_ws(s.to8Bit(true))); }

// Uses the first value when a key has several; a missing key gives an empty string.
std::string first_property(const TagLib::PropertyMap& props, const char* key) {
    auto it = props.find(key);
    if (it == props.end() || it->second.isEmpty()) return {};
    return trimmed(it->second.front());
}

// "2/3" and "2" both give 2; no leading digits give 0.
std::uint32_t leading_number(std::string_view s) {
    std::uint32_t n = 0;
    // Parsing stops at the first non-digit, so "2/3" leaves 2. On failure n keeps its 0, which
    // covers "", "A1" and numbers too large for 32 bits such as "99999999999".
    std::from_chars(s.data(), s.data() + s.size(), n);
    return n;
}

// With with_bytes false it still finds the picture and its type but skips copying the data, so a
// scan can ask whether one exists without holding it. Where a tag has several pictures the first
// in its list is taken, whatever its role, front cover or not.
std::optional<TagPicture> first_picture(TagLib::File* file, const ChosenTag& chosen, bool with_bytes) {
    auto make = [&](const TagLib::String& mime, const TagLib::ByteVector& data) {
        TagPicture p;
        p.mime = mime.isEmpty() ? "image/jpeg" : mime.to8Bit(true);
        if (with_bytes) p.bytes.assign(data.begin(), data.end());
        return p;
    };
    switch (chosen.pictures) {
        case PictureStore::None: return std::nullopt;
        case PictureStore::Id3v2: {
            const auto& frames = static_cast<TagLib::ID3v2::Tag*>(chosen.tag)->frameListMap();
            auto it = frames.find("APIC");
            if (it == frames.end()) return std::nullopt;
            for (auto* frame : it->second)
                if (auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
                    return make(apic->mimeType(), apic->picture());
            return std::nullopt;
        }
        case PictureStore::FlacBlocks: {
            // FlacBlocks is set only for a FLAC::File, which is what makes this cast valid.
            auto list = static_cast<TagLib::FLAC::File*>(file)->pictureList();
            if (list.isEmpty()) return std::nullopt;
            return make(list.front()->mimeType(), list.front()->data());
        }
        case PictureStore::Xiph: {
            auto list = static_cast<TagLib::Ogg::XiphComment*>(chosen.tag)->pictureList();
            if (list.isEmpty()) return std::nullopt;
            return make(list.front()->mimeType(), list.front()->data());
        }
        case PictureStore::Mp4: {
            auto* tag = static_cast<TagLib::MP4::Tag*>(chosen.tag);
            if (!tag->contains("covr")) return std::nullopt;
            // The list is kept in a local because c refers into it.
            auto covers = tag->item("covr").toCoverArtList();
            if (covers.isEmpty()) return std::nullopt;
            const auto& c = covers.front();
            // MP4 covers carry a format code instead of a MIME string. An unlisted code leaves
            // this empty, and make then falls back to "image/jpeg".
            const char* mime = "";
            switch (c.format()) {
                case TagLib::MP4::CoverArt::PNG: mime = "image/png"; break;
                case TagLib::MP4::CoverArt::JPEG: mime = "image/jpeg"; break;
                case TagLib::MP4::CoverArt::BMP: mime = "image/bmp"; break;
                case TagLib::MP4::CoverArt::GIF: mime = "image/gif"; break;
                default: break;
            }
            return make(mime, c.data());
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<FileTags> read_file_tags(const std::filesystem::path& path) {
    try {
        TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
        if (ref.isNull()) return std::nullopt;
        FileTags out;
        // Dividing by 1000.0 keeps the fraction: 215500 ms becomes 215.5 s. Without audio
        // properties the duration stays 0.
        if (auto* props = ref.audioProperties()) out.duration = props->lengthInMilliseconds() / 1000.0;
        ChosenTag chosen = choose_tag(ref.file());
        // A readable file without a tag still returns its duration; nullopt is kept for files that
        // could not be read.
        if (!chosen.tag) return out;
        TagFields f;
        f.title = trimmed(chosen.tag->title());
        f.artist = trimmed(chosen.tag->artist());
        f.album = trimmed(chosen.tag->album());
        TagLib::PropertyMap props = properties_of(chosen.tag);
        f.album_artist = first_property(props, "ALBUMARTIST");
        f.track = chosen.tag->track();
        f.disc = leading_number(first_property(props, "DISCNUMBER"));
        f.has_picture = first_picture(ref.file(), chosen, false).has_value();
        out.tag = std::move(f);
        return out;
    } catch (...) {
        // The reader is a library of its own; nothing it throws may end a scan.
        return std::nullopt;
    }
}

std::optional<TagPicture> read_tag_picture(const std::filesystem::path& path) {
    try {
        // false skips the audio properties, which a picture does not need.
        TagLib::FileRef ref(path.c_str(), false);
        if (ref.isNull()) return std::nullopt;
        ChosenTag chosen = choose_tag(ref.file());
        if (!chosen.tag) return std::nullopt;
        return first_picture(ref.file(), chosen, true);
    } catch (...) {
        // The caller sees a failed read as no picture and goes on to the folder's cover.
        return std::nullopt;
    }
}

}  // namespace kavrel::music
