/*
 * Serves title searches and cover lists from in-memory tables that a test can fill or change while
 * the server runs. The constructor registers one handler per path; each first uses up a scripted
 * failure if there is one, and otherwise builds its answer from the tables. The handlers and the
 * public setters meet only in State, whose mutex guards every access. Cover files bypass State and
 * are scripted directly on the server.
 */
#include "support/fake_mangadex.h"

#include <algorithm>
#include <mutex>

namespace kavrel::test {

struct FakeMangadex::State {
    std::mutex mutex;
    std::map<std::string, Json> searches;
    std::map<std::string, std::vector<Json>> covers;
    std::map<std::string, std::pair<int, ScriptedReply>> failures;  // path -> (times left, reply)

    // Takes the mutex itself, so a handler must call it before locking; the mutex is not
    // recursive. With times = 2, two requests get the reply and the third finds the counter at 0
    // and is answered normally.
    std::optional<ScriptedReply> take_failure(const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = failures.find(path);
        if (it == failures.end() || it->second.first <= 0) return std::nullopt;
        --it->second.first;
        return it->second.second;
    }
};

namespace {
// A missing, empty or non-digit value gives the fallback, so "-1" and "5x" count as absent. The
// digit check also keeps stoul from throwing on text that is no number.
std::size_t number_param(const RecordedRequest& r, std::string_view key, std::size_t fallback) {
    auto v = r.param(key);
    if (!v || v->empty() || !std::all_of(v->begin(), v->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fallback;
    return std::stoul(*v);
}

Json list_answer(Json data, std::size_t limit, std::size_t offset, std::size_t total) {
    return {{"result", "ok"}, {"response", "collection"}, {"data", std::move(data)},
            {"limit", limit},  {"offset", offset},         {"total", total}};
}
}  // namespace

Json FakeMangadex::manga(const std::string& id, const Json& title, const Json& alt_titles) {
    return {{"id", id}, {"type", "manga"}, {"attributes", {{"title", title}, {"altTitles", alt_titles}}}};
}

Json FakeMangadex::cover(std::optional<std::string> volume, std::optional<std::string> locale, std::string file_name) {
    // Volume and locale start as null and are overwritten only when given, so both keys are
    // present in every cover.
    Json attributes = {{"description", ""}, {"volume", nullptr}, {"fileName", std::move(file_name)}, {"locale", nullptr}};
    if (volume) attributes["volume"] = *volume;
    if (locale) attributes["locale"] = *locale;
    // The id is built from the file name, "1.jpg" giving "cover-1.jpg". Covers with the same file
    // name therefore share an id.
    return {{"id", "cover-" + attributes["fileName"].get<std::string>()}, {"type", "cover_art"}, {"attributes", attributes}};
}

FakeMangadex::FakeMangadex() : state_(std::make_shared<State>()) {
    // The handlers capture this shared pointer and not `this`, so the tables live for as long as a
    // handler does.
    auto state = state_;
    server_.on("GET", SEARCH, [state](const RecordedRequest& r) {
        if (auto failure = state->take_failure(SEARCH)) return *failure;
        std::lock_guard lock(state->mutex);
        // A missing or unknown title leaves this empty, and the answer is still a success with
        // total 0.
        Json data = Json::array();
        if (auto title = r.param("title"))
            if (auto it = state->searches.find(*title); it != state->searches.end()) data = it->second;
        // Taken before data is moved away below. The limit is only echoed: a search answer is
        // never shortened to it.
        std::size_t n = data.size();
        return ScriptedReply::json(list_answer(std::move(data), number_param(r, "limit", 10), 0, n));
    });
    server_.on("GET", COVERS, [state](const RecordedRequest& r) {
        if (auto failure = state->take_failure(COVERS)) return *failure;
        std::lock_guard lock(state->mutex);
        std::size_t limit = number_param(r, "limit", 10), offset = number_param(r, "offset", 0);
        Json data = Json::array();
        std::size_t total = 0;
        if (auto id = r.param("manga[]"))
            if (auto it = state->covers.find(*id); it != state->covers.end()) {
                total = it->second.size();
                // With 5 covers, offset 4 and limit 3 this yields one entry. An offset past the
                // end yields none, while total still says 5.
                for (std::size_t i = offset; i < total && i < offset + limit; ++i) data.push_back(it->second[i]);
            }
        return ScriptedReply::json(list_answer(std::move(data), limit, offset, total));
    });
}

std::string FakeMangadex::api_base() const { return server_.base_url(); }
std::string FakeMangadex::covers_base() const { return server_.base_url() + "/covers"; }

void FakeMangadex::on_search(const std::string& title, Json data) {
    std::lock_guard lock(state_->mutex);
    state_->searches[title] = std::move(data);
}

void FakeMangadex::set_covers(const std::string& manga_id, std::vector<Json> covers) {
    std::lock_guard lock(state_->mutex);
    state_->covers[manga_id] = std::move(covers);
}

void FakeMangadex::fail_next(const std::string& path, int times, ScriptedReply reply) {
    std::lock_guard lock(state_->mutex);
    // Replaces any earlier script for the path; the counts are not added up. The path must equal
    // SEARCH or COVERS, the only keys that are looked up.
    state_->failures[path] = {times, std::move(reply)};
}

void FakeMangadex::on_cover_file(const std::string& manga_id, const std::string& file_name, ScriptedReply reply) {
    // Goes straight to the server, so fail_next has no effect on cover files.
    server_.on("GET", "/covers/" + manga_id + "/" + file_name, std::move(reply));
}

}  // namespace kavrel::test
