// The system's chooser in save mode, on a private display: it suggests the
// document's name, asks before replacing a file, and answers the chosen
// path or nothing. GTK is used here only to find and answer the chooser as
// a user would.
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "platform/file_dialog.h"
#include "shell/desktop_session.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

GtkFileChooser* find_chooser() {
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooser* found = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_FILE_CHOOSER(w->data);
    g_list_free(windows);
    return found;
}

template <class F>
bool spin_until(F done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

savrun::platform::FileChoice save_choice() {
    savrun::platform::FileChoice choice;
    choice.save = true;
    choice.file_name = "Informe-final.md";
    choice.filters = {{"Markdown", {"md"}}};
    return choice;
}

}  // namespace

TEST(SaveChooserOnDisplay, SuggestsTheNameAsksBeforeReplacingAndAnswersThePathOrNothing) {
    ASSERT_TRUE(savrun::shell::test_support::ensure_display()) << "no display and no Xvfb";
    ::setenv("GTK_USE_PORTAL", "0", 1);
    savrun::testing::TempDir dir;

    std::optional<std::vector<std::string>> answer;
    savrun::platform::choose_paths(nullptr, save_choice(), [&](std::vector<std::string> paths) { answer = paths; });
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] { return (chooser = find_chooser()) != nullptr; }, std::chrono::seconds(20)));
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    gchar* suggested = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(suggested, "Informe-final.md");
    g_free(suggested);
    const fs::path target = dir.path() / "elegido.md";
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, dir.path().c_str()));
    gtk_file_chooser_set_current_name(chooser, "elegido.md");
    // The chooser settles on the folder before it takes the name.
    spin_until([&] {
        gchar* folder = gtk_file_chooser_get_current_folder(chooser);
        const bool there = folder && dir.path() == folder;
        g_free(folder);
        return there;
    }, std::chrono::seconds(10));
    GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_NE(save, nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(save)), "_Guardar");
    gtk_button_clicked(GTK_BUTTON(save));
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(*answer, std::vector<std::string>{target.string()});

    answer.reset();
    savrun::platform::choose_paths(nullptr, save_choice(), [&](std::vector<std::string> paths) { answer = paths; });
    ASSERT_TRUE(spin_until([&] { return (chooser = find_chooser()) != nullptr; }, std::chrono::seconds(20)));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(answer->empty());
}
