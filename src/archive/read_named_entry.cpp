/*
 * Finds one entry by its exact name and returns its bytes. The file is tried as a ZIP first; once
 * that opens, from_zip alone decides the result, with no second try through another reader.
 * Otherwise the path picks a format, and front_to_back steps a reader until the name turns up.
 */
#include "archive/read_named_entry.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "archive/zip_archive.h"

namespace kavrel::archive {

namespace {

std::string no_such_entry(std::string_view name) { return fmt::format("{}: no such entry in the archive", name); }

Result<std::vector<std::uint8_t>> from_zip(const ZipArchive& zip, std::string_view name) {
    // The first of several entries with the same name wins. An entry without a name gives nullopt,
    // which equals no string.
    for (std::uint64_t i = 0; i < zip.entry_count(); ++i)
        if (zip.name(i) == std::optional<std::string_view>(name)) return zip.read(i);
    return fail(no_such_entry(name));
}

Result<std::vector<std::uint8_t>> front_to_back(const std::filesystem::path& archive, ArchiveFormat format,
                                                std::string_view name) {
    auto reader = TRY(open_archive_reader(archive, format));
    for (;;) {
        switch (reader->next()) {
            case ArchiveReader::Step::End: return fail(no_such_entry(name));
            case ArchiveReader::Step::Error: return fail(fmt::format("{}: the archive could not be read", name));
            case ArchiveReader::Step::Entry: break;
        }
        if (!reader->entry_is_dir() && reader->entry_name() == name) return reader->read_entry();
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> read_named_entry(const std::filesystem::path& archive, std::string_view name) {
    // By content first, as the page layer does: a ZIP under a RAR name is read by index.
    auto zip = ZipArchive::open(archive);
    if (zip) return from_zip(*zip, name);
    const auto format = archive_format_for_path(archive);
    if (!format) return fail(zip.error());
    auto bytes = front_to_back(archive, *format, name);
    // A ZIP name that failed both ways reports why the ZIP open failed, even where the second pass
    // ended without finding the entry.
    if (bytes || *format != ArchiveFormat::Zip) return bytes;
    return fail(zip.error());
}

}  // namespace kavrel::archive
