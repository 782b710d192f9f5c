#pragma once
// The dialog plug-in: the desktop's file and folder chooser and its message box.
//   open {options: {title, directory, multiple, defaultPath, filters: [{name, extensions}]}}
//     -> the chosen path, a list of them with `multiple`, or null when cancelled
//   message {message, title, kind: "info" | "warning" | "error", okLabel} -> null once closed
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/args.h"
#include "lib/result.h"
#include "plugins/plugin_router.h"
#include "shell/message_box.h"

namespace kavrel::shell {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any file
};

struct OpenDialogOptions {
    std::optional<std::string> title;
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};

Result<OpenDialogOptions> read_open_options(const Args& args);

// A chooser pattern matching the extension in any ASCII case ("cbz" -> "*.[cC][bB][zZ]"), since
// files come named ".CBZ" as often as ".cbz".
std::string extension_pattern(std::string_view extension);

// The chooser's answer: null when nothing was chosen, else one path, or the list with `multiple`.
Json open_dialog_result(const std::vector<std::string>& paths, bool multiple);

// `title` is the box's title when the call names none.
Result<MessageBox> read_message_box(const Args& args, std::string_view default_title);

void register_dialog_plugin(PluginRegistry& registry, std::string product_name);

}  // namespace kavrel::shell
