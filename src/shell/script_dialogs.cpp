/*
 * Catches the web view's script-dialog signal and shows alerts and confirms in a desktop box. The
 * handler returns at once, keeping a reference to the dialog; the box's callback later records the
 * answer, closes the dialog and drops that reference.
 */
#include "shell/script_dialogs.h"

#include <gtk/gtk.h>

#include "shell/message_box.h"

namespace kavrel::shell {

namespace {
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    // FALSE leaves the other dialog types to the engine's default handler.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    MessageBox box;
    box.title = *static_cast<const std::string*>(data);
    box.message = webkit_script_dialog_get_message(dialog);
    box.cancel = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The page waits until the box is closed; the main loop goes on meanwhile.
    webkit_script_dialog_ref(dialog);
    show_message_box(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, box, [dialog, type](bool ok) {
        // Only a confirm carries an answer, and it must be set before the close lets the script go
        // on.
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, ok);
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
    });
    return TRUE;
}

void free_title(gpointer data, GClosure*) { delete static_cast<std::string*>(data); }
}  // namespace

void use_desktop_script_dialogs(WebKitWebView* view, std::string title) {
    g_signal_connect_data(view, "script-dialog", G_CALLBACK(on_script_dialog), new std::string(std::move(title)),
                          free_title, GConnectFlags(0));
}

}  // namespace kavrel::shell
