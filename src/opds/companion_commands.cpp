// The front end's side of the companion state: it replaces the snapshots and drains the queues.
#include "opds/companion.h"

namespace kavrel::opds {

namespace {

// A pointer to a member of Companion, so set_slot and take_slot are written once and told which
// slot to work on, such as &Companion::downloads. In set_slot, T is deduced from both arguments,
// so the slot's type and the value's type must agree exactly or the call does not compile.
template <class T>
using SlotOf = Slot<T> Companion::*;

// Outside a running server a snapshot is dropped: nothing carries over to a later start.
template <class T>
Status set_slot(SlotOf<T> slot, T value) {
    auto& state = opds_state();
    // Held until the function returns, so no other holder of this mutex can change the running
    // server between the check and the swap. Both helpers lock the state first and the slot
    // second; code that took them the other way round could deadlock.
    std::lock_guard lock(state.mutex);
    // This early return is a success too, so a caller cannot tell a dropped snapshot from a stored
    // one.
    if (!state.running || !state.running->companion) return {};
    auto& s = (*state.running->companion).*slot;
    std::lock_guard slot_lock(s.mutex);
    using std::swap;
    swap(s.value, value);  // the old content is dropped after the locks are released
    return {};
}

// Hands the whole queue to the caller, which then owns the only copy: a second call returns just
// what was queued since. Without a running server the result is an empty list, not an error.
template <class T>
Result<std::vector<T>> take_slot(SlotOf<std::vector<T>> slot) {
    auto& state = opds_state();
    std::lock_guard lock(state.mutex);
    std::vector<T> taken;
    if (!state.running || !state.running->companion) return taken;
    auto& s = (*state.running->companion).*slot;
    std::lock_guard slot_lock(s.mutex);
    // Swapping with an empty vector takes the items in their order and leaves the slot empty in
    // one step.
    taken.swap(s.value);
    return taken;
}

// A required argument for which null is a value of its own.
Result<Json> value_arg(const Args& args, std::string_view key) {
    // An empty result here does not tell a null from a missing key, so the next line looks at the
    // raw object: {"tools": null} yields a null value, while {} goes on to the error.
    if (auto v = TRY(args.opt<Json>(key))) return std::move(*v);
    if (args.json().is_object() && args.json().contains(key)) return Json(nullptr);
    return args.get<Json>(key);  // the bridge's own "missing" message
}

// Starts from an array, so an empty queue is answered as [] and not as null.
template <class T>
Outcome as_list(Result<std::vector<T>> taken) {
    if (!taken) return fail(std::move(taken).error());
    Json out = Json::array();
    for (const auto& r : *taken) out.push_back(r);
    return Answer(std::move(out));
}

}  // namespace

Status opds_set_downloads(std::vector<DownloadStatus> items) { return set_slot(&Companion::downloads, std::move(items)); }
Status opds_set_activity(std::vector<ActivityRecord> items) { return set_slot(&Companion::activity, std::move(items)); }
Status opds_set_tasks(std::vector<TaskStatus> items) { return set_slot(&Companion::task_status, std::move(items)); }
Status opds_set_library_meta(std::vector<std::string> organizable) {
    return set_slot(&Companion::organizable, std::move(organizable));
}
Status opds_set_tools(Json tools) { return set_slot(&Companion::tools, std::move(tools)); }
Status opds_set_reader_state(std::optional<Json> reader) { return set_slot(&Companion::reader, std::move(reader)); }
// An empty optional is stored like any other value and so clears the former state; handle_music
// then answers with a null "music".
Status opds_set_music_state(std::optional<Json> music) { return set_slot(&Companion::music, std::move(music)); }
Result<std::vector<DownloadReq>> opds_take_downloads() { return take_slot(&Companion::pending); }
Result<std::vector<DownloadControl>> opds_take_controls() { return take_slot(&Companion::controls); }
Result<std::vector<TaskReq>> opds_take_tasks() { return take_slot(&Companion::tasks); }

// TRY leaves the handler when an argument cannot be read, before the setter runs, so a bad call
// keeps the previous snapshot.
void register_companion_commands(CommandTable& table) {
    table.add("opds_set_downloads", RunMode::AtOnce, [](const Args& a) -> Outcome {
        return answer(opds_set_downloads(TRY(a.get<std::vector<DownloadStatus>>("items"))));
    });
    table.add("opds_set_activity", RunMode::AtOnce, [](const Args& a) -> Outcome {
        return answer(opds_set_activity(TRY(a.get<std::vector<ActivityRecord>>("items"))));
    });
    table.add("opds_set_tasks", RunMode::AtOnce, [](const Args& a) -> Outcome {
        return answer(opds_set_tasks(TRY(a.get<std::vector<TaskStatus>>("items"))));
    });
    table.add("opds_set_library_meta", RunMode::AtOnce, [](const Args& a) -> Outcome {
        return answer(opds_set_library_meta(TRY(a.get<std::vector<std::string>>("organizable"))));
    });
    table.add("opds_set_tools", RunMode::AtOnce,
              [](const Args& a) -> Outcome { return answer(opds_set_tools(TRY(value_arg(a, "tools")))); });
    // Unlike "tools", the reader and music arguments may be left out, which stores an empty
    // optional.
    table.add("opds_set_reader_state", RunMode::AtOnce,
              [](const Args& a) -> Outcome { return answer(opds_set_reader_state(TRY(a.opt<Json>("reader")))); });
    table.add("opds_set_music_state", RunMode::AtOnce,
              [](const Args& a) -> Outcome { return answer(opds_set_music_state(TRY(a.opt<Json>("music")))); });
    table.add("opds_take_downloads", RunMode::AtOnce, [](const Args&) { return as_list(opds_take_downloads()); });
    table.add("opds_take_controls", RunMode::AtOnce, [](const Args&) { return as_list(opds_take_controls()); });
    table.add("opds_take_tasks", RunMode::AtOnce, [](const Args&) { return as_list(opds_take_tasks()); });
}

}  // namespace kavrel::opds
