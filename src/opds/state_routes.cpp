// What a companion polls: progress lists, library info, volume numbers, features; and its goodbye.
#include <algorithm>

#include "library/output_dirs.h"
#include "lib/text.h"
#include "opds/companion.h"

namespace kavrel::opds {

namespace {

// ASCII only: the bytes of other letters do not count, so "vol" right after such a letter still
// starts a word.
bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The entries are turned into JSON under the slot's lock and sent after it is released, so a slow
// client does not hold up whoever fills the slot.
template <class R>
void serve_list(http::ServerRequest& req, Slot<std::vector<R>>& slot) {
    Json out = Json::array();
    {
        std::lock_guard lock(slot.mutex);
        for (const auto& r : slot.value) out.push_back(r);
    }
    json_reply(req, 200, out, false, "[]");
}

}  // namespace

// Takes the first "vol" or "volume" that starts a word and has a number after it, with spaces,
// dots, dashes or underscores allowed between. "Series Vol. 03.cbz" gives 3 and "Volume_12.epub"
// gives 12; in "Revol 5.cbz" the match sits inside a word and is passed over. A name without an
// extension gives nothing.
std::optional<std::uint32_t> stem_volume_number(const std::filesystem::path& path) {
    const auto name = path.filename();
    if (!name.has_extension()) return std::nullopt;
    const auto raw = name.stem().native();
    if (!is_valid_utf8(raw)) return std::nullopt;
    const auto stem = ascii_lower(raw);
    for (auto at = stem.find("vol"); at != std::string::npos; at = stem.find("vol", at + 3)) {
        const bool starts_word = at == 0 || !is_alnum(static_cast<unsigned char>(stem[at - 1]));
        auto i = at + 3;
        if (stem.compare(i, 3, "ume") == 0) i += 3;
        while (i < stem.size() && (stem[i] == ' ' || stem[i] == '-' || stem[i] == '.' || stem[i] == '_')) ++i;
        const auto digits_start = i;
        while (i < stem.size() && stem[i] >= '0' && stem[i] <= '9') ++i;
        if (!starts_word || i == digits_start) continue;
        std::uint64_t n = 0;
        for (auto k = digits_start; k < i; ++k) {
            n = n * 10 + std::uint64_t(stem[k] - '0');
            // Tested after each digit, so n cannot overflow 64 bits however long the number is.
            // One such as 4294967296 gives up on the whole name.
            if (n > UINT32_MAX) return std::nullopt;
        }
        return std::uint32_t(n);
    }
    return std::nullopt;
}

// Two files with the same volume number count once; unique needs the sort before it. A series
// without numbered files stays in the list with empty vols.
Json volumes_summary(const std::vector<SeriesEntry>& series) {
    Json out = Json::array();
    for (const auto& s : series) {
        std::vector<std::uint32_t> vols;
        for (const auto& file : library::volume_files(s.dir)) {
            if (auto n = stem_volume_number(file)) vols.push_back(*n);
        }
        std::sort(vols.begin(), vols.end());
        vols.erase(std::unique(vols.begin(), vols.end()), vols.end());
        out.push_back(Json{{"id", s.id}, {"title", s.title}, {"vols", vols}});
    }
    return out;
}

void serve_download_statuses(http::ServerRequest& req, Ctx& ctx) { serve_list(req, ctx.companion->downloads); }
void serve_task_statuses(http::ServerRequest& req, Ctx& ctx) { serve_list(req, ctx.companion->task_status); }
void serve_activity(http::ServerRequest& req, Ctx& ctx) { serve_list(req, ctx.companion->activity); }

// The two slots are locked one after the other, never together, so no lock order arises, but the
// reply may combine two different moments.
void serve_library_meta(http::ServerRequest& req, Ctx& ctx) {
    Json out = Json::object();
    {
        auto& slot = ctx.companion->organizable;
        std::lock_guard lock(slot.mutex);
        out["organizable"] = slot.value;
    }
    Json tools;
    {
        auto& slot = ctx.companion->tools;
        std::lock_guard lock(slot.mutex);
        tools = slot.value;
    }
    out["tools"] = sorted_keys(tools);
    json_reply(req, 200, out, false, R"({"organizable":[]})");
}

void serve_volumes(http::ServerRequest& req, Ctx& ctx) { json_reply(req, 200, volumes_summary(*ctx.series()), false, "[]"); }

void serve_caps(http::ServerRequest& req) {
    Json features = Json::array();
    for (auto f : FEATURES) features.push_back(f);
    json_reply(req, 200, Json{{"features", std::move(features)}});
}

// Erasing a key that is not there does nothing, so a repeated goodbye gets the same answer.
void handle_disconnect(http::ServerRequest& req, Ctx& ctx) {
    const auto key = client_key(req.remote_ip().value_or(""), device_name(req.headers()));
    {
        std::lock_guard lock(ctx.clients->mutex);
        ctx.clients->clients.erase(key);
    }
    json_reply(req, 200, Json{{"ok", true}});
}

}  // namespace kavrel::opds
