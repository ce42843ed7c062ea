// The main loop's exit requests and the question box, on a private display.
// GTK is used here only to find and press what a user would.
#include <gtk/gtk.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/window.h"
#include "support/scoped_env.h"
#include "support/xvfb.h"

using namespace savrun::platform;

namespace {

GtkWidget* find_question(const std::string& title) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w; w = w->next) {
        auto* window = GTK_WINDOW(w->data);
        if (GTK_IS_MESSAGE_DIALOG(window) && gtk_window_get_title(window) && title == gtk_window_get_title(window) &&
            gtk_widget_get_visible(GTK_WIDGET(window)))
            found = GTK_WIDGET(window);
    }
    g_list_free(windows);
    return found;
}

std::vector<GtkButton*> buttons_of(GtkWidget* dialog) {
    std::vector<GtkButton*> buttons;
    GtkWidget* any = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    if (!any) return buttons;
    GtkWidget* area = gtk_widget_get_parent(any);
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* c = children; c; c = c->next) {
        if (GTK_IS_BUTTON(c->data)) buttons.push_back(GTK_BUTTON(c->data));
    }
    g_list_free(children);
    return buttons;
}

struct Seen {
    std::string message;
    int message_type = -1;
    bool modal = true;
    bool has_parent = true;
    std::vector<std::string> labels;
};

Seen look_at(GtkWidget* dialog) {
    Seen seen;
    gchar* text = nullptr;
    GtkMessageType type;
    g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
    seen.message = text ? text : "";
    g_free(text);
    seen.message_type = type;
    seen.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
    seen.has_parent = gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr;
    for (auto* button : buttons_of(dialog)) seen.labels.emplace_back(gtk_button_get_label(button));
    return seen;
}

void press(GtkWidget* dialog, const std::string& label) {
    GtkButton* chosen = nullptr;
    for (auto* button : buttons_of(dialog)) {
        if (label == gtk_button_get_label(button)) chosen = button;
    }
    ASSERT_NE(chosen, nullptr) << label;
    gtk_button_clicked(chosen);  // the box goes away with it
}

const Question kQuestion{"¿Salir de Savrun?", "Hay una ejecución en curso; salir la detiene.", "Salir y detener",
                         "Cancelar"};

}  // namespace

// One loop per process: the whole life of the loop in one test.
TEST(MainLoop, QuestionsAnswerWithTheChosenLabelAndExitRequestsPassTheHandler) {
    savrun::testing::Xvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty());
    savrun::testing::ScopedEnv env;
    env.set("DISPLAY", xvfb.display());
    ASSERT_TRUE(open_desktop());
    // The display goes with its server at the end of the test: left open,
    // the next main-context iteration in this process (any later test's)
    // meets a lost X connection, on which GDK ends the process.
    struct CloseDisplay {
        ~CloseDisplay() {
            if (GdkDisplay* display = gdk_display_get_default()) gdk_display_close(display);
        }
    } close_display;
    EXPECT_TRUE(on_main_thread());

    std::vector<int> exit_requests;
    set_exit_request_handler([&](int code) {
        exit_requests.push_back(code);
        return true;  // hold back everything; a restart goes through anyway
    });

    Seen seen;
    std::vector<std::optional<std::string>> answers;
    // Each step asks, then presses once the box is there.
    std::function<void(int)> step = [&](int n) {
        if (n == 3) {
            EXPECT_TRUE(request_exit(7));
            EXPECT_TRUE(post_to_main_thread([] { request_exit(kRestartExitCode); }));
            return;
        }
        ASSERT_TRUE(ask_question(kQuestion, [&, n](std::optional<std::string> label) {
            EXPECT_TRUE(on_main_thread());
            answers.push_back(std::move(label));
            step(n + 1);
        }));
        post_to_main_thread([&, n] {
            GtkWidget* dialog = find_question("¿Salir de Savrun?");
            ASSERT_NE(dialog, nullptr);
            if (n == 0) {
                seen = look_at(dialog);
                press(dialog, "Salir y detener");
            } else if (n == 1) {
                press(dialog, "Cancelar");
            } else {
                gtk_window_close(GTK_WINDOW(dialog));  // its close box
            }
        });
    };
    step(0);
    // Should a step fail, the loop still ends.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        request_exit(kRestartExitCode);
    }).detach();
    EXPECT_EQ(run_main_loop(), kRestartExitCode);

    EXPECT_EQ(seen.message, kQuestion.text);
    EXPECT_EQ(seen.message_type, GTK_MESSAGE_WARNING);
    EXPECT_FALSE(seen.modal);
    EXPECT_FALSE(seen.has_parent);
    EXPECT_EQ(seen.labels, (std::vector<std::string>{"Cancelar", "Salir y detener"}));
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"Salir y detener", "Cancelar", std::nullopt}));
    EXPECT_EQ(exit_requests, (std::vector<int>{7, kRestartExitCode}));
    EXPECT_EQ(find_question("¿Salir de Savrun?"), nullptr);

    // Once the loop has ended nothing more can be handed to it.
    EXPECT_FALSE(post_to_main_thread([] {}));
    EXPECT_FALSE(request_exit(0));
    EXPECT_FALSE(ask_question(kQuestion, [](std::optional<std::string>) {}));
}
