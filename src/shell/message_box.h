#pragma once
// A message box of the desktop over the main window.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace kavrel::shell {

enum class MessageKind { Info, Warning, Error };

struct MessageBox {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    bool cancel = false;                  // OK and Cancel instead of OK alone
    std::optional<std::string> ok_label;  // the desktop's own "OK" when none
};

// Shows the box transient for `parent` (may be null) without a nested main loop and returns at once;
// `done(true)` follows OK, `done(false)` Cancel or closing the box. Main thread only.
void show_message_box(GtkWindow* parent, const MessageBox& box, std::function<void(bool ok)> done);

}  // namespace kavrel::shell
