/*
 * Picks the format in two steps: the last extension settles 7z, RAR and ZIP, and what remains is
 * compared with a list of tar endings. The file is not opened.
 */
#include "archive/archive_format.h"

#include <array>
#include <string>

#include "lib/text.h"

namespace kavrel::archive {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Names the tar reader takes beyond our own map: tar itself and its usual compressed forms.
std::optional<ArchiveFormat> recognise_by_file_name(const std::filesystem::path& path) {
    static constexpr std::array<std::string_view, 12> TAR_ENDINGS = {
        ".tar",  ".tar.gz",  ".tgz",  ".tar.bz2", ".tbz",      ".tbz2",
        ".tar.xz", ".txz",   ".tar.zst", ".tzst", ".tar.lzma", ".tlz",
    };
    std::string name = ascii_lower(path.filename().native());
    // The whole name is needed because extension() gives only ".gz" for "book.tar.gz". Something
    // must precede the ending, so a file named just ".tar" is not recognised.
    for (auto ending : TAR_ENDINGS)
        if (name.size() > ending.size() && ends_with(name, ending)) return ArchiveFormat::Tar;
    return std::nullopt;
}

}  // namespace

std::optional<ArchiveFormat> archive_format_for_path(const std::filesystem::path& path) {
    std::string ext = path.extension().native();
    if (!ext.empty()) {
        // The extension includes its dot, dropped here: ".CBZ" becomes "cbz".
        std::string lower = ascii_lower(std::string_view(ext).substr(1));
        if (lower == "7z") return ArchiveFormat::SevenZip;
        if (lower == "cbr" || lower == "rar") return ArchiveFormat::Rar;
        if (lower == "zip" || lower == "cbz") return ArchiveFormat::Zip;
    }
    return recognise_by_file_name(path);
}

}  // namespace kavrel::archive
