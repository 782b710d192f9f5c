// Every registered command must be one of the program's commands, with its documented run mode.
// The test prints which commands are not built yet, so the gap stays visible.
#include <gtest/gtest.h>

#include <map>

#include "app/app.h"

namespace kavrel {
namespace {

// The expected run mode of each command, keyed by the name it is registered under. The order of
// the rows has no effect, as the map sorts by name. A name listed twice would be dropped without a
// word, the first row winning, so the size check in the test is what reveals it. A new command
// needs a row here and a higher count there; a changed run mode has to be changed in both this
// table and the registration.
const std::map<std::string, RunMode> ALL_COMMANDS = {
    {"restart_app", RunMode::AtOnce},
    {"set_close_to_tray", RunMode::AtOnce},
    {"library_scan_begin", RunMode::AtOnce},
    {"library_scan_stop", RunMode::AtOnce},
    {"cancel_dedup", RunMode::AtOnce},
    {"cancel_optimize", RunMode::AtOnce},
    {"cpu_count", RunMode::AtOnce},
    {"suwayomi_cancel_download", RunMode::AtOnce},
    {"open_file_target", RunMode::Pool},
    {"take_open_files", RunMode::AtOnce},
    {"device_id", RunMode::AtOnce},
    {"set_keep_awake", RunMode::AtOnce},
    {"sys_stats", RunMode::AtOnce},
    {"scan_library", RunMode::Pool},
    {"scan_library_stat", RunMode::Pool},
    {"scan_series", RunMode::Pool},
    {"scan_series_paths", RunMode::Pool},
    {"scan_series_paths_shallow", RunMode::Pool},
    {"series_volumes", RunMode::Pool},
    {"library_insights", RunMode::Pool},
    {"library_bytes", RunMode::Pool},
    {"list_subfolders", RunMode::Pool},
    {"loose_chapter_series", RunMode::Pool},
    {"chapter_count", RunMode::Pool},
    {"chapter_numbers", RunMode::Pool},
    {"open_folder", RunMode::AtOnce},
    {"delete_series", RunMode::Pool},
    {"flow_rename_path", RunMode::Pool},
    {"flow_move_path", RunMode::Pool},
    {"flow_copy_path", RunMode::Pool},
    {"flow_free_space", RunMode::Pool},
    {"flow_write_metadata", RunMode::Pool},
    {"watch_library", RunMode::Pool},
    {"net_mount", RunMode::Pool},
    {"net_check_ports", RunMode::Pool},
    {"library_root_info", RunMode::Pool},
    {"series_thumb_urls", RunMode::AtOnce},
    {"chapter_thumb_urls", RunMode::AtOnce},
    {"reader_page", RunMode::Pool},
    {"reader_chapters", RunMode::Pool},
    {"chapter_page_landscape", RunMode::Pool},
    {"set_thumb_cache_limit", RunMode::AtOnce},
    {"thumb_cache_stats", RunMode::Pool},
    {"prime_series_covers", RunMode::Pool},
    {"organize_candidates", RunMode::Pool},
    {"organize_series", RunMode::Pool},
    {"organize_by_plan", RunMode::Pool},
    {"plan_completeness", RunMode::Pool},
    {"undo_organize", RunMode::Pool},
    {"delete_duplicate_pages", RunMode::Pool},
    {"dedup_page_image", RunMode::Pool},
    {"optimize_images", RunMode::Pool},
    {"optimize_units", RunMode::Pool},
    {"scan_series_duplicates", RunMode::Pool},
    {"undo_optimize", RunMode::Pool},
    {"analyze_images", RunMode::Pool},
    {"optimize_target", RunMode::Pool},
    {"preview_optimization", RunMode::Pool},
    {"page_trim_suggest", RunMode::Pool},
    {"discard_page_edit", RunMode::Pool},
    {"page_edit_history", RunMode::Pool},
    {"undo_page_edit", RunMode::Pool},
    {"cover_url_preview", RunMode::Pool},
    {"cover_file_preview", RunMode::Pool},
    {"picture_file_preview", RunMode::Pool},
    {"set_volume_cover", RunMode::Pool},
    {"volume_cover_info", RunMode::Pool},
    {"apply_page_edits", RunMode::Pool},
    {"page_edit_units", RunMode::Pool},
    {"page_edit_info", RunMode::Pool},
    {"offline_mt_status", RunMode::Pool},
    {"offline_mt_languages", RunMode::Async},
    {"offline_mt_install", RunMode::Async},
    {"offline_mt_remove", RunMode::Pool},
    {"ocr_page", RunMode::Pool},
    {"translate_page", RunMode::Pool},
    {"learn_lookup", RunMode::Pool},
    {"llm_models", RunMode::Pool},
    {"tts_voices", RunMode::Async},
    {"tts_speak", RunMode::Async},
    {"kokoro_status", RunMode::AtOnce},
    {"kokoro_install", RunMode::Async},
    {"kokoro_remove", RunMode::AtOnce},
    {"kokoro_speak", RunMode::Async},
    {"translation_context", RunMode::Pool},
    {"save_translation_context", RunMode::Pool},
    {"clear_translation_context", RunMode::Pool},
    {"learn_translation_context", RunMode::Pool},
    {"resolve_translation_suggestion", RunMode::Pool},
    {"translation_history_stats", RunMode::Pool},
    {"clear_translation_history", RunMode::Pool},
    {"translation_history_total", RunMode::Pool},
    {"clear_all_translation_history", RunMode::Pool},
    {"translation_history_list", RunMode::Pool},
    {"translation_history_detail", RunMode::Pool},
    {"edit_saved_translation", RunMode::Pool},
    {"translation_status", RunMode::Pool},
    {"open_translation_settings", RunMode::AtOnce},
    {"translation_prepare", RunMode::Pool},
    {"translation_languages", RunMode::Pool},
    {"share_clear_finished", RunMode::AtOnce},
    {"share_cancel", RunMode::AtOnce},
    {"share_send", RunMode::Async},
    {"share_series_items", RunMode::Pool},
    {"share_respond", RunMode::AtOnce},
    {"share_transfers", RunMode::AtOnce},
    {"share_incoming", RunMode::AtOnce},
    {"share_peers", RunMode::AtOnce},
    {"share_set_roots", RunMode::AtOnce},
    {"share_status", RunMode::AtOnce},
    {"share_stop", RunMode::AtOnce},
    {"share_start", RunMode::AtOnce},
    {"opds_tunnel_status", RunMode::AtOnce},
    {"opds_tunnel_stop", RunMode::AtOnce},
    {"opds_tunnel_start", RunMode::AtOnce},
    {"opds_set_music_state", RunMode::AtOnce},
    {"opds_set_reader_state", RunMode::AtOnce},
    {"opds_set_tools", RunMode::AtOnce},
    {"opds_set_library_meta", RunMode::AtOnce},
    {"opds_set_tasks", RunMode::AtOnce},
    {"opds_set_downloads", RunMode::AtOnce},
    {"opds_set_activity", RunMode::AtOnce},
    {"opds_take_tasks", RunMode::AtOnce},
    {"opds_take_controls", RunMode::AtOnce},
    {"opds_take_downloads", RunMode::AtOnce},
    {"opds_clients", RunMode::AtOnce},
    {"opds_qr", RunMode::AtOnce},
    {"opds_status", RunMode::AtOnce},
    {"opds_stop", RunMode::AtOnce},
    {"opds_start", RunMode::AtOnce},
    {"add_volume_covers", RunMode::Async},
    {"resolve_volume_covers", RunMode::Async},
    {"suwayomi_uninstall", RunMode::Async},
    {"suwayomi_update", RunMode::Async},
    {"suwayomi_check_update", RunMode::Async},
    {"suwayomi_idle_stop", RunMode::Async},
    {"suwayomi_managed_stop", RunMode::Async},
    {"suwayomi_install_and_start", RunMode::Async},
    {"suwayomi_managed_status", RunMode::Async},
    {"redownload_names", RunMode::Async},  // reads the disk: off the calling thread
    {"suwayomi_download_series", RunMode::Async},
    {"suwayomi_manga_meta", RunMode::Async},
    {"suwayomi_chapter_pages", RunMode::Async},
    {"suwayomi_search_author", RunMode::Async},
    {"suwayomi_search", RunMode::Async},
    {"suwayomi_install_source", RunMode::Async},
    {"suwayomi_icon_data", RunMode::Async},
    {"suwayomi_sources", RunMode::Async},
    {"suwayomi_ping", RunMode::Async},
    {"youtube_search", RunMode::Async},
    {"youtube_oembed", RunMode::Async},
    {"youtube_embed_url", RunMode::AtOnce},
    {"music_scan", RunMode::Pool},
    {"music_set_roots", RunMode::AtOnce},
    {"discord_presence_status", RunMode::AtOnce},
    {"discord_presence_set", RunMode::AtOnce},
};

// The two directions are treated differently. A registered command that the table above does not
// list, or lists with another run mode, fails the test. A listed command that is not registered is
// just printed, so the test can pass while commands are still to be built.
TEST(CommandTable, RegisteredRowsAreKnownCommandsWithTheirRunMode) {
    // Guards the table itself: a row lost, or a repeated name merged by the map, changes the
    // count.
    EXPECT_EQ(ALL_COMMANDS.size(), 156u);
    CommandTable table;
    register_all_commands(table);
    // Walks what the program really registers, so a command added by any of the register functions
    // is checked without being named here.
    for (const auto& name : table.names()) {
        auto it = ALL_COMMANDS.find(name);
        // An assertion and not an expectation, because the next line dereferences `it`. The test
        // therefore stops at the first unknown name, and later ones show up after that one is
        // settled.
        ASSERT_NE(it, ALL_COMMANDS.end()) << "not a command of the program: " << name;
        // Compared as integers, so a mismatch prints two plain numbers, followed by the command's
        // name.
        EXPECT_EQ(int(table.find(name)->mode), int(it->second)) << name;
        // The bounds are the lengths of the shortest and longest names listed: `opds_qr` has 7
        // characters and `resolve_translation_suggestion` has 30. A longer or shorter new name
        // means moving a bound.
        EXPECT_GE(name.size(), 7u);
        EXPECT_LE(name.size(), 30u);
    }
    // Collects the reverse gap, names that are listed but not registered, for the printed summary.
    std::string missing;
    std::size_t n = 0;
    // The map is walked in alphabetical order, so the printed list stays the same from run to run,
    // whatever the order of registration.
    for (const auto& [name, mode] : ALL_COMMANDS)
        if (!table.find(name)) {
            // Each name brings its own leading space, which is why the format below has none after
            // the colon; with nothing missing the line simply ends there.
            missing += " " + name;
            ++n;
        }
    // Information for whoever reads the log, with no expectation on `n`. As the registered names
    // were all found in the table, registered and missing add up to its size: with 150 registered,
    // 6 names follow the colon.
    std::printf("commands registered in the core: %zu of %zu; not yet built (%zu):%s\n", table.size(),
                ALL_COMMANDS.size(), n, missing.c_str());
}

}  // namespace
}  // namespace kavrel
