/*
 * Sends one path to the trash through GIO and turns its error into a failed status.
 */
#include "library/trash.h"

#include <gio/gio.h>

namespace kavrel::library {

Status move_to_trash(const std::filesystem::path& p) {
    GFile* file = g_file_new_for_path(p.c_str());
    GError* error = nullptr;
    gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return {};
    // Copied before the error is freed, with a fallback text when there is none.
    std::string message = error && error->message ? error->message : "the trash refused the item";
    g_clear_error(&error);
    return fail(std::move(message));
}

}  // namespace kavrel::library
