// What a series offers for sending: its organized volumes first, then its own chapters.
#include <sys/stat.h>

#include <set>

#include <fmt/format.h>

#include "library/chapter_listing.h"
#include "library/output_dirs.h"
#include "lib/text.h"
#include "share/send.h"
#include "share/strict_json.h"

namespace kavrel::share {

namespace fs = std::filesystem;

namespace {

// The last component as text; empty when there is none or it is not UTF-8.
std::string file_name_of(const fs::path& p) {
    std::string name = p.filename().string();
    return is_valid_utf8(name) ? name : std::string();
}

// A file whose size cannot be read counts as 0 instead of failing the listing.
std::uint64_t file_length(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : std::uint64_t(n);
}

std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

}  // namespace

// Adds up the direct entries only and does not descend into subfolders. A folder that cannot be
// opened gives 0, and an error while stepping to the next entry ends the loop with the sum so far.
std::uint64_t dir_size(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, which would end the loop; an entry whose status cannot be read is
        // just skipped.
        std::error_code size_ec;
        const auto st = fs::status(it->path(), size_ec);
        if (size_ec) continue;
        if (fs::is_regular_file(st)) {
            total += file_length(it->path());
        } else {
            // A subfolder counts with the length its own metadata reports.
            struct stat raw {};
            if (::stat(it->path().c_str(), &raw) == 0) total += std::uint64_t(raw.st_size);
        }
    }
    return total;
}

std::vector<SendItem> series_items(const fs::path& series, const std::string& title) {
    std::vector<SendItem> out;
    // Paths already offered as volumes, so that a chapter listing that returns the same file does
    // not offer it twice. This is why the volumes have to be gathered first.
    std::set<fs::path> listed;
    if (auto volumes = library::organized_output_dir(series)) {
        for (const auto& file : library::volume_files(*volumes)) {
            SendItem item;
            item.name = file_name_of(file);
            listed.insert(file);
            const auto stem = fs::path(item.name).stem().string();
            // The label drops the extension: "Vol 1.cbz" is shown as "Vol 1".
            item.label = stem.empty() ? item.name : stem;
            item.size = file_length(file);
            item.path = path_text(file);
            item.series = title;
            item.kind = "volume";
            out.push_back(std::move(item));
        }
    }
    for (const auto& chapter : library::list_chapters_impl(series, false)) {
        if (chapter.inner || chapter.kind == library::ChapterKind::Loose) continue;
        if (listed.contains(chapter.path)) continue;
        SendItem item;
        const auto name = file_name_of(chapter.path);
        if (chapter.kind == library::ChapterKind::Archive) {
            item.name = name;
            item.size = file_length(chapter.path);
        } else {
            // A chapter folder is offered under an archive's name, so "Ch 5" becomes "Ch 5.cbz".
            // Its size is the sum over the folder's entries, not the length of an archive.
            item.name = fmt::format("{}.cbz", name);
            item.size = dir_size(chapter.path);
        }
        item.path = path_text(chapter.path);
        item.series = title;
        item.kind = "chapter";
        item.label = chapter.label;
        out.push_back(std::move(item));
    }
    return out;
}

// Stops at the first required field that is missing or has the wrong type and returns that error.
// `label` and `size` may be absent and then keep the defaults of SendItem, but when present they
// must have the right type too.
Result<SendItem> send_item_from(const Json& j) {
    if (!j.is_object()) return fail(fmt::format("invalid type: {}, expected struct SendItem", j.type_name()));
    SendItem item;
    item.path = TRY(string_field(*TRY(required_field(j, "path")), "path"));
    item.series = TRY(string_field(*TRY(required_field(j, "series")), "series"));
    item.kind = TRY(string_field(*TRY(required_field(j, "kind")), "kind"));
    item.name = TRY(string_field(*TRY(required_field(j, "name")), "name"));
    if (const Json* label = optional_field(j, "label")) item.label = TRY(string_field(*label, "label"));
    if (const Json* size = optional_field(j, "size")) item.size = TRY(u64_field(*size, "size"));
    return item;
}

void to_json(Json& j, const SendItem& item) {
    j = Json::object();
    // JSON strings have to be valid UTF-8, so the path goes through the lossy conversion.
    j["path"] = path_text(item.path);
    j["series"] = item.series;
    j["kind"] = item.kind;
    j["name"] = item.name;
    j["label"] = item.label;
    j["size"] = item.size;
}

// The JSON library calls this for conversions and leaves no room for a Result, so the error is
// thrown. `item` is assigned only after a full read and stays unchanged on failure.
void from_json(const Json& j, SendItem& item) {
    auto read = send_item_from(j);
    if (!read) throw std::runtime_error(read.error());
    item = std::move(*read);
}

}  // namespace kavrel::share
