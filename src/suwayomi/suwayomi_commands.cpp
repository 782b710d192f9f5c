/*
 * Connects the Suwayomi commands to the functions that do the requests. Each command works in two
 * steps: a reader takes the arguments and fails at once if one is unusable, then the Work it
 * returns does the network calls and wraps the result as an answer. The Work holds copies of what
 * was read, so it does not depend on the Args.
 */
#include "lib/deferred.h"
#include "suwayomi/install.h"
#include "suwayomi/suwayomi.h"

namespace kavrel::suwayomi {

Result<Conn> read_conn(const Args& a) {
    // Read in this order, and the first argument that fails decides the error. Trimming is left to
    // Conn, which keeps the password as given.
    auto base_url = TRY(a.get<std::string>("baseUrl"));
    auto username = TRY(a.get<std::string>("username"));
    auto password = TRY(a.get<std::string>("password"));
    return Conn(base_url, username, std::move(password));
}

namespace {

// The arguments of the manga commands, read in their documented order.
struct MangaArgs {
    Conn conn;
    std::int64_t manga_id;
    std::optional<bool> online;
};

Result<MangaArgs> read_manga_args(const Args& a) {
    auto conn = TRY(read_conn(a));
    auto manga_id = TRY(a.get<std::int64_t>("mangaId"));
    // Stays optional so that an absent value reaches online_query, where it counts as true.
    auto online = TRY(a.opt<bool>("online"));
    return MangaArgs{std::move(conn), manga_id, online};
}

template <class Fn>
void add(CommandTable& table, const char* name, Fn read) {
    // The reader is moved into the wrapper, so the table's entry owns it after registration ends.
    table.add_deferred(name, on_blocking_pool(std::move(read)));
}
}  // namespace

void register_suwayomi_commands(CommandTable& table) {
    add(table, "suwayomi_ping", [](const Args& a) -> Result<Work> {
        auto conn = TRY(read_conn(a));
        // ping returns a plain record, so it is wrapped in a Result for answer. An unreachable
        // server is therefore a successful answer with connected false and a message.
        return Work([conn] { return answer(Result<PingResult>(ping(conn))); });
    });
    add(table, "suwayomi_sources", [](const Args& a) -> Result<Work> {
        auto conn = TRY(read_conn(a));
        return Work([conn] { return answer(sources(conn)); });
    });
    add(table, "suwayomi_search", [](const Args& a) -> Result<Work> {
        auto conn = TRY(read_conn(a));
        auto source_id = TRY(a.get<std::string>("sourceId"));
        auto query = TRY(a.get<std::string>("query"));
        // Captures by value; references to these locals would dangle once the reader returns.
        return Work([=] { return answer(search(conn, source_id, query)); });
    });
    add(table, "suwayomi_search_author", [](const Args& a) -> Result<Work> {
        auto conn = TRY(read_conn(a));
        auto source_id = TRY(a.get<std::string>("sourceId"));
        auto author = TRY(a.get<std::string>("author"));
        return Work([=] { return answer(search_author(conn, source_id, author)); });
    });
    add(table, "suwayomi_manga_meta", [](const Args& a) -> Result<Work> {
        auto m = TRY(read_manga_args(a));
        return Work([m] { return answer(manga_meta(m.conn, m.manga_id, m.online)); });
    });
    add(table, "suwayomi_chapter_pages", [](const Args& a) -> Result<Work> {
        auto m = TRY(read_manga_args(a));
        return Work([m] { return answer(chapter_pages(m.conn, m.manga_id, m.online)); });
    });
    add(table, "suwayomi_icon_data", [](const Args& a) -> Result<Work> {
        auto conn = TRY(read_conn(a));
        auto path = TRY(a.get<std::string>("path"));
        return Work([=] { return answer(icon_data(conn, path)); });
    });
    add(table, "suwayomi_install_source", [](const Args& a) -> Result<Work> {
        auto conn = TRY(read_conn(a));
        auto pkg_name = TRY(a.opt<std::string>("pkgName"));
        // The folders are looked up when the Work runs, not at registration. An absent pkgName is
        // passed on as such, and install_source puts the default in its place.
        return Work([=] { return answer(install_source(conn, pkg_name, app_dirs_from_env())); });
    });
}

}  // namespace kavrel::suwayomi
