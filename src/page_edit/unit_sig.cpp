/*
 * Reduces a unit's files to a short change signature and reads page dimensions from image headers.
 * unit_sig narrows the pages to their distinct files, expands each folder to its images and hashes
 * the stat_line of each file, so it works from metadata without opening a page. page_size is
 * independent of that: it chooses a way of reading by the kind of page and takes a ZIP entry's
 * header from the bytes entry_head returns. Failed reads become "-" lines or empty sizes, not
 * errors.
 */
#include <fmt/format.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "lib/digest.h"
#include "library/flows_path.h"
#include "library/names.h"
#include "lib/text.h"
#include "page_edit/sources.h"
#include "page_edit/unit.h"
#include "reader/image_header.h"

namespace kavrel::page_edit {

namespace fs = std::filesystem;

std::string stat_line(const fs::path& path) {
    auto text = library::path_text(path);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return fmt::format("{}|-", text);
    // Stays 0 for a modification time before 1970, since the value is unsigned.
    unsigned __int128 ns = 0;
    if (st.st_mtim.tv_sec >= 0)
        ns = (unsigned __int128)st.st_mtim.tv_sec * 1'000'000'000u + (unsigned __int128)st.st_mtim.tv_nsec;
    // fmt 9 prints no 128-bit integers: two halves in decimal.
    std::string digits;
    // Digits come out last first: 120 is collected as "021" and reversed below. Testing at the end
    // makes a time of 0 print "0" instead of nothing.
    do {
        digits.push_back(char('0' + int(ns % 10)));
        ns /= 10;
    } while (ns != 0);
    std::reverse(digits.begin(), digits.end());
    return fmt::format("{}|{}|{}", text, std::uint64_t(st.st_size), digits);
}

std::vector<std::pair<fs::path, bool>> unique_files(const std::vector<UnitPage>& pages) {
    std::vector<std::pair<fs::path, bool>> out;
    for (const auto& p : pages) {
        bool known = std::any_of(out.begin(), out.end(), [&](const auto& f) { return same_path(f.first, p.file); });
        if (!known) out.emplace_back(p.file, p.in_archive);
    }
    return out;
}

std::vector<fs::path> image_files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code, so one entry that can't be checked is skipped without ending the
        // loop, which stops on ec.
        std::error_code e2;
        if (!fs::is_regular_file(it->path(), e2)) continue;
        auto name = it->path().filename().string();
        if (!is_valid_utf8(name) || !library::is_image_name(name)) continue;
        out.push_back(it->path());
    }
    // Directory order is unspecified, and unit_sig hashes the lines in this order, so unsorted
    // files could change the signature with no edit.
    std::stable_sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
    return out;
}

std::string unit_sig(const std::vector<UnitPage>& pages) {
    std::string text;
    for (const auto& [file, in_archive] : unique_files(pages)) {
        if (in_archive) text += stat_line(file);
        else
            for (const auto& img : image_files_in(file)) text += stat_line(img);
        text += '\n';
    }
    return sha256_hex(text).substr(0, 16);
}

namespace {

constexpr std::size_t HEAD_BYTES = 262'144;

// The first HEAD_BYTES of the entry's content, decompressing no further than that.
Result<std::vector<std::uint8_t>> entry_head(const archive::ZipArchive& zip, std::uint64_t index) {
    auto info = TRY(zip.raw_info(index));
    // Methods other than stored (0) and deflate (8) can't be cut short here, so the entry is read
    // whole and then trimmed.
    if (info.method != 0 && info.method != 8) {
        auto all = TRY(zip.read(index));
        if (all.size() > HEAD_BYTES) all.resize(HEAD_BYTES);
        return all;
    }
    std::vector<std::uint8_t> out;
    z_stream zs{};
    bool inflating = info.method == 8;
    // Negative window bits select raw deflate, the form ZIP entries use, without a zlib header.
    if (inflating && inflateInit2(&zs, -MAX_WBITS) != Z_OK) return fail("inflate failed");
    // Not a real error: the callback fails with this text to end the read early, and the check
    // after the read tells it from genuine failures.
    const char* ENOUGH = "enough";
    auto st = zip.read_raw(index, [&](std::span<const std::uint8_t> piece) -> Status {
        if (!inflating) {
            // The subtraction can't wrap, because out never exceeds HEAD_BYTES. With 260,000 bytes
            // held, a piece of 65,536 adds only 2,144.
            out.insert(out.end(), piece.begin(), piece.begin() + std::min(piece.size(), HEAD_BYTES - out.size()));
        } else {
            zs.next_in = const_cast<Bytef*>(piece.data());
            zs.avail_in = uInt(piece.size());
            while (zs.avail_in > 0 && out.size() < HEAD_BYTES) {
                std::uint8_t buf[16384];
                zs.next_out = buf;
                zs.avail_out = sizeof buf;
                int rc = inflate(&zs, Z_NO_FLUSH);
                std::size_t got = sizeof buf - zs.avail_out;
                out.insert(out.end(), buf, buf + std::min(got, HEAD_BYTES - out.size()));
                if (rc == Z_STREAM_END) break;
                if (rc != Z_OK && rc != Z_BUF_ERROR) return fail("inflate failed");
                // No output and no progress means inflate needs the next piece.
                if (rc == Z_BUF_ERROR && got == 0) break;
            }
        }
        if (out.size() >= HEAD_BYTES) return fail(ENOUGH);
        return {};
    });
    if (inflating) inflateEnd(&zs);
    if (!st && st.error() != ENOUGH) return fail(st.error());
    return out;
}

}  // namespace

Size page_size(const UnitPage& page, ZipCache& zips) {
    std::optional<reader::ImageSize> size;
    if (!page.in_archive) {
        // For an image file, entry holds its full path, and the extension picks the format; ZIP
        // entries are judged by their bytes instead.
        fs::path file = page.entry;
        if (auto format = reader::image_format_for_extension(file)) size = reader::header_size(*format, file);
    } else if (page.is_zip_entry()) {
        auto zip = open_zip(zips, page.file);
        if (!zip) return {};
        auto head = entry_head(**zip, page.zip_index);
        if (!head) return {};
        if (auto format = reader::image_format_of_bytes(*head)) size = reader::header_size(*format, std::span(*head));
    }
    if (!size) return {};
    return {size->width, size->height};
}

}  // namespace kavrel::page_edit
