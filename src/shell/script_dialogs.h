#pragma once
// The page's alert() and confirm() as message boxes of the desktop, over the window, instead of the
// web engine's own boxes drawn inside the page.
#include <webkit2/webkit2.h>

#include <string>

namespace kavrel::shell {

// `title` is every box's title (the product name). Prompts and leave-page questions keep the
// engine's own boxes.
void use_desktop_script_dialogs(WebKitWebView* view, std::string title);

}  // namespace kavrel::shell
