/*
 * Answers questions about folders and registers them as commands run in pool mode. Each handler
 * takes its arguments by name, and a missing folder or failed read comes back as an error text
 * instead of an empty result. The chapter questions first check that the path is a folder, because
 * the listing itself would just be empty for a missing one.
 */
#include "library/chapter_queries.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "library/chapter_listing.h"
#include "lib/dir_reader.h"
#include "library/io_error.h"
#include "library/listing_cache.h"
#include "library/loose_chapters.h"
#include "lib/text.h"

namespace kavrel::library {

namespace {
Status require_folder(const std::string& path) {
    if (path_kind(path) != EntryKind::Dir) return fail(fmt::format("Not a folder: {}", path));
    return {};
}
}  // namespace

Result<std::size_t> chapter_count(const std::string& path) {
    TRY(require_folder(path));
    return list_chapters_impl(path, true).size();
}

Result<std::vector<std::optional<double>>> chapter_numbers(const std::string& path) {
    TRY(require_folder(path));
    // Goes through the listing cache, unlike chapter_count, which lists the folder anew on each
    // call.
    auto listing = list_chapters_cached(path);
    std::vector<std::optional<double>> out;
    out.reserve(listing->size());
    for (const auto& c : *listing) out.push_back(c.num);
    return out;
}

Result<std::vector<std::string>> list_subfolders(const std::string& path) {
    DirReader dir(path);
    // errno is read right after the failed open, before other calls can overwrite it.
    if (!dir.ok()) return fail(fmt::format("Can't open {}: {}", path, io_error_text(errno)));
    struct Item {
        std::string key;
        std::string name;
    };
    std::vector<Item> items;
    dir.each([&](const char* name, size_t len, unsigned char d_type) {
        std::string_view n(name, len);
        // Names that are not valid UTF-8 are left out, so the lower-casing below never has to
        // replace bytes. Returning true here skips just this entry.
        if (n[0] == '.' || !is_valid_utf8(n) || dir.kind(name, d_type) != EntryKind::Dir) return true;
        items.push_back(Item{unicode_lower(n), std::string(n)});
        return true;
    });
    // Keys are compared byte by byte, so "10" comes before "2". Names with the same key, such as
    // "Foo" and "foo", stay in the order the directory gave them.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    std::vector<std::string> out;
    out.reserve(items.size());
    for (auto& it : items) out.push_back(std::move(it.name));
    return out;
}

void register_chapter_queries_commands(CommandTable& table) {
    table.add("chapter_count", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        return answer(chapter_count(path));
    });
    table.add("chapter_numbers", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        return answer(chapter_numbers(path));
    });
    table.add("list_subfolders", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        return answer(list_subfolders(path));
    });
    // Takes a list of roots and, unlike the chapter commands, does no folder check of its own.
    table.add("loose_chapter_series", RunMode::Pool, [](const Args& a) -> Outcome {
        auto roots = TRY(a.get<std::vector<std::string>>("roots"));
        return Answer(Json(loose_chapter_series(roots)));
    });
}

}  // namespace kavrel::library
