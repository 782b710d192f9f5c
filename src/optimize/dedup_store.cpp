// The pages of each series' latest finished scan, and which of them may be deleted. Deletion and
// preview are driven from outside (the front end, and through it companion devices), so they act
// only on pages a scan reported; everything else is refused. Lives in memory only: after a
// restart, scan again.
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "optimize/dedup.h"

namespace kavrel::optimize {

namespace {

// (in archive, archive path or "" for a loose page, entry)
using Key = std::tuple<bool, std::string, std::string>;

Key key_of(bool in_archive, const std::string& chapter_path, const std::string& entry) {
    return {in_archive, in_archive ? chapter_path : std::string(), entry};
}

// A handful of series at most; the oldest scan goes first.
constexpr std::size_t MAX_SERIES = 16;

struct Store {
    std::mutex mutex;
    std::deque<std::pair<std::string, std::map<Key, bool>>> series;  // page → deletable
};

Store& store() {
    static Store s;
    return s;
}

}  // namespace

void remember_scan(const std::string& series, const DuplicateReport& report) {
    std::map<Key, bool> pages;
    for (const auto& g : report.groups)
        for (const auto& p : g.pages) pages[key_of(p.in_archive, p.chapter_path, p.entry)] |= p.deletable;
    std::filesystem::path normal = std::filesystem::path(series).lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();  // "Series/" is "Series"
    const std::string name = normal.string();
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.series, [&](const auto& e) { return e.first == name; });
    s.series.emplace_back(name, std::move(pages));
    while (s.series.size() > MAX_SERIES) s.series.pop_front();
}

namespace {
bool reported(const PageSel& sel, bool deletable_only) {
    Key key = key_of(sel.in_archive, sel.chapter_path, sel.entry);
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return std::any_of(s.series.begin(), s.series.end(), [&](const auto& e) {
        auto it = e.second.find(key);
        return it != e.second.end() && (it->second || !deletable_only);
    });
}
}  // namespace

bool is_scanned_page(const PageSel& sel) { return reported(sel, true); }

bool is_shown_page(const PageSel& sel) { return reported(sel, false); }

void forget_pages(std::span<const PageSel> sels) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    for (const auto& sel : sels) {
        Key key = key_of(sel.in_archive, sel.chapter_path, sel.entry);
        for (auto& e : s.series) e.second.erase(key);
    }
}

void forget_all_scans() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.series.clear();
}

}  // namespace kavrel::optimize
