#include <algorithm>
#include <system_error>

#include "archive/zip_archive.h"
#include "archive/zip_writer.h"
#include "lib/atomic_write.h"
#include "library/names.h"
#include "mangadex/md_client.h"

namespace kavrel::mangadex {

std::string cover_entry_name(std::string_view locale, std::string_view file_name) {
    // Both come from the server and end up in an entry name that extractors turn into paths:
    // nothing may add a separator, a parent step or a control character.
    std::string safe_locale;
    for (char c : locale)
        if (is_ascii_alnum(c) || c == '-') safe_locale += c;
    std::string_view ext = library::name_extension(file_name);
    bool usable = !ext.empty() && ext.size() <= 8 && std::all_of(ext.begin(), ext.end(), is_ascii_alnum);
    return "!0000_cover_" + safe_locale + "." + std::string(usable ? ext : "jpg");
}

std::filesystem::path cover_temp_path(const std::filesystem::path& volume) {
    std::filesystem::path temp = volume;
    temp.replace_extension("cbz.covertmp");
    return temp;
}

Status rewrite_cbz_with_cover(const std::filesystem::path& volume, const std::string& entry_name,
                              std::span<const std::uint8_t> cover) {
    const std::filesystem::path temp = cover_temp_path(volume);
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);  // left by an earlier rename that failed

    auto source = TRY(archive::ZipArchive::open(volume));
    return write_file_atomic(volume, temp, [&](int fd) -> Status {
        archive::ZipWriter out(fd);
        TRY(out.add(entry_name, cover, archive::ZipMethod::Deflate));
        // One entry in memory at a time: each is read whole, then deflated again.
        for (std::uint64_t i = 0; i < source.entry_count(); ++i) {
            auto name = source.name(i);
            if (!name) return fail("Invalid argument");
            if (*name == entry_name) continue;
            std::string kept(*name);
            auto data = TRY(source.read(i));
            TRY(out.add(kept, data, archive::ZipMethod::Deflate));
        }
        return out.finish();
    });
}

}  // namespace kavrel::mangadex
