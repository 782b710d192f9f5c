/*
 * Serves two plug-in commands, one that opens a native file or folder chooser and one that shows a
 * message box. An open call is first read into options, then a blocking-pool task looks at the
 * default path on disk, and the main thread builds and shows the chooser. The chooser answers
 * through a signal, so one heap-allocated request carries the options, the start path and the
 * reply function until the response handler replies and frees it. Arguments that cannot be read
 * are answered at once, without a dialog.
 */
#include "shell/dialog_plugin.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "lib/runtime.h"
#include "shell/main_thread.h"
#include "shell/main_window.h"

namespace kavrel::shell {

namespace {

// An object argument read key by key with the bridge's messages.
Result<Json> object_arg(const Args& args, std::string_view key) {
    // A missing key reads as an empty object, so a call without `options` gets the default of each
    // field instead of an error.
    Json value = TRY(args.get_or<Json>(key, Json::object()));
    if (!value.is_object())
        return fail(fmt::format("invalid args `{}` for command `{}`: expected an object", key, args.command()));
    return value;
}

// Wraps one filter object in a payload of its own so that `Args` can read its fields like
// top-level ones; `command` names the outer call in the error message.
Result<DialogFilter> read_filter(std::string_view command, const Json& value) {
    if (!value.is_object())
        return fail(fmt::format("invalid args `filters` for command `{}`: expected an object", command));
    Payload payload = Payload::of_json(value);
    Args f(command, payload);
    DialogFilter filter;
    filter.name = TRY(f.get_or<std::string>("name", ""));
    filter.extensions = TRY(f.get_or<std::vector<std::string>>("extensions", {}));
    return filter;
}

// What the pool found out about the default path before the chooser opens.
struct DefaultPath {
    std::optional<std::string> folder;  // show this folder
    std::optional<std::string> file;    // select this existing file
};

// Sets at most one of the two fields. For `/books/new.cbz`, an existing file is selected; if only
// `/books` exists, that folder is shown and the file name is dropped; if neither exists, both stay
// empty and the chooser picks its own start.
DefaultPath inspect_default_path(const std::optional<std::string>& path) {
    DefaultPath out;
    if (!path || path->empty()) return out;
    // The overloads taking an error code do not throw on a path that cannot be examined; such a
    // path just fails the test and the next case is tried.
    std::error_code ec;
    std::filesystem::path p(*path);
    if (std::filesystem::is_directory(p, ec)) {
        out.folder = p.string();
    } else if (std::filesystem::is_regular_file(p, ec)) {
        out.file = p.string();
    } else if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
        out.folder = p.parent_path().string();
    }
    return out;
}

struct OpenRequest {
    OpenDialogOptions options;
    DefaultPath start;
    ReplyFn reply;
};

// Takes back ownership of the request that show_open_dialog released into the signal, so the
// request is freed on return, after the reply. It must therefore run once per dialog.
void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<OpenRequest> request(static_cast<OpenRequest*>(data));
    std::vector<std::string> paths;
    // Any other response, such as cancel, leaves `paths` empty, which becomes a null answer rather
    // than an error.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) {
            paths.emplace_back(static_cast<char*>(f->data));
            // The caller owns both the strings and the list, so each name is copied before it is
            // freed and the list cells go afterwards.
            g_free(f->data);
        }
        g_slist_free(files);
    }
    // Drops the reference from gtk_file_chooser_native_new. GTK does not own a native chooser as
    // it owns a toplevel window, so this reference is what kept it alive while it was shown.
    g_object_unref(dialog);
    request->reply(Answer(open_dialog_result(paths, request->options.multiple)));
}

// Must run on the main thread, since it uses GTK and the main window. It returns as soon as the
// chooser is shown; the answer comes later from on_open_response.
void show_open_dialog(std::unique_ptr<OpenRequest> request) {
    const OpenDialogOptions& o = request->options;
    GtkFileChooserAction action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = o.title.value_or(o.directory ? "Select Folder" : "Open File");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), main_window().window, action,
                                                                o.directory ? "_Select" : "_Open", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(fc, o.multiple);
    // Extension patterns apply to files, so a folder chooser ignores the filters it was given.
    if (!o.directory) {
        for (const auto& filter : o.filters) {
            GtkFileFilter* f = gtk_file_filter_new();
            gtk_file_filter_set_name(f, filter.name.c_str());
            for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, extension_pattern(ext).c_str());
            gtk_file_chooser_add_filter(fc, f);  // takes the filter
        }
    }
    if (request->start.file) gtk_file_chooser_set_filename(fc, request->start.file->c_str());
    else if (request->start.folder) gtk_file_chooser_set_current_folder(fc, request->start.folder->c_str());
    // From here the signal handler owns the request; the unique_ptr must let go, or the request
    // would be freed before the user answers.
    g_signal_connect(chooser, "response", G_CALLBACK(on_open_response), request.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

Result<OpenDialogOptions> read_open_options(const Args& args) {
    Json value = TRY(object_arg(args, "options"));
    Payload payload = Payload::of_json(std::move(value));
    Args o(args.command(), payload);
    OpenDialogOptions options;
    options.title = TRY(o.opt<std::string>("title"));
    options.directory = TRY(o.get_or<bool>("directory", false));
    options.multiple = TRY(o.get_or<bool>("multiple", false));
    options.default_path = TRY(o.opt<std::string>("defaultPath"));
    Json filters = TRY(o.get_or<Json>("filters", Json::array()));
    if (!filters.is_array())
        return fail(fmt::format("invalid args `filters` for command `{}`: expected a sequence", args.command()));
    // Filters keep the caller's order, and the first one that cannot be read fails the whole call.
    for (const auto& f : filters) options.filters.push_back(TRY(read_filter(args.command(), f)));
    return options;
}

std::string extension_pattern(std::string_view extension) {
    // Only one leading dot is dropped, so `.cbz` and `cbz` give the same pattern.
    if (extension.starts_with('.')) extension.remove_prefix(1);
    if (extension.empty() || extension == "*") return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        // The ASCII functions ignore the locale and leave other bytes alone, so UTF-8 sequences
        // pass through whole. Only letters differ between the cases: `7z` becomes `*.7[zZ]`.
        char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
        if (lower != upper) {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
            // A literal character, not a pattern one.
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// The shape follows `multiple`, not the number of paths: one chosen file with `multiple` is still
// a list of one.
Json open_dialog_result(const std::vector<std::string>& paths, bool multiple) {
    if (paths.empty()) return nullptr;
    if (!multiple) return paths.front();
    return Json(paths);
}

// Only `message` is required. An absent `okLabel` stays unset, which lets show_message_box use its
// own label.
Result<MessageBox> read_message_box(const Args& args, std::string_view default_title) {
    MessageBox box;
    box.message = TRY(args.get<std::string>("message"));
    box.title = TRY(args.get_or<std::string>("title", std::string(default_title)));
    std::string kind = TRY(args.get_or<std::string>("kind", "info"));
    if (kind == "info") box.kind = MessageKind::Info;
    else if (kind == "warning") box.kind = MessageKind::Warning;
    else if (kind == "error") box.kind = MessageKind::Error;
    else
        return fail(fmt::format("invalid args `kind` for command `{}`: unknown variant `{}`, expected one of `info`, "
                                "`warning`, `error`",
                                args.command(), kind));
    box.ok_label = TRY(args.opt<std::string>("okLabel"));
    return box;
}

void register_dialog_plugin(PluginRegistry& registry, std::string product_name) {
    registry.add("plugin:dialog|open", [](PluginCall call, ReplyFn reply) {
        auto options = read_open_options(call.args());
        if (!options) {
            reply(fail(options.error()));
            return;
        }
        // Whether the default path is a folder or a file is a question for the disk, not the main loop.
        Runtime::instance().spawn_blocking([options = std::move(*options), reply = std::move(reply)]() mutable {
            // run_on_main takes a std::function, whose callable must be copyable; a shared_ptr can
            // be captured there, a unique_ptr cannot.
            auto request = std::make_shared<OpenRequest>(OpenRequest{std::move(options), {}, std::move(reply)});
            request->start = inspect_default_path(request->options.default_path);
            // Moves the contents out of the shared request, which is sound because run_on_main
            // calls the function once.
            run_on_main([request] { show_open_dialog(std::make_unique<OpenRequest>(std::move(*request))); });
        });
    });
    registry.add("plugin:dialog|message", [title = std::move(product_name)](PluginCall call, ReplyFn reply) {
        auto box = read_message_box(call.args(), title);
        if (!box) {
            reply(fail(box.error()));
            return;
        }
        run_on_main([box = std::move(*box), reply = std::move(reply)] {
            // The window is looked up here, on the main thread, because it may have been destroyed
            // since the call arrived. Either way of closing the box gives the same null answer.
            show_message_box(main_window().window, box, [reply](bool) { reply(Answer(Json(nullptr))); });
        });
    });
}

}  // namespace kavrel::shell
