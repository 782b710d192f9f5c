#pragma once
// The companion API: a phone or a second device queues downloads, download controls and library
// tasks, follows their progress and steers the reader and the music player. The server only
// queues and serves snapshots; the front end drains the queues, does the work and publishes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.h"
#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"
#include "opds/opds.h"

namespace kavrel::opds {

// Records shared by remote clients, the router, the commands and the front end. Read from an
// object or from an array of the values in field order; written with every key, null for none.
struct DownloadReq {
    std::string id;
    std::string title;
    std::optional<std::uint64_t> vol;
    std::optional<std::vector<double>> chapters;
    std::uint64_t at = 0;
};

struct DownloadControl {
    std::string id;
    std::optional<std::uint64_t> vol;
    std::optional<std::vector<double>> chapters;
    std::string action;
};

struct DownloadStatus {
    std::string id;
    std::string title;
    std::optional<std::uint64_t> vol;
    std::string status;
    double progress = 0;
    std::optional<std::vector<double>> chapters;
    std::string reason;
};

struct ActivityRecord {
    std::string kind;
    std::string title;
    std::string detail;
    std::uint64_t at = 0;
};

struct TaskReq {
    std::string id;
    std::string kind;
    std::string series;
    std::string title;
    Json params;
    std::uint64_t at = 0;
};

struct TaskStatus {
    std::string id;
    std::string kind;
    std::string title;
    std::string status;
    double progress = 0;
    std::string message;
    Json result;
    double run_at = 0;
};

struct RemoteCmd {
    std::string action;
    Json value;
};

// A record from a JSON value, with the record rules (required keys, exact types).
template <class R>
Result<R> read_record(const Json& value);
// A record from a request body: strict JSON (a repeated key or trailing text is an error), then read_record.
template <class R>
Result<R> parse_record(std::string_view body);

void to_json(Json& j, const DownloadReq& r);
void to_json(Json& j, const DownloadControl& r);
void to_json(Json& j, const DownloadStatus& r);
void to_json(Json& j, const ActivityRecord& r);
void to_json(Json& j, const TaskReq& r);
void to_json(Json& j, const TaskStatus& r);
void to_json(Json& j, const RemoteCmd& r);
// For command arguments: a record that does not read throws, and the bridge turns the text into
// its own argument error.
void from_json(const Json& j, DownloadStatus& r);
void from_json(const Json& j, ActivityRecord& r);
void from_json(const Json& j, TaskStatus& r);

// Downloads and controls address the same download when id, vol and chapters all match
// (numbers compared as numbers: a NaN matches nothing).
bool same_target(const std::string& id_a, const std::optional<std::uint64_t>& vol_a,
                 const std::optional<std::vector<double>>& chapters_a, const std::string& id_b,
                 const std::optional<std::uint64_t>& vol_b, const std::optional<std::vector<double>>& chapters_b);
template <class A, class B>
bool same_target(const A& a, const B& b) {
    return same_target(a.id, a.vol, a.chapters, b.id, b.vol, b.chapters);
}
// Removes every queued control for the new control's download; the others keep their order.
void drop_same_target(std::vector<DownloadControl>& queue, const DownloadControl& incoming);

template <class T>
struct Slot {
    std::mutex mutex;
    T value{};
};

// What a running server holds for its companions; each slot has a lock of its own, and no code
// holds two of them at once.
struct Companion {
    Slot<std::vector<DownloadReq>> pending;
    Slot<std::vector<DownloadControl>> controls;
    Slot<std::vector<TaskReq>> tasks;
    Slot<std::vector<DownloadStatus>> downloads;
    Slot<std::vector<ActivityRecord>> activity;
    Slot<std::vector<TaskStatus>> task_status;
    Slot<std::vector<std::string>> organizable;
    Slot<Json> tools;
    Slot<std::optional<Json>> reader;
    Slot<std::optional<Json>> music;
};

// A copy taken under the slot's lock, used without it.
template <class T>
T copy_of(Slot<T>& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.value;
}

// A remote client can flood the queues and post large bodies: both are bounded.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t(1) << 20;
inline constexpr std::size_t MAX_QUEUE = 1000;

inline constexpr std::string_view FEATURES[] = {"music", "chapters", "clear", "volumes", "rejected"};
inline constexpr std::string_view CONTROL_ACTIONS[] = {"pause", "resume", "cancel", "clear"};
inline constexpr std::string_view TASK_KINDS[] = {"flow",     "dedup",       "organize",
                                                  "optimize", "source_link", "dedup_delete"};
inline constexpr std::string_view READER_ACTIONS[] = {
    "next",       "prev",     "first",        "last",        "open",       "close",      "mode",
    "book",       "direction", "fullscreen", "autoTurn",    "autoTurnSecs", "nextChapter", "prevChapter"};
inline constexpr std::string_view MUSIC_ACTIONS[] = {"play", "pause",  "next",   "prev",   "seek",
                                                     "mute", "toggle", "volume", "repeat", "shuffle"};

// Replies of the companion routes. JSON replies carry "application/json", and "no-store" where asked.
// `fallback` is sent when the body cannot be written.
void json_reply(http::ServerRequest& req, int status, const Json& body, bool no_store = false,
                std::string_view fallback = "null");
void text_reply(http::ServerRequest& req, int status, std::string body);
// The whole body when it is UTF-8 and at most MAX_BODY_BYTES long.
std::optional<std::string> read_text_body(http::ServerRequest& req);

// The command posts of the remote reader and the music player: a RemoteCmd whose action is one of
// `actions` goes out as `event`; `before` runs for it first.
void post_remote_command(http::ServerRequest& req, std::span<const std::string_view> actions, std::string_view event,
                         const std::function<void(const RemoteCmd&)>& before = {});

// Answers the companion rows of the route table that match; false when none does.
bool serve_companion(http::ServerRequest& req, Ctx& ctx, std::string_view path);

void handle_download_request(http::ServerRequest& req, Ctx& ctx);
void handle_control_request(http::ServerRequest& req, Ctx& ctx);
void handle_task_request(http::ServerRequest& req, Ctx& ctx);
void handle_remote(http::ServerRequest& req, Ctx& ctx, std::string_view path);
void handle_music(http::ServerRequest& req, Ctx& ctx);
void serve_download_statuses(http::ServerRequest& req, Ctx& ctx);
void serve_task_statuses(http::ServerRequest& req, Ctx& ctx);
void serve_activity(http::ServerRequest& req, Ctx& ctx);
void serve_library_meta(http::ServerRequest& req, Ctx& ctx);
void serve_volumes(http::ServerRequest& req, Ctx& ctx);
void serve_caps(http::ServerRequest& req);
void handle_disconnect(http::ServerRequest& req, Ctx& ctx);

// Whether every path the task parameters carry lies inside one of the roots once both are made
// canonical: texts under keys that name paths, the entries of picked pages (object and array
// form), at any depth, and any other text that looks like a path.
bool params_paths_inside(const Json& params, const std::vector<std::string>& roots);

// The volume number a file name carries after "vol" or "volume", or none.
std::optional<std::uint32_t> stem_volume_number(const std::filesystem::path& path);
// One {"id","title","vols"} object per series, in list order.
Json volumes_summary(const std::vector<SeriesEntry>& series);

namespace public_music {
// Drops "path", and "art" unless it is a text beginning with "https://".
void clean(Json& object);
}  // namespace public_music

// Objects with their keys in ascending byte order, at every depth.
Json sorted_keys(const Json& value);

// Set and take commands; null (or an empty list) while no server runs.
Status opds_set_downloads(std::vector<DownloadStatus> items);
Status opds_set_activity(std::vector<ActivityRecord> items);
Status opds_set_tasks(std::vector<TaskStatus> items);
Status opds_set_library_meta(std::vector<std::string> organizable);
Status opds_set_tools(Json tools);
Status opds_set_reader_state(std::optional<Json> reader);
Status opds_set_music_state(std::optional<Json> music);
Result<std::vector<DownloadReq>> opds_take_downloads();
Result<std::vector<DownloadControl>> opds_take_controls();
Result<std::vector<TaskReq>> opds_take_tasks();

void register_companion_commands(CommandTable& table);

}  // namespace kavrel::opds
