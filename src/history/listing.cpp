// Lists, totals and deletions over the history folders. Listings come in the file system's own
// order; entries that cannot be read are passed over.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "history/history.h"

namespace kavrel::history {

namespace fs = std::filesystem;

namespace {

// Collects the paths before anything is done with them, so clear_all() can delete entries without
// an open iterator on the same folder. A folder that cannot be opened gives an empty list, and an
// error midway keeps what was found so far.
std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        out.push_back(it->path());
    }
    return out;
}

// "corrections.json" and files being written ("….json.tmp") are not chapter files.
std::vector<fs::path> chapter_files(const fs::path& series_folder) {
    std::vector<fs::path> out;
    for (fs::path& p : entries(series_folder))
        if (p.extension() == ".json" && p.stem() != "corrections") out.push_back(std::move(p));
    return out;
}

// A file that cannot be examined counts as 0 bytes instead of failing the whole listing.
std::uint64_t size_of(const fs::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return 0;
    return std::uint64_t(st.st_size);
}

// The last component of a path string; the string itself when it has none.
std::string title_of(const std::string& series) {
    // Empty and "." pieces are passed over, so "/books/Foo/./" gives "Foo". A path ending in ".."
    // or made of slashes alone has no usable name and comes back whole.
    std::string_view rest = series, last;
    while (!rest.empty()) {
        auto cut = rest.find('/');
        std::string_view piece = rest.substr(0, cut);
        if (!piece.empty() && piece != ".") last = piece;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    if (last.empty() || last == "..") return series;
    return std::string(last);
}

Status remove_folder(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
    return {};
}

}  // namespace

void to_json(Json& j, const ChapterPages& c) {
    j = Json::object();
    j["chapter"] = c.chapter;
    j["pages"] = c.pages;
}

std::vector<SeriesSummary> list() {
    auto root = DIR();
    if (!root) return {};
    std::lock_guard lock(FILES());
    std::vector<SeriesSummary> out;
    for (const fs::path& folder : entries(*root)) {
        SeriesSummary s;
        for (const fs::path& file : chapter_files(folder)) {
            // Added before the page check: an unreadable chapter file still counts towards the
            // bytes of a series that has other pages, though not towards its chapters.
            s.bytes += size_of(file);
            ChapterFile f = read(file);
            if (f.pages.empty()) continue;
            // The folder name is a hash, so the series path can only be recovered from inside a
            // chapter file.
            s.series = f.series;
            s.pages += f.pages.size();
            s.chapters += 1;
            for (const SavedPage& p : f.pages) {
                s.last = std::max(s.last, p.at);
                if (std::find(s.targets.begin(), s.targets.end(), p.target) == s.targets.end())
                    s.targets.push_back(p.target);
            }
        }
        if (s.pages == 0) continue;
        s.title = title_of(s.series);
        out.push_back(std::move(s));
    }
    // Being stable, the sort leaves series with equal times in the order the file system gave.
    std::stable_sort(out.begin(), out.end(), [](const SeriesSummary& a, const SeriesSummary& b) { return a.last > b.last; });
    return out;
}

Stats total() {
    Stats t;
    auto root = DIR();
    if (!root) return t;
    std::lock_guard lock(FILES());
    for (const fs::path& folder : entries(*root)) {
        auto files = chapter_files(folder);
        for (const fs::path& file : files) {
            t.bytes += size_of(file);
            t.pages += read(file).pages.size();
        }
        // Counts the folder once however many files it holds: a series with three chapter files
        // adds 1 here but can give 3 in stats().
        if (!files.empty()) t.chapters += 1;
    }
    return t;
}

Stats stats(std::string_view series) {
    Stats s;
    auto dir = series_dir(series);
    if (!dir) return s;
    std::lock_guard lock(FILES());
    std::set<std::string> keys;
    for (const fs::path& file : chapter_files(*dir)) {
        s.bytes += size_of(file);
        ChapterFile f = read(file);
        s.pages += f.pages.size();
        // A set, because unreadable files all yield the empty key: two of them beside a readable
        // "c1" make 2 chapters.
        keys.insert(std::move(f.chapter));
    }
    s.chapters = keys.size();
    return s;
}

std::vector<ChapterPages> detail(std::string_view series) {
    auto dir = series_dir(series);
    if (!dir) return {};
    std::lock_guard lock(FILES());
    std::vector<ChapterPages> out;
    for (const fs::path& file : chapter_files(*dir)) {
        ChapterFile f = read(file);
        if (!f.pages.empty()) out.push_back(ChapterPages{std::move(f.chapter), std::move(f.pages)});
    }
    // Plain byte comparison, so chapter "10" comes before chapter "9".
    std::stable_sort(out.begin(), out.end(),
                     [](const ChapterPages& a, const ChapterPages& b) { return a.chapter < b.chapter; });
    return out;
}

// Before init there is no folder to remove, which counts as success. The lock keeps a concurrent
// store() or edit() from working on files that are being deleted.
Status clear(std::string_view series) {
    auto dir = series_dir(series);
    if (!dir) return {};
    std::lock_guard lock(FILES());
    return remove_folder(*dir);
}

Status clear_all() {
    auto root = DIR();
    if (!root) return {};
    std::lock_guard lock(FILES());
    for (const fs::path& entry : entries(*root)) {
        // A link is not followed: nothing outside the history root is ever deleted.
        std::error_code ec;
        // A failed status query reports no directory type, so such an entry is skipped, as are
        // loose files in the root.
        if (!fs::is_directory(fs::symlink_status(entry, ec))) continue;
        TRY(remove_folder(entry));
    }
    return {};
}

}  // namespace kavrel::history
