#pragma once
// A fake MangaDex on 127.0.0.1 (port 0): the title search "/manga", cover lists "/cover" paged by
// "offset" and "limit", and the cover host under "/covers/{manga id}/{file name}". Built on the
// general fake server, so every request is recorded with its query in the order sent, and any
// path can be scripted with raw bodies, error statuses or k failures first.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_suwayomi.h"

namespace kavrel::test {

class FakeMangadex {
public:
    static constexpr const char* SEARCH = "/manga";
    static constexpr const char* COVERS = "/cover";

    // A manga object of a search answer: "title" and "altTitles" go under "attributes" as given.
    static Json manga(const std::string& id, const Json& title, const Json& alt_titles = Json::array());
    // A cover object; an absent volume or locale is written as JSON null.
    static Json cover(std::optional<std::string> volume, std::optional<std::string> locale, std::string file_name);

    FakeMangadex();

    std::string api_base() const;     // "http://127.0.0.1:PORT"
    std::string covers_base() const;  // api_base() + "/covers"

    // The "data" of the search answer for that exact "title" value; other titles find nothing.
    void on_search(const std::string& title, Json data);
    // The manga's covers, answered a page at a time by "offset" and "limit" (default 10).
    void set_covers(const std::string& manga_id, std::vector<Json> covers);
    // The next `times` requests to SEARCH or COVERS get `reply` instead of the usual answer (a
    // cover file fails its first k times through the reply's own `fail_first`).
    void fail_next(const std::string& path, int times, ScriptedReply reply);
    // What the cover host answers for one file.
    void on_cover_file(const std::string& manga_id, const std::string& file_name, ScriptedReply reply);

    FakeSuwayomi& server() { return server_; }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::vector<RecordedRequest> requests_to(std::string_view path) const { return server_.requests_to(path); }

private:
    struct State;
    std::shared_ptr<State> state_;
    FakeSuwayomi server_;
};

}  // namespace kavrel::test
