/*
 * Registers the commands for the managed server: status, stop, idle stop and update check do real
 * work, while install, update and uninstall only answer with a fixed refusal. None of them reads
 * arguments. The full stop runs in stages between the blocking pool and a timer, and replies only
 * after the last stage.
 */
#include <boost/asio/steady_timer.hpp>

#include "lib/deferred.h"
#include "lib/runtime.h"
#include "suwayomi_manage/suwayomi_manage.h"

namespace kavrel::suwayomi_manage {

namespace {

template <class Fn>
void add(CommandTable& table, const char* name, Fn work) {
    // Copied for each call, since the registered wrapper keeps its own for the next one.
    table.add_deferred(name, on_blocking_pool([work](const Args&) -> Result<Work> { return Work(work); }));
}

void refuse(CommandTable& table, const char* name, const char* message) {
    // Only the pointer is captured, so the message must live as long as the table; the string
    // literals passed below do.
    table.add(name, RunMode::Async, [message](const Args&) -> Outcome { return fail(message); });
}

// Stop, a 400 ms pause on a timer (no thread held), then the probe and the port clean-up.
void managed_stop(const Args&, ReplyFn reply) {
    Runtime::instance().spawn_blocking([reply = reply_once(std::move(reply))]() mutable {
        // Shared because the list of taken processes must outlast this function and reach the
        // clean-up after the pause.
        auto taken = std::make_shared<std::vector<TakenProcess>>(kill_managed());
        auto timer = std::make_shared<boost::asio::steady_timer>(Runtime::instance().io(),
                                                                 std::chrono::milliseconds(400));
        // The handler holds the timer itself: destroying a steady_timer cancels its wait. The
        // error code is ignored, so the clean-up and the reply follow even a cancelled wait.
        timer->async_wait([timer, taken, reply](const boost::system::error_code&) {
            Runtime::instance().spawn_blocking([taken, reply] {
                // The port is cleared only if a server still answers after the pause.
                if (about_ok()) kill_on_managed_port(*taken);
                reply(Answer(Json(nullptr)));
            });
        });
    });
}

}  // namespace

void register_suwayomi_manage_commands(CommandTable& table) {
    add(table, "suwayomi_managed_status", [] { return answer(Result<ManagedStatus>(managed_status(app_dirs_from_env()))); });
    table.add_deferred("suwayomi_managed_stop", managed_stop);
    add(table, "suwayomi_idle_stop", [] {
        // Asked before the kill, so the answer tells whether a process was on record beforehand.
        // Unlike the full stop, there is no pause or port clean-up.
        bool any = has_recorded_process();
        if (any) kill_managed();
        return answer(Result<bool>(any));
    });
    add(table, "suwayomi_check_update", [] { return answer(Result<UpdateInfo>(check_update(app_dirs_from_env()))); });
    refuse(table, "suwayomi_install_and_start",
           "One-click install isn't available on this platform yet. Install Suwayomi yourself and connect it above.");
    refuse(table, "suwayomi_update", "Managed Suwayomi isn't available on this platform.");
    refuse(table, "suwayomi_uninstall", "Managed Suwayomi isn't available on this platform.");
}

}  // namespace kavrel::suwayomi_manage
