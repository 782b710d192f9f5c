/*
 * Builds the page script as text: a JSON list of the allowed origins guards an immediately called
 * function, which returns early elsewhere and otherwise runs the embedded bridge source and
 * installs it with a JSON config.
 */
#include "shell/bridge_script.h"

#include <fmt/format.h>

#include "appconfig/deployment.h"
#include "lib/json.h"
#include "lib/scheme.h"
#include "shell/embedded.h"
#include "shell/ipc_call.h"
#include "shell/own_origins.h"

namespace kavrel::shell {

std::string bridge_user_script(std::string_view invoke_key, std::string_view music_media_base) {
    Json origins = Json::array();
    for (auto o : OWN_ORIGINS) origins.push_back(o);
    Json config = {
        {"ipcBase", IPC_BASE},
        {"invokeKey", invoke_key},
        {"schemeBase", {{"reader", scheme_base("reader")}, {"music", scheme_base("music")}}},
        {"deployment", deployment_for_page()},
    };
    if (!music_media_base.empty()) config["mediaBase"] = {{"music", music_media_base}};
    // Doubled braces are fmt's way to write literal ones. BRIDGE_JS goes in as an argument, so its
    // own braces are not read as format fields.
    return fmt::format("(function () {{\n"
                       "if (!{}.includes(window.location.protocol + \"//\" + window.location.host)) return;\n"
                       "{}\n"
                       "installKavrelBridge({});\n"
                       "}})();\n",
                       origins.dump(), embedded::BRIDGE_JS, config.dump());
}

}  // namespace kavrel::shell
