// The file chooser as a GTK native dialog: the desktop portal's chooser
// where there is one, GTK's own elsewhere.
#include <gtk/gtk.h>

#include <memory>

#include "platform/file_dialog.h"
#include "platform/window.h"

namespace savrun::platform {

namespace {

using Done = std::function<void(std::vector<std::string>)>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item; item = item->next) {
            paths.emplace_back(static_cast<const char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(files);
    }
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    (*done)(std::move(paths));
}

}  // namespace

void choose_paths(Window* parent, FileChoice choice, std::function<void(std::vector<std::string>)> done) {
    GtkWindow* owner = parent ? GTK_WINDOW(parent->native_handle()) : nullptr;
    const auto action = choice.save      ? GTK_FILE_CHOOSER_ACTION_SAVE
                        : choice.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(choice.title.c_str(), owner, action,
                                                               choice.save ? "_Guardar" : "_Abrir", "_Cancelar");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, choice.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!choice.start_folder.empty()) gtk_file_chooser_set_current_folder(chooser, choice.start_folder.c_str());
    if (choice.save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!choice.file_name.empty()) gtk_file_chooser_set_current_name(chooser, choice.file_name.c_str());
    }
    for (const auto& filter : choice.filters) {
        GtkFileFilter* kept = gtk_file_filter_new();
        gtk_file_filter_set_name(kept, filter.name.c_str());
        for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(kept, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, kept);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace savrun::platform
