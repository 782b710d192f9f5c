/*
 * Shows a modal message box without blocking and reports the user's choice through a callback. The
 * callback is kept in a Pending object attached to the dialog, which frees it together with the
 * dialog.
 */
#include "shell/message_box.h"

#include <memory>

namespace kavrel::shell {

namespace {
GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    case MessageKind::Info: break;
    }
    return GTK_MESSAGE_INFO;
}

// The answer of one box: given once, on a response or, failing that, when the box goes away with its
// parent, so a caller waiting for it is never left hanging.
struct Pending {
    std::function<void(bool)> done;
    bool answered = false;

    void answer(bool ok) {
        if (answered) return;
        // Set before the callback runs, so a second answer arriving during it is ignored.
        answered = true;
        done(ok);
    }
};

constexpr const char* PENDING_KEY = "kavrel-pending-answer";

void on_response(GtkDialog* dialog, gint response, gpointer) {
    auto* pending = static_cast<Pending*>(g_object_get_data(G_OBJECT(dialog), PENDING_KEY));
    // Only the OK button counts as true; closing the box by other means gives false. The answer
    // must precede the destroy, which leads to drop_pending and its false.
    if (pending) pending->answer(response == GTK_RESPONSE_OK);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// After a normal response this answer does nothing; it matters when the parent takes the box down.
void drop_pending(gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    pending->answer(false);
}
}  // namespace

void show_message_box(GtkWindow* parent, const MessageBox& box, std::function<void(bool ok)> done) {
    auto flags = GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    // The message goes through `%s` because the argument is a printf format, and a percent sign in
    // the text would be misread.
    GtkWidget* dialog = gtk_message_dialog_new(parent, flags, message_type(box.kind), GTK_BUTTONS_NONE, "%s",
                                               box.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    if (box.cancel) gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), box.ok_label ? box.ok_label->c_str() : "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_object_set_data_full(G_OBJECT(dialog), PENDING_KEY, new Pending{std::move(done)}, drop_pending);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
    gtk_widget_show(dialog);
}

}  // namespace kavrel::shell
