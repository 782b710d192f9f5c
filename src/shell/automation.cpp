/*
 * Decides from the environment whether the web view may be driven by automation, and connects
 * WebKit's automation sessions to the shell. automation_from_environment gives the decision;
 * allow_automation then opens the context to sessions. When one starts, it is told the
 * application's name and version and gets its view from `main_view`.
 */
#include "shell/automation.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace kavrel::shell {

namespace {

constexpr const char* INSPECTOR_VARIABLES[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

// "127.0.0.1:PORT" and nothing else.
bool on_loopback(std::string_view address) {
    constexpr std::string_view HOST = "127.0.0.1:";
    if (!address.starts_with(HOST) || address.size() == HOST.size()) return false;
    for (char c : address.substr(HOST.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

struct Automation {
    std::function<WebKitWebView*()> main_view;
    std::string name;
    std::string version;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Automation*>(data)->main_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* automation = static_cast<Automation*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, automation->name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that cannot be read stay 0, so "2.4" gives 2, 4 and 0.
    std::sscanf(automation->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), automation);
}

}  // namespace

// The addresses matter only once the switch is exactly "1". An unset address is accepted, but a
// single one off loopback turns the answer into an error.
Result<bool> automation_wanted(const AutomationEnv& env) {
    if (!env.automation || std::string_view(env.automation) != "1") return false;
    for (const char* address : {env.inspector, env.http_inspector})
        if (address && !on_loopback(address))
            return fail(fmt::format("refusing an inspector server on {}: automation listens on 127.0.0.1 only", address));
    return true;
}

Result<bool> automation_from_environment() {
    AutomationEnv env{std::getenv(AUTOMATION_SWITCH), std::getenv(INSPECTOR_VARIABLES[0]),
                      std::getenv(INSPECTOR_VARIABLES[1])};
    auto wanted = TRY(automation_wanted(env));
    // Without automation the variables are removed, so WebKit opens no inspector server from them;
    // call this before WebKit starts. A refused address has already returned through TRY.
    if (!wanted)
        for (const char* name : INSPECTOR_VARIABLES) g_unsetenv(name);
    return wanted;
}

void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> main_view, const std::string& name,
                      const std::string& version) {
    // Lives as long as the context, which lives as long as the process.
    auto* automation = new Automation{std::move(main_view), name, version};
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), automation);
}

}  // namespace kavrel::shell
