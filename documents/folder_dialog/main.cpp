// quillmere-folder-dialog TITLE [ICON]
// Shows the desktop's folder chooser for the program and writes the chosen folder
// (UTF-8) on its standard output. Exits 0 when a folder was chosen and 1 when the
// user cancelled or no dialog could be shown. One process per dialog, so the
// toolkit starts fresh each time and never runs inside the server.

#include <gtk/gtk.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int chosen_status = 0;
constexpr int not_chosen_status = 1;
constexpr guint orphan_check_ms = 500;

struct Watch {
    GtkDialog* dialog;
    pid_t parent;
    guint source = 0;
};

// The program may end while its dialog is open (its page closed, or "/shutdown");
// a dialog whose answer nobody waits for any more closes itself.
gboolean close_when_orphaned(gpointer data)
{
    auto* watch = static_cast<Watch*>(data);
    if (getppid() == watch->parent) {
        return G_SOURCE_CONTINUE;
    }
    watch->source = 0;
    gtk_dialog_response(watch->dialog, GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
}

// GTK's own translations of its button labels, so the dialog speaks the desktop's language.
const char* toolkit_text(const char* text)
{
    return g_dgettext("gtk30", text);
}

std::string chosen_folder(GtkWidget* dialog)
{
    std::string chosen;
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        if (gchar* text = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr)) {
            chosen = text;
            g_free(text);
        }
        g_free(name);
    }
    return chosen;
}

// The dialog deals in UTF-8 whatever the session's locale: the program's file names
// are UTF-8 bytes (it leaves any other name out), and so is the title. GLib, told that
// names are in another character set (G_FILENAME_ENCODING, G_BROKEN_FILENAMES), would
// hand back another folder's name or none. A session without a UTF-8 character set
// (no LANG, LANG=C, or a locale that is not installed) keeps its language for the
// toolkit's own texts and gets C.UTF-8's characters: in ASCII the toolkit cannot write
// the Hebrew title into the window's ICCCM name (WM_NAME), which window managers and
// tools that predate _NET_WM_NAME read.
void use_utf8()
{
    g_unsetenv("G_FILENAME_ENCODING");
    g_unsetenv("G_BROKEN_FILENAMES");
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    gtk_disable_setlocale();
}

std::string run_dialog(const char* title, const char* icon, pid_t parent)
{
    // The owner is never shown: it only carries the icon and keeps the dialog above
    // the browser that asked for it.
    GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_keep_above(GTK_WINDOW(owner), TRUE);
    gtk_widget_realize(owner);
    gtk_widget_hide(owner);
    if (icon != nullptr && gtk_window_set_icon_from_file(GTK_WINDOW(owner), icon, nullptr)) {
        gtk_window_set_default_icon_from_file(icon, nullptr);
    }

    GtkWidget* dialog = gtk_file_chooser_dialog_new(title, GTK_WINDOW(owner), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                    toolkit_text("_Cancel"), GTK_RESPONSE_CANCEL,
                                                    toolkit_text("_Select"), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);

    Watch watch{GTK_DIALOG(dialog), parent};
    watch.source = g_timeout_add(orphan_check_ms, close_when_orphaned, &watch);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (watch.source != 0) {
        g_source_remove(watch.source);
    }
    const std::string chosen = response == GTK_RESPONSE_ACCEPT ? chosen_folder(dialog) : std::string();

    gtk_widget_destroy(dialog);
    gtk_widget_destroy(owner);
    while (gtk_events_pending()) {
        gtk_main_iteration();
    }
    return chosen;
}

}  // namespace

int main(int argc, char** argv)
{
    const pid_t parent = getppid();
    if (argc < 2 || argc > 3) {
        return not_chosen_status;
    }
    const char* title = argv[1];
    const char* icon = argc == 3 ? argv[2] : nullptr;
    use_utf8();
    int gtk_argc = 1;
    if (!gtk_init_check(&gtk_argc, &argv)) {
        return not_chosen_status;
    }
    const std::string chosen = run_dialog(title, icon, parent);
    if (chosen.empty()) {
        return not_chosen_status;
    }
    if (std::fwrite(chosen.data(), 1, chosen.size(), stdout) != chosen.size() || std::fflush(stdout) != 0) {
        return not_chosen_status;
    }
    return chosen_status;
}
