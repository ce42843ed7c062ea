// The tray icon through libayatana-appindicator: a StatusNotifierItem whose
// menu is a GTK menu exported over D-Bus. The indicator gives no left click
// of its own (the host opens the menu); its secondary activation, the middle
// click, chooses the activation item.
#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/session_bus.h"
#include "platform/linux/shared_library.h"
#include "platform/small_file.h"
#include "platform/tray.h"

namespace savrun::platform {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr int kBusCallMs = 1000;

struct ItemChoice {
    std::string id;
    std::shared_ptr<std::function<void(std::string_view)>> on_item;
};

// The library's functions called here, each a pointer of this namespace named
// as the function: a start without a tray host never loads the library and
// the menu libraries it brings.
#define SAVRUN_INDICATOR_CALLS(X) \
    X(app_indicator_new) \
    X(app_indicator_new_with_path) \
    X(app_indicator_set_menu) \
    X(app_indicator_set_secondary_activate_target) \
    X(app_indicator_set_status) \
    X(app_indicator_set_title)

// Set once, by the first load; read only after it (see `indicator_missing`).
SAVRUN_INDICATOR_CALLS(SAVRUN_LIBRARY_POINTER)

constexpr const char* kIndicatorLibrary = "libayatana-appindicator3.so.1";

std::optional<std::string> load_indicator() {
    linux_library::Loading library(kIndicatorLibrary);
    if (!library.handle) return library.missing;
    SAVRUN_INDICATOR_CALLS(SAVRUN_LIBRARY_LOOKUP)
    return library.missing;
}

// Why the library could not be loaded, or nothing once it is: the first
// icon loads it.
const std::optional<std::string>& indicator_missing() {
    static const std::optional<std::string> missing = load_indicator();
    return missing;
}

// The icon lives as long as the process; the tray host drops it when the
// process's bus connection closes.
AppIndicator* g_indicator = nullptr;

// The pixels as PNG bytes; empty when they cannot be turned into a picture.
std::string png_of(std::span<const std::uint8_t> rgba, int size) {
    if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return {};
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                                 nullptr, nullptr);
    if (!pixbuf) return {};
    gchar* buffer = nullptr;
    gsize length = 0;
    std::string png;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr))
        png.assign(buffer, length);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

void on_item_activated(GtkMenuItem*, gpointer data) {
    const auto* choice = static_cast<const ItemChoice*>(data);
    (*choice->on_item)(choice->id);
}

void free_choice(gpointer data, GClosure*) { delete static_cast<ItemChoice*>(data); }

}  // namespace

bool tray_host_available() {
    // Without a known bus GLib might start one, which no tray host watches.
    if (!linux_bus::session_bus_known()) return false;
    GDBusConnection* bus = linux_bus::session_bus();
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusCallMs, nullptr,
        nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

Result<void> create_tray_icon(const TraySpec& spec, std::function<void(std::string_view id)> on_item) {
    if (g_indicator) return std::unexpected(base::AppError::plain("el ícono ya existe"));
    if (const auto& missing = indicator_missing())
        return std::unexpected(base::AppError::plain("no se pudo cargar la bandeja: " + *missing));

    // The host reads the picture by name from a folder of icons.
    std::string icon_name = "application-x-executable";
    std::string icon_folder;
    if (auto png = png_of(spec.rgba, spec.size); !png.empty() && !spec.picture_file.empty()) {
        if (!replace_file_contents(spec.picture_file, png)) {
            icon_name = spec.picture_file.stem().string();
            icon_folder = spec.picture_file.parent_path().string();
        }
    }

    GtkWidget* menu = gtk_menu_new();
    auto shared_on_item = std::make_shared<std::function<void(std::string_view)>>(std::move(on_item));
    GtkWidget* activation = nullptr;
    for (const auto& item : spec.menu) {
        GtkWidget* widget = item.id.empty() ? gtk_separator_menu_item_new()
                                            : gtk_menu_item_new_with_label(item.label.c_str());
        if (!item.id.empty()) {
            g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activated),
                                  new ItemChoice{item.id, shared_on_item}, free_choice, GConnectFlags{});
            if (item.id == spec.activation_item) activation = widget;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);

    AppIndicator* indicator =
        icon_folder.empty()
            ? app_indicator_new(spec.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
            : app_indicator_new_with_path(spec.id.c_str(), icon_name.c_str(),
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder.c_str());
    if (!indicator) {
        g_object_ref_sink(menu);
        g_object_unref(menu);
        return std::unexpected(base::AppError::plain("no se pudo crear el indicador"));
    }
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    if (activation) app_indicator_set_secondary_activate_target(indicator, activation);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    g_indicator = indicator;
    return {};
}

}  // namespace savrun::platform
