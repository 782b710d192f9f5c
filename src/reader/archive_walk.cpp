/*
 * Steps through an archive entry by entry with a reader chosen by the path's format, either
 * collecting the image names or handing over the image contents. Both walks pick entries with the
 * same test, so the names given to the sink are those found in the list.
 */
#include "reader/archive_walk.h"

#include <algorithm>

#include "archive/archive_reader.h"
#include "library/names.h"

namespace kavrel::reader {

namespace {

using Step = archive::ArchiveReader::Step;

// An unknown format and a failed open both come back as null, so callers need a single check.
std::unique_ptr<archive::ArchiveReader> open_reader(const std::filesystem::path& path) {
    auto format = archive::archive_format_for_path(path);
    if (!format) return nullptr;
    auto reader = archive::open_archive_reader(path, *format);
    return reader ? std::move(*reader) : nullptr;
}

bool is_image_entry(const archive::ArchiveReader& reader) {
    return !reader.entry_is_dir() && library::is_image_name(reader.entry_name());
}

}  // namespace

std::vector<std::string> list_archive_images(const std::filesystem::path& archive) {
    std::vector<std::string> names;
    auto reader = open_reader(archive);
    if (!reader) return names;
    // Names only: next() passes over every entry unread; a failed skip shows as the walk's error.
    while (reader->next() == Step::Entry)
        if (is_image_entry(*reader)) names.push_back(reader->entry_name());
    // Stored order may differ from this one, which is why extraction has to match entries by name
    // and not by count.
    std::stable_sort(names.begin(), names.end());
    return names;
}

bool extract_archive_images(const std::filesystem::path& archive, const ArchiveImageSink& sink) {
    auto reader = open_reader(archive);
    if (!reader) return false;
    for (;;) {
        switch (reader->next()) {
            case Step::End: return true;
            case Step::Error: return false;
            case Step::Entry: break;
        }
        if (is_image_entry(*reader)) {
            // An image that cannot be read whole ends the walk before the sink sees any of it.
            auto bytes = reader->read_entry();
            if (!bytes) return false;
            sink(reader->entry_name(), std::move(*bytes));
        } else if (!reader->skip_entry()) {
            return false;
        }
    }
}

}  // namespace kavrel::reader
