#pragma once
// WebKit automation, for the desktop tests only. With KAVREL_WEBDRIVER=1 in its environment (set by
// tests/desktop, never by a normal start) the program lets WebKitWebDriver drive its main web view.
// Without it no automation exists and no inspector server opens.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "lib/result.h"

namespace kavrel::shell {

inline constexpr const char* AUTOMATION_SWITCH = "KAVREL_WEBDRIVER";

// The variables that matter, as read from the environment (null when unset).
struct AutomationEnv {
    const char* automation = nullptr;      // KAVREL_WEBDRIVER
    const char* inspector = nullptr;       // WEBKIT_INSPECTOR_SERVER (WebKitWebDriver sets it)
    const char* http_inspector = nullptr;  // WEBKIT_INSPECTOR_HTTP_SERVER
};

// Whether automation is on ("1"). When it is, an inspector server may only listen on 127.0.0.1.
Result<bool> automation_wanted(const AutomationEnv& env);

// Reads the process environment before the web engine starts. Outside automation the inspector
// variables are removed, so that WebKit opens no inspector server on the user's pages.
Result<bool> automation_from_environment();

// Lets WebDriver sessions drive the program: each session's new browsing context is the main web
// view (which must have been made with "is-controlled-by-automation").
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> main_view, const std::string& name,
                      const std::string& version);

}  // namespace kavrel::shell
