/*
 * Searches one source by free text or by author, and turns either answer into rows through
 * search_rows. The author search needs two requests: the first fetches the source's filters to
 * find an author field, the second sets that field by its position. A source without such a field
 * gives an empty list, not an error.
 */
#include <fmt/format.h>

#include "http/query.h"
#include "lib/text.h"
#include "suwayomi/suwayomi.h"

namespace kavrel::suwayomi {

namespace {
// "/api/v1/source/{}/…" with the id as one path segment, whatever it holds.
std::string source_path(const std::string& source_id, std::string_view tail) {
    // Encoding the id keeps a slash in it from splitting the path into further segments.
    return fmt::format("/api/v1/source/{}/{}", http::encode_path_segment(source_id), tail);
}

// Matches a filter such as {"type":"Text","filter":{"name":"Author"}}. The name is compared in
// lower case and may hold more text, so "Author(s)" matches too.
bool is_author_filter(const Json& filter) {
    if (v_str(filter, "type") != "Text") return false;
    const Json* name = nullptr;
    if (filter.is_object()) {
        auto inner = filter.find("filter");
        if (inner != filter.end() && inner->is_object()) {
            auto n = inner->find("name");
            if (n != inner->end()) name = &*n;
        }
    }
    return name && name->is_string() &&
           unicode_lower(name->get_ref<const std::string&>()).find("author") != std::string::npos;
}
}  // namespace

std::vector<SearchManga> search_rows(const Json& answer) {
    std::vector<SearchManga> out;
    if (!answer.is_object()) return out;
    auto list = answer.find("mangaList");
    if (list == answer.end() || !list->is_array()) return out;
    for (const auto& m : *list) {
        SearchManga row{v_i64(m, "id"), v_str(m, "title"), v_str(m, "url"), v_str(m, "thumbnailUrl"), false};
        if (row.id == 0) continue;
        if (m.is_object()) {
            auto in = m.find("inLibrary");
            // The type is checked before get, which throws on a value that is no boolean; such a
            // value counts as false.
            row.in_library = in != m.end() && in->is_boolean() && in->get<bool>();
        }
        out.push_back(std::move(row));
    }
    return out;
}

Result<std::vector<SearchManga>> search(const Conn& conn, const std::string& source_id, const std::string& query) {
    auto c = client();
    // Only the first page of hits is requested.
    http::Query q = {{"searchTerm", std::string(trim_unicode_ws(query))}, {"pageNum", "1"}};
    Json answer = TRY(get_json(c, conn, source_path(source_id, "search"), q));
    return search_rows(answer);
}

Result<std::vector<SearchManga>> search_author(const Conn& conn, const std::string& source_id,
                                               const std::string& author) {
    std::string name(trim_unicode_ws(author));
    // A blank author ends here, before a client is built or a request is sent.
    if (name.empty()) return std::vector<SearchManga>{};
    auto c = client();
    Json filters = TRY(get_json(c, conn, source_path(source_id, "filters"), {}));
    if (!filters.is_array()) return std::vector<SearchManga>{};
    std::optional<std::size_t> position;
    // The loop stops at the first match. Positions count from 0 over the whole list, so an author
    // field after one other filter gives 1; skipping entries without counting them would address
    // the wrong filter.
    for (std::size_t i = 0; i < filters.size() && !position; ++i)
        if (is_author_filter(filters[i])) position = i;
    if (!position) return std::vector<SearchManga>{};
    Json body = Json::object();
    Json filter = Json::object();
    filter["position"] = *position;
    filter["state"] = name;
    body["filter"] = Json::array({filter});
    body["searchTerm"] = "";
    Json answer = TRY(post_json(c, conn, source_path(source_id, "quick-search"), {{"pageNum", "1"}}, body));
    return search_rows(answer);
}

}  // namespace kavrel::suwayomi
