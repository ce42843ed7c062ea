#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/keyring.h"
#include "support/secret_service.h"
#include "support/error_text.h"

namespace savrun::platform {
namespace {

class SecretServiceKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        SAVRUN_REQUIRE_SECRET_SERVICE();
        account_ = savrun::testing::random_account_id();
    }
    void TearDown() override {
        if (!account_.empty()) savrun::testing::remove_account_items(account_);
    }

    KeyringItem item(const std::string& name) {
        return KeyringItem{"savrun-prueba", "v2/" + account_ + "/ns/" + name,
                           {{"account", account_}, {"namespace", "ns"}, {"name", name}}};
    }

    std::unique_ptr<Keyring> store_ = make_secret_service_keyring();
    std::string account_;
};

TEST_F(SecretServiceKeyringTest, StoresReadsReplacesAndRemovesText) {
    auto a = item("A");
    auto missing = store_->read(a);
    ASSERT_TRUE(missing) << missing.error().description;
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(store_->write(a, "etiqueta", "primero ñ 🙂"));
    ASSERT_TRUE(store_->write(a, "etiqueta", "segundo"));
    auto read = store_->read(a);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value_or("<none>"), "segundo");

    auto found = store_->search({{"account", account_}});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u) << "a second store replaces the item";
    EXPECT_EQ(found->front().at("username"), a.user_name);
    EXPECT_EQ(found->front().at("name"), "A");

    auto removed = store_->remove(a);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    auto again = store_->remove(a);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "removing a missing item is not an error";
    EXPECT_FALSE(store_->read(a)->has_value());
}

// Stores an item the way another program does: its own schema, plain
// "service" and "username" attributes, none of this program's.
void store_foreign_item(const std::string& service, const std::string& user_name) {
    static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "otro programa", "token",
                                                       nullptr, &error, "service", service.c_str(), "username",
                                                       user_name.c_str(), nullptr);
    ASSERT_TRUE(stored) << (error ? error->message : "");
}

TEST_F(SecretServiceKeyringTest, RemovesAnotherProgramsItemsByAttributesOnly) {
    // Random names: a keyring reached outside the private test session is
    // the developer's own.
    const std::string service = "gemini-prueba-" + account_;
    ASSERT_NO_FATAL_FAILURE(store_foreign_item(service, "antigravity"));
    ASSERT_NO_FATAL_FAILURE(store_foreign_item(service, "otra"));
    auto own = item("propio");
    ASSERT_TRUE(store_->write(own, "etiqueta", "valor"));

    const KeyringAttributes match{{"service", service}, {"username", "antigravity"}};
    ASSERT_EQ(store_->search(match).value().size(), 0u) << "this program's searches never see foreign items";
    auto removed = store_->remove_matching(match);
    ASSERT_TRUE(removed) << removed.error().description;
    EXPECT_TRUE(*removed);
    auto again = store_->remove_matching(match);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "nothing left is not an error";

    auto rest = store_->remove_matching({{"service", service}});
    ASSERT_TRUE(rest);
    EXPECT_TRUE(*rest) << "the other foreign item was left by the first removal";
    EXPECT_EQ(store_->read(own).value().value_or("<none>"), "valor");

    auto everything = store_->remove_matching({});
    ASSERT_FALSE(everything) << "an empty match never removes every item";
    EXPECT_EQ(everything.error().kind, KeyringFailure::Failed);
}

TEST_F(SecretServiceKeyringTest, StoresTheEmptyText) {
    auto e = item("EMPTY");
    ASSERT_TRUE(store_->write(e, "etiqueta", ""));
    auto read = store_->read(e);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, "");
}

TEST_F(SecretServiceKeyringTest, SearchFindsItemsByExtraAttributes) {
    ASSERT_TRUE(store_->write(item("X__P0"), "l", "0"));
    ASSERT_TRUE(store_->write(item("X__P1"), "l", "1"));
    ASSERT_TRUE(store_->write(item("Y"), "l", "y"));
    auto parts = store_->search({{"account", account_}, {"name", "X__P1"}});
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ(parts->front().count("xdg:schema"), 0u) << "the store's own attribute stays inside";
    auto all = store_->search({{"account", account_}, {"namespace", "ns"}});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
}

TEST_F(SecretServiceKeyringTest, RefusesASecretBeyondTheEntryLimit) {
    // 1,280 UTF-16 units fill the 2,560 bytes exactly; one more does not fit.
    ASSERT_TRUE(store_->write(item("FULL"), "l", std::string(1280, 'a')));
    auto over = store_->write(item("OVER"), "l", std::string(1281, 'a'));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, KeyringFailure::Failed);
    EXPECT_FALSE(store_->read(item("OVER"))->has_value());
}

// Without a session bus every operation fails as unreachable. Run in a
// fresh process: the bus connection, once made, is shared by the process.
TEST(SecretServiceKeyringUnreachable, NoBusMeansUnreachable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> kept = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/savrun-bus", 1);
    EXPECT_EXIT(
        {
            auto store = make_secret_service_keyring(2000);
            auto read = store->read(KeyringItem{"savrun-prueba", "u", {}});
            auto write = store->write(KeyringItem{"savrun-prueba", "u", {}}, "l", "v");
            auto search = store->search({{"service", "savrun-prueba"}});
            const bool all_unreachable = !read && read.error().kind == KeyringFailure::Unreachable && !write &&
                                         write.error().kind == KeyringFailure::Unreachable && !search &&
                                         search.error().kind == KeyringFailure::Unreachable;
            std::exit(all_unreachable ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    if (kept) {
        setenv("DBUS_SESSION_BUS_ADDRESS", kept->c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

// The default collection of the test's keyring, locked while the object
// lives and unlocked again with the password tests/run-native.sh gave it,
// through gnome-keyring's own unlocking call (the standard one asks a
// person).
class LockedCollection {
public:
    LockedCollection() {
        GError* err = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!bus_) {
            fail(err);
            return;
        }
        GVariant* alias = call("org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"));
        if (!alias) return;
        g_variant_get(alias, "(o)", &path_);
        g_variant_unref(alias);
        GVariantBuilder objects;
        g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
        g_variant_builder_add(&objects, "o", path_);
        GVariant* locked = call("org.freedesktop.Secret.Service", "Lock", g_variant_new("(ao)", &objects));
        if (!locked) return;
        g_variant_unref(locked);
        ok_ = true;
    }
    ~LockedCollection() {
        if (path_) {
            GVariant* opened = call("org.freedesktop.Secret.Service", "OpenSession",
                                    g_variant_new("(sv)", "plain", g_variant_new_string("")));
            if (opened) {
                GVariant* output = nullptr;
                gchar* session = nullptr;
                g_variant_get(opened, "(vo)", &output, &session);
                const std::string password = "savrun-pruebas";
                GVariant* secret = g_variant_new(
                    "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
                GVariant* unlocked = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                          "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", path_, secret));
                if (unlocked) g_variant_unref(unlocked);
                g_variant_unref(output);
                g_free(session);
                g_variant_unref(opened);
            }
            g_free(path_);
        }
        if (bus_) g_object_unref(bus_);
    }
    LockedCollection(const LockedCollection&) = delete;
    LockedCollection& operator=(const LockedCollection&) = delete;

    bool ok() const { return ok_; }
    const std::string& failure() const { return failure_; }

private:
    GVariant* call(const char* interface, const char* method, GVariant* args) {
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                      interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                      nullptr, &err);
        if (!reply) fail(err);
        return reply;
    }
    void fail(GError* err) {
        failure_ = err ? err->message : "?";
        g_clear_error(&err);
    }

    GDBusConnection* bus_ = nullptr;
    gchar* path_ = nullptr;
    bool ok_ = false;
    std::string failure_;
};

// A store that cannot be opened for reading answers its error, as a stuck
// one does; "no value" only ever means the item is not there.
TEST_F(SecretServiceKeyringTest, ALockedStoreReadsAsItsErrorNotAsNoValue) {
    ASSERT_TRUE(store_->write(item("BLOQUEADO"), "l", "v"));
    {
        LockedCollection locked;
        ASSERT_TRUE(locked.ok()) << locked.failure();
        auto read = store_->read(item("BLOQUEADO"));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().description, "El almacén de credenciales está bloqueado");
        auto absent = store_->read(item("NO-ESTA"));
        ASSERT_TRUE(absent) << absent.error().description;
        EXPECT_FALSE(*absent);
    }
    auto again = store_->read(item("BLOQUEADO"));
    ASSERT_TRUE(again) << again.error().description;
    EXPECT_EQ(*again, "v");
}

// A service that stops answering costs the caller the time-out, not a hang.
TEST_F(SecretServiceKeyringTest, AStalledServiceFailsWithinTheTimeout) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    ASSERT_TRUE(bus) << err->message;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        &err);
    g_object_unref(bus);
    ASSERT_TRUE(reply) << err->message;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);

    auto quick = make_secret_service_keyring(1000);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    auto read = quick->read(item("STALLED"));
    const auto spent = std::chrono::steady_clock::now() - start;
    ::kill(static_cast<pid_t>(pid), SIGCONT);

    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, KeyringFailure::Unreachable) << read.error().description;
    EXPECT_LT(spent, std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace savrun::platform
