/*
 * Builds the Atom feeds that a reader browses: a root feed listing the series, and a feed per
 * series listing its volumes with download, cover and page stream links. Ctx::series scans the
 * roots into a shared list, and the pointer to that list serves as the version both feed caches
 * compare against. A series feed also depends on its folder's modified time. While it is rendered,
 * page counts come from a process-wide cache keyed by path and checked by file stamp. The caches
 * have separate mutexes, and responses are sent after these are released.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "library/names.h"
#include "library/output_dirs.h"
#include "lib/text.h"
#include "opds/opds.h"

namespace kavrel::opds {

namespace fs = std::filesystem;

namespace {

// The same time stands in every feed and entry, so a feed's text changes only when the library
// data behind it does.
constexpr std::string_view UPDATED = "2020-01-01T00:00:00Z";
constexpr std::string_view FEED_ATTRS = R"(xmlns="http://www.w3.org/2005/Atom" xmlns:opds="http://opds-spec.org/2010/catalog")";
constexpr std::string_view START_LINK =
    R"(<link rel="start" href="/opds" type="application/atom+xml;profile=opds-catalog;kind=navigation"/>)";
// A new series folder can take this long to show up. When the list is rebuilt, the feeds rendered
// from the old one are dropped as well.
constexpr auto SERIES_LIFETIME = std::chrono::seconds(20);

// A page count with the file stamp it was taken at; it is valid only while both time and size
// still match.
struct CountKey {
    std::uint64_t mtime;
    std::uint64_t size;
    std::size_t count;
};

std::mutex count_mutex;
// Allocated once and never destroyed, so a thread still running at process exit cannot meet a dead
// map. Callers hold count_mutex.
std::map<std::string, CountKey>& count_cache() {
    static auto* cache = new std::map<std::string, CountKey>();
    return *cache;
}

// One Unicode scalar value from UTF-8, advancing `i`; invalid bytes come through one at a time.
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length and its low bits start the value. For C3 A9 the length is 2,
    // and 0x03 shifted by 6 plus 0x29 makes 0xE9.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is read as a single byte, which keeps the loop
    // below inside the view.
    if (i + len > s.size()) len = 1;
    char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return v;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view acquisition_mime(const fs::path& path) {
    const auto ext = library::ext_lower(path);
    if (ext == "cbz") return "application/vnd.comicbook+zip";
    if (ext == "cbr") return "application/vnd.comicbook-rar";
    if (ext == "epub") return "application/epub+zip";
    if (ext == "pdf") return "application/pdf";
    return "application/octet-stream";
}

// Goes over the input once, so the "&" of an inserted entity is not escaped again. Both quote
// marks are covered, which lets the result stand in an attribute as well as in text.
std::string xml_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// Works byte by byte and also encodes "/", so a name stays a single path segment. A space becomes
// %20 and "+" becomes %2B, which percent_decode turns back.
std::string percent_encode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// An incomplete or non-hex escape is kept as written, so "100%" stays "100%". Decoded bytes may
// form invalid UTF-8, hence the lossy conversion at the end.
std::string percent_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else if (s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return utf8_lossy(out);
}

// Compares runs of digits as numbers and everything else by character, with ASCII letters
// regardless of case: "page2" comes before "Page10". Names that differ only in case or leading
// zeros compare equal.
std::strong_ordering natural_cmp(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (true) {
        if (i >= a.size() && j >= b.size()) return std::strong_ordering::equal;
        if (i >= a.size()) return std::strong_ordering::less;
        if (j >= b.size()) return std::strong_ordering::greater;
        if (is_digit(char32_t(a[i])) && is_digit(char32_t(b[j]))) {
            // Moves past the digits and returns them without leading zeros; a run of zeros alone
            // gives an empty view, which sorts before any other number.
            auto run = [](std::string_view s, std::size_t& k) {
                const auto start = k;
                while (k < s.size() && is_digit(char32_t(s[k]))) ++k;
                auto digits = s.substr(start, k - start);
                const auto nz = digits.find_first_not_of('0');
                return nz == std::string_view::npos ? std::string_view{} : digits.substr(nz);
            };
            const auto x = run(a, i);
            const auto y = run(b, j);
            // With the zeros gone, the longer run is the larger number, and runs of equal length
            // can be compared as text. Nothing is converted to an integer, so a long run cannot
            // overflow.
            if (x.size() != y.size()) return x.size() <=> y.size();
            if (auto c = x.compare(y); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
            continue;
        }
        auto ca = next_char(a, i);
        auto cb = next_char(b, j);
        if (ca >= 'A' && ca <= 'Z') ca += 32;
        if (cb >= 'A' && cb <= 'Z') cb += 32;
        if (ca != cb) return ca <=> cb;
    }
}

// Skips entries that cannot be opened, have no readable name, are directories or are not images.
// Each page keeps its index in the archive, as sorting separates page order from entry order.
std::vector<ZipPage> zip_image_pages(const archive::ZipArchive& zip) {
    std::vector<ZipPage> pages;
    for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
        if (!zip.can_open(i)) continue;
        auto name = zip.name(i);
        if (!name || zip.is_dir(i) || !library::is_image_name(*name)) continue;
        pages.push_back({std::string(*name), i});
    }
    // Stable, so names that compare equal, such as "p1.jpg" and "P01.jpg", stay in archive order.
    std::stable_sort(pages.begin(), pages.end(), [](const auto& x, const auto& y) { return natural_cmp(x.name, y.name) < 0; });
    return pages;
}

std::vector<std::string> zip_image_names(const archive::ZipArchive& zip) {
    std::vector<std::string> names;
    for (auto& page : zip_image_pages(zip)) names.push_back(std::move(page.name));
    return names;
}

namespace {

// Modified time and size, both 0 when the file cannot be read.
struct FileStamp {
    std::uint64_t mtime = 0;
    std::uint64_t size = 0;
};

// A time before 1970 is set to 0, as the unsigned field would turn it into a huge number.
FileStamp stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_mtime < 0 ? 0 : std::uint64_t(st.st_mtime), std::uint64_t(st.st_size)};
}

// The caller passes the stamp, so a file already looked at is not looked at twice. The mutex is
// free while the archive is open: other files are not held up, though two threads may count the
// same one, and the later result stays.
std::size_t page_count_for(const fs::path& path, std::uint64_t mtime, std::uint64_t size) {
    {
        std::lock_guard lock(count_mutex);
        auto it = count_cache().find(path.string());
        if (it != count_cache().end() && it->second.mtime == mtime && it->second.size == size) return it->second.count;
    }
    // An archive that cannot be opened counts as 0 pages, and that is cached too, until its stamp
    // changes.
    std::size_t count = 0;
    if (auto zip = archive::ZipArchive::open(path)) count = zip_image_names(*zip).size();
    std::lock_guard lock(count_mutex);
    count_cache()[path.string()] = {mtime, size, count};
    return count;
}

}  // namespace

std::size_t page_count_cached(const fs::path& path) {
    const auto stamp = stamp_of(path);
    return page_count_for(path, stamp.mtime, stamp.size);
}

// The mutex is held through the scan, so requests arriving meanwhile wait and share its result.
// Within the lifetime callers get the same pointer, which the feed caches rely on.
SeriesList Ctx::series() {
    std::lock_guard lock(series_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (series_cache && now - series_cache->first < SERIES_LIFETIME) return series_cache->second;
    auto list = std::make_shared<std::vector<SeriesEntry>>();
    std::set<std::string> used;
    for (const auto& root : roots) {
        std::error_code ec;
        fs::directory_iterator it(root, ec);
        // A root that cannot be read is left out, and the others are still listed.
        if (ec) continue;
        std::vector<fs::path> folders;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code dir_ec;
            if (fs::is_directory(it->path(), dir_ec)) folders.push_back(it->path());
        }
        // Directory order is unspecified. Sorting by name makes the numbered ids below come out
        // the same on each scan while the folders stay the same.
        std::sort(folders.begin(), folders.end(),
                  [](const auto& x, const auto& y) { return x.filename().native() < y.filename().native(); });
        for (const auto& folder : folders) {
            const auto name = folder.filename().native();
            if (name.empty() || name[0] == '.' || !is_valid_utf8(name)) continue;
            auto out = library::organized_output_dir(folder);
            if (!out) continue;
            const auto slug = library::slugify(name);
            auto id = slug;
            // Ids are unique across all roots: three folders with the slug "a-b" become "a-b",
            // "a-b-2" and "a-b-3". Each candidate is tested, so a folder whose own slug is "a-b-2"
            // does not clash either.
            for (int n = 2; used.contains(id); ++n) id = fmt::format("{}-{}", slug, n);
            used.insert(id);
            list->push_back({id, name, *out});
        }
    }
    // Lowercase titles are computed once and an index is sorted by them, which avoids converting
    // inside the comparison. The entries are then moved out in that order.
    std::vector<std::string> keys;
    std::vector<std::size_t> order(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        keys.push_back(unicode_lower((*list)[i].title));
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](auto x, auto y) { return keys[x] < keys[y]; });
    auto sorted = std::make_shared<std::vector<SeriesEntry>>();
    for (auto i : order) sorted->push_back(std::move((*list)[i]));
    SeriesList shared = sorted;
    // The age counts from before the scan, so a slow scan uses up part of the lifetime.
    series_cache = std::pair{now, shared};
    return shared;
}

std::optional<SeriesEntry> Ctx::find_series(std::string_view id) {
    // A decoded name with a control character names nothing we serve (a NUL would even cut the path short).
    if (has_control_char(id)) return std::nullopt;
    auto list = series();
    for (const auto& e : *list) {
        // Returns a copy, which stays valid after the list is replaced.
        if (e.id == id) return e;
    }
    return std::nullopt;
}

// Depends on nothing but its argument, which is what lets serve_root_feed keep one rendering per
// list.
std::string root_feed(const std::vector<SeriesEntry>& series) {
    std::string out = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><feed {}>)", FEED_ATTRS);
    out += "<id>urn:kavrel:opds:root</id>";
    out += fmt::format("<title>{}</title><updated>{}</updated>", xml_escape("Kavrel Library"), UPDATED);
    out += fmt::format(R"(<link rel="self" href="/opds" type="{}"/>)", NAV_TYPE);
    out += START_LINK;
    for (const auto& e : series) {
        out += fmt::format("<entry><id>urn:kavrel:series:{}</id><title>{}</title><updated>{}</updated>", xml_escape(e.id),
                           xml_escape(e.title), UPDATED);
        out += fmt::format(R"(<link rel="subsection" href="{}" type="{}"/>)",
                           xml_escape("/opds/series/" + percent_encode(e.id)), ACQ_TYPE);
        out += fmt::format(R"(<link rel="http://opds-spec.org/image/thumbnail" href="/opds/cover/{}" type="image/jpeg"/>)",
                           xml_escape(percent_encode(e.id)));
        out += "</entry>";
    }
    out += "</feed>";
    return out;
}

// Looks the series up again by id, so it gives nullopt when the series has gone from the list
// since the caller's own lookup.
std::optional<std::string> series_feed(Ctx& ctx, std::string_view id) {
    auto entry = ctx.find_series(id);
    if (!entry) return std::nullopt;
    const auto eid = xml_escape(percent_encode(entry->id));
    std::string out = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><feed {} xmlns:pse="http://vaemendis.net/opds-pse/ns">)",
                                  FEED_ATTRS);
    out += fmt::format("<id>urn:kavrel:series:{}</id><title>{}</title><updated>{}</updated>", xml_escape(entry->id),
                       xml_escape(entry->title), UPDATED);
    out += fmt::format(R"(<link rel="self" href="/opds/series/{}" type="{}"/>)", eid, ACQ_TYPE);
    out += START_LINK;
    for (const auto& file : library::volume_files(entry->dir)) {
        const auto raw_name = file.filename().native();
        const auto name = is_valid_utf8(raw_name) ? raw_name : std::string();
        const auto raw_stem = file.filename().stem().native();
        // The title drops just the last extension: "vol.1.cbz" is shown as "vol.1". A name without
        // an extension is used whole.
        const auto stem = (file.filename().has_extension() && is_valid_utf8(raw_stem)) ? raw_stem : name;
        // One look at the file gives both its length and the key of its page count.
        const auto stamp = stamp_of(file);
        const auto href = fmt::format("/opds/file/{}/{}", percent_encode(entry->id), percent_encode(name));
        const auto ename = xml_escape(percent_encode(name));
        out += fmt::format("<entry><id>urn:kavrel:vol:{}:{}</id><title>{}</title><updated>{}</updated>",
                           xml_escape(entry->id), xml_escape(name), xml_escape(stem), UPDATED);
        out += fmt::format(R"(<link rel="http://opds-spec.org/acquisition" href="{}" type="{}" length="{}"/>)",
                           xml_escape(href), acquisition_mime(file), stamp.size);
        out += fmt::format(
            R"(<link rel="http://opds-spec.org/image/thumbnail" href="/opds/vcover/{}/{}" type="image/jpeg"/>)", eid,
            ename);
        const auto ext = library::ext_lower(file);
        // Both formats are zip archives, which is what page_count_for can open; the other types
        // get no stream link. The link is also left out when no image is found.
        if (ext == "cbz" || ext == "epub") {
            if (auto count = page_count_for(file, stamp.mtime, stamp.size); count > 0) {
                // The doubled braces make fmt write {pageNumber} literally, a placeholder for the
                // reading app to fill in.
                out += fmt::format(
                    R"(<link rel="http://vaemendis.net/opds-pse/stream" href="/opds/pse/{}/{}?page={{pageNumber}}" type="image/jpeg" pse:count="{}"/>)",
                    eid, ename, count);
            }
        }
        out += "</entry>";
    }
    out += "</feed>";
    return out;
}

void serve_root_feed(http::ServerRequest& req, Ctx& ctx) {
    auto list = ctx.series();
    std::shared_ptr<const std::string> body;
    {
        std::lock_guard lock(ctx.root_feed_mutex);
        // Comparing pointers is enough, since root_feed_for keeps the old list alive and its
        // address cannot be reused by a new one. Rendering under the lock means one rendering per
        // list.
        if (ctx.root_feed_for != list) {
            ctx.root_feed_body = std::make_shared<const std::string>(root_feed(*list));
            ctx.root_feed_for = list;
        }
        // Taking a share of the body lets the lock go before sending, so a slow client does not
        // hold up the others.
        body = ctx.root_feed_body;
    }
    (void)req.respond_shared(200, {header("Content-Type", NAV_TYPE)}, std::move(body));
}

void serve_series_feed(http::ServerRequest& req, Ctx& ctx, std::string_view id) {
    auto list = ctx.series();
    // Points into `list`, which has to stay in scope as long as the entry is used.
    const SeriesEntry* entry = nullptr;
    for (const auto& e : *list) {
        if (e.id == id) entry = &e;
    }
    if (!entry) {
        (void)req.respond({404, {}, "Series not found"});
        return;
    }
    // The folder time is read before the feed is rendered. If a volume is added meanwhile, the
    // feed is stored under the older time and the next request builds it again.
    struct stat st {};
    const bool stamped = ::stat(entry->dir.c_str(), &st) == 0;
    std::shared_ptr<const std::string> body;
    {
        std::lock_guard lock(ctx.series_feed_mutex);
        // A new series list makes all stored feeds stale at once.
        if (ctx.series_feeds_for != list) {
            ctx.series_feeds.clear();
            ctx.series_feeds_for = list;
        }
        auto it = ctx.series_feeds.find(id);
        // Without a folder time there is nothing to check a stored feed against, so it is neither
        // used nor saved.
        if (stamped && it != ctx.series_feeds.end() && it->second.folder_sec == st.st_mtim.tv_sec &&
            it->second.folder_nsec == st.st_mtim.tv_nsec)
            body = it->second.body;
    }
    // Rendering may open many archives, so it runs outside the lock; two requests may then build
    // the same feed.
    if (!body) {
        auto feed = series_feed(ctx, id);
        if (!feed) {
            (void)req.respond({404, {}, "Series not found"});
            return;
        }
        body = std::make_shared<const std::string>(std::move(*feed));
        if (stamped) {
            std::lock_guard lock(ctx.series_feed_mutex);
            // Another request may have moved the cache to a newer list during rendering. This feed
            // is then still sent, but not stored among the newer ones.
            if (ctx.series_feeds_for == list)
                ctx.series_feeds[std::string(id)] = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, body};
        }
    }
    (void)req.respond_shared(200, {header("Content-Type", ACQ_TYPE)}, std::move(body));
}

}  // namespace kavrel::opds
