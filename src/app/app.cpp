/*
 * Connects the modules to their host. One function collects their commands in a single table,
 * another starts the modules that need a folder, and the last routes a scheme request to the
 * module that answers it. The functions here hold no state of their own; what passes between them
 * and the modules is the table, the folders and the request.
 */
#include "app/app.h"

#include "discord/discord.h"
#include "history/history.h"
#include "keep_awake/keep_awake.h"
#include "lib/dispatcher_commands.h"
#include "library/chapter_queries.h"
#include "library/flows_commands.h"
#include "library/insights.h"
#include "library/scan.h"
#include "library/series_volumes.h"
#include "library/watcher.h"
#include "llm/chat.h"
#include "llm/context.h"
#include "llm/learning.h"
#include "mangadex/mangadex.h"
#include "music/music.h"
#include "netfs/netfs.h"
#include "offline_mt/offline_mt.h"
#include "opds/companion.h"
#include "opds/opds.h"
#include "open_files/open_files.h"
#include "optimize/dedup.h"
#include "optimize/optimize.h"
#include "organize/organize.h"
#include "page_edit/page_edit.h"
#include "reader/archive_cache.h"
#include "reader/reader_commands.h"
#include "reader/reader_scheme.h"
#include "reader/thumbs.h"
#include "reader/thumbs_commands.h"
#include "share/share.h"
#include "suwayomi/suwayomi.h"
#include "suwayomi/suwayomi.h"
#include "suwayomi_manage/suwayomi_manage.h"
#include "sysinfo/sysinfo.h"
#include "tts/tts.h"
#include "youtube/youtube.h"

namespace kavrel {

// A module's commands reach the table only through its call here, so a new module needs its own
// line. Several modules, such as llm, share, optimize and opds, register in more than one call,
// and dropping one loses just that group.
void register_all_commands(CommandTable& table) {
    register_dispatcher_commands(table);
    register_open_files_commands(table);
    register_flows_commands(table);
    netfs::register_netfs_commands(table);
    offline_mt::register_offline_mt_commands(table);
    llm::register_llm_commands(table);
    llm::register_context_commands(table);
    llm::register_learning_commands(table);
    tts::register_tts_commands(table);
    library::register_watcher_commands(table);
    sysinfo::register_sysinfo_commands(table);
    keep_awake::register_keep_awake_commands(table);
    history::register_history_commands(table);
    library::register_series_volumes_commands(table);
    library::register_insights_commands(table);
    library::register_chapter_queries_commands(table);
    library::register_scan_commands(table);
    reader::register_reader_commands(table);
    thumbs::register_thumbs_commands(table);
    music::register_music_commands(table);
    suwayomi::register_suwayomi_commands(table);
    suwayomi_manage::register_suwayomi_manage_commands(table);
    share::register_share_commands(table);
    share::register_receive_commands(table);
    organize::register_organize_commands(table);
    mangadex::register_mangadex_commands(table);
    optimize::register_optimize_commands(table);
    page_edit::register_page_edit_commands(table);
    optimize::register_dedup_commands(table);
    opds::register_opds_commands(table);
    opds::register_companion_commands(table);
    youtube::register_youtube_commands(table);
    discord::register_discord_commands(table);
}

// The folders are tested one by one, so a missing one skips only the modules that use it. With
// XDG_DATA_HOME set to an absolute path but neither XDG_CACHE_HOME nor HOME set, app_dirs_from_env
// leaves the cache empty: the three cache modules stay unstarted while offline_mt, history and llm
// start.
void run_module_setup(const AppDirs& dirs) {
    // Fixed order; each start-up runs only when its folder resolved.
    if (dirs.cache) {
        archive_cache::init(*dirs.cache);
        page_edit::init(*dirs.cache);
        thumbs::init(*dirs.cache);
    }
    if (dirs.local_data) offline_mt::init(*dirs.local_data);
    if (dirs.data) history::init(*dirs.data);
    if (dirs.data) llm::init(*dirs.data);
}

// Scheme names are compared exactly, including case, so "Reader" gets the 404. The module's
// response is returned unchanged, its status included.
SchemeResponse answer_scheme(std::string_view scheme, const SchemeRequest& request) {
    if (scheme == "reader") return reader::reader_scheme_response(request);
    if (scheme == "music") return music::scheme_response(request);
    SchemeResponse not_found;
    not_found.status = 404;
    return not_found;
}

}  // namespace kavrel
