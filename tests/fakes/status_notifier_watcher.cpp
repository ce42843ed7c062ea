// A tray host's StatusNotifierWatcher on the session bus, and a user of the
// icons registered with it.
//
// Standard output: "ready" once the name is owned, "registered <bus name>
// <object path>" for each item, and one line per order answered. Orders on
// standard input, one a line:
//   click <label>   chooses the item's menu entry with that label
//                   ("clicked <id>", or "missing <label>")
//   activate        the item's secondary activation (the middle click)
//                   ("activated", or "failed <reason>")
#include <gio/gio.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

struct Item {
    std::string bus_name;
    std::string path;
};

GDBusConnection* g_bus = nullptr;
std::vector<Item> g_items;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void on_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
        g_items.push_back(item);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        std::string full = item.bus_name + item.path;
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", full.c_str()), nullptr);
        say("registered " + item.bus_name + " " + item.path);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& item : g_items) g_variant_builder_add(&items, "s", (item.bus_name + item.path).c_str());
    return g_variant_builder_end(&items);
}

const GDBusInterfaceVTable kVtable = {on_method, on_property, nullptr, {}};

GVariant* call(const Item& item, const char* path, const char* interface, const char* method, GVariant* params,
               std::string& failure) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(g_bus, item.bus_name.c_str(), path, interface, method, params,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        failure = error ? error->message : "sin respuesta";
        g_clear_error(&error);
    }
    return reply;
}

// The id of the entry with this label in a dbusmenu layout (ia{sv}av).
std::optional<gint32> find_label(GVariant* layout, const std::string& label) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
    std::optional<gint32> found;
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
    for (gsize i = 0; !found && i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        found = find_label(child, label);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return found;
}

void click(const std::string& label) {
    if (g_items.empty()) return say("missing " + label);
    const Item& item = g_items.back();
    std::string failure;
    GVariant* menu = call(item, item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), failure);
    if (!menu) return say("failed " + failure);
    GVariant* boxed = nullptr;
    g_variant_get(menu, "(v)", &boxed);
    std::string menu_path = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    g_variant_unref(menu);

    const gchar* no_properties[] = {nullptr};
    GVariant* layout = call(item, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii^as)", 0, -1, no_properties), failure);
    if (!layout) return say("failed " + failure);
    GVariant* root = g_variant_get_child_value(layout, 1);
    auto id = find_label(root, label);
    g_variant_unref(root);
    g_variant_unref(layout);
    if (!id) return say("missing " + label);
    GVariant* done = call(item, menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u), failure);
    if (!done) return say("failed " + failure);
    g_variant_unref(done);
    say("clicked " + std::to_string(*id));
}

void activate() {
    if (g_items.empty()) return say("failed no item");
    std::string failure;
    GVariant* done = call(g_items.back(), g_items.back().path.c_str(), "org.kde.StatusNotifierItem",
                          "SecondaryActivate", g_variant_new("(ii)", 0, 0), failure);
    if (!done) return say("failed " + failure);
    g_variant_unref(done);
    say("activated");
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer loop) {
    gchar* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return FALSE;
    }
    std::string order(line, length);
    g_free(line);
    while (!order.empty() && (order.back() == '\n' || order.back() == '\r')) order.pop_back();
    if (order.starts_with("click ")) click(order.substr(6));
    else if (order == "activate") activate();
    return TRUE;
}

}  // namespace

int main() {
    GError* error = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!g_bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_dbus_connection_register_object(g_bus, "/StatusNotifierWatcher", node->interfaces[0], &kVtable, nullptr,
                                      nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    guint32 result = 0;
    if (owned) g_variant_get(owned, "(u)", &result);
    if (result != 1) {
        std::fprintf(stderr, "name not owned\n");
        return 1;
    }
    g_variant_unref(owned);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, loop);
    say("ready");
    g_main_loop_run(loop);
    return 0;
}
