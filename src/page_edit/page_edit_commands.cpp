/*
 * Registers the page editor's commands on the table, each under the name callers use. A handler
 * first reads its arguments by key, and the first one that is missing or has the wrong type ends
 * the call with an error before any work starts. It then hands the values to one implementation
 * function and turns that result into the answer. The handlers keep no state between calls, and
 * they run in the pool, so several can be active at once.
 */
#include <filesystem>

#include "lib/args.h"
#include "lib/command_table.h"
#include "lib/event_sink.h"
#include "library/io_error.h"
#include "page_edit/apply.h"
#include "page_edit/backup.h"
#include "page_edit/covers.h"
#include "page_edit/page_edit.h"
#include "page_edit/sources.h"
#include "page_edit/trim.h"
#include "page_edit/unit.h"

namespace kavrel::page_edit {

// The handlers capture nothing from this call, so the table can keep and run them after it
// returns. Changing a command name or an argument key here also changes what callers must send.
void register_page_edit_commands(CommandTable& table) {
    // Reading commands: they need no page-edit folder, so they work before init too.
    table.add("page_edit_units", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        return answer(units_impl(path));
    });
    table.add("page_edit_info", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto indices = TRY(a.get<std::vector<std::uint64_t>>("indices"));
        return answer(info_impl(path, indices));
    });
    table.add("apply_page_edits", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto indices = TRY(a.get<std::vector<std::uint64_t>>("indices"));
        auto sig = TRY(a.get<std::string>("sig"));
        auto keep = TRY(read_keep(a, "keep"));
        auto title = TRY(a.get_or<std::string>("title", ""));
        // Passed into the edit, which calls it with pages done, the total and a label; each call
        // becomes one "page_edit:progress" event. The lambda captures nothing, so it depends on no
        // local of this handler.
        auto progress = [](std::uint64_t done, std::uint64_t total, const std::string& label) {
            emit_event("page_edit:progress", Json(EditProgress{done, total, label}));
        };
        return answer(apply_impl(path, indices, sig, keep, title, progress));
    });
    table.add("page_trim_suggest", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto indices = TRY(a.get<std::vector<std::uint64_t>>("indices"));
        // The indices choose the chapters that form the unit, while each item's id is a page
        // position inside that unit; trim_impl checks the range.
        auto items = TRY(read_trim_items(a, "items"));
        return answer(trim_impl(path, indices, items));
    });
    table.add("volume_cover_info", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto indices = TRY(a.get<std::vector<std::uint64_t>>("indices"));
        return answer(cover_info_impl(path, indices));
    });
    table.add("cover_file_preview", RunMode::Pool, [](const Args& a) -> Outcome {
        auto file = TRY(a.get<std::string>("file"));
        auto bytes = TRY(read_whole(file));
        return answer(cover_preview(bytes));
    });
    table.add("picture_file_preview", RunMode::Pool, [](const Args& a) -> Outcome {
        auto file = TRY(a.get<std::string>("file"));
        std::error_code ec;
        // The size is asked for before reading, so an oversized picture is refused without being
        // loaded into memory. The error_code form reports a missing file as a failed result
        // instead of throwing. A file of exactly MAX_COVER_BYTES passes, and the message spells
        // out the limit, so the two must change together.
        auto size = std::filesystem::file_size(file, ec);
        if (ec) return fail(library::io_error_text(ec));
        if (size > MAX_COVER_BYTES) return fail("That picture is over 40 MB.");
        auto bytes = TRY(read_whole(file));
        return answer(picture_preview(bytes, 2400));
    });
    table.add("cover_url_preview", RunMode::Pool, [](const Args& a) -> Outcome {
        auto url = TRY(a.get<std::string>("url"));
        auto bytes = TRY(fetch_mangadex_cover(url));
        return answer(cover_preview(bytes));
    });
    table.add("set_volume_cover", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto indices = TRY(a.get<std::vector<std::uint64_t>>("indices"));
        auto url = TRY(a.opt<std::string>("url"));
        auto file = TRY(a.opt<std::string>("file"));
        auto title = TRY(a.get_or<std::string>("title", ""));
        std::vector<std::uint8_t> bytes;
        std::string source;
        // An address wins when both url and file are given, and giving neither is an error. The
        // source word set here travels with the bytes to set_cover_impl.
        if (url) {
            bytes = TRY(fetch_mangadex_cover(*url));
            source = "mangadex";
        } else if (file) {
            std::error_code ec;
            auto size = std::filesystem::file_size(*file, ec);
            if (ec) return fail(library::io_error_text(ec));
            if (size > MAX_COVER_BYTES) return fail(COVER_TOO_BIG);
            bytes = TRY(read_whole(*file));
            source = "custom";
        } else {
            return fail("No cover to add");
        }
        // Checked again on the bytes actually held: a downloaded cover has had no size check in
        // this handler, and a file can grow between the size query and the read.
        if (bytes.size() > MAX_COVER_BYTES) return fail(COVER_TOO_BIG);
        return answer(set_cover_impl(path, indices, bytes, source, title));
    });
    table.add("page_edit_history", RunMode::Pool, [](const Args&) -> Outcome { return answer(history_impl()); });
    table.add("undo_page_edit", RunMode::Pool, [](const Args& a) -> Outcome {
        // Undo and discard take the same key, the id of one earlier edit; finish_remap finds that
        // edit's manifest in the folder of this name.
        auto id = TRY(a.get<std::string>("undoId"));
        return answer(undo_impl(id));
    });
    table.add("discard_page_edit", RunMode::Pool, [](const Args& a) -> Outcome {
        auto id = TRY(a.get<std::string>("undoId"));
        return answer(discard_page_edit(id));
    });
}

}  // namespace kavrel::page_edit
