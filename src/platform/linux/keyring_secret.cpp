// The credential store over the freedesktop Secret Service (libsecret).
//
// Items carry the attribute "xdg:schema" = kSchemaName besides their own, so
// that lookups never see another program's items that happen to use the
// same attribute names. Each operation opens its own service proxy and
// session (on the shared session bus connection), or keeps one for all the
// calls of a connected keyring, and runs on the caller's thread with a
// private main context; every D-Bus exchange is bounded, so no caller ever
// hangs on an unanswered prompt or a stuck daemon.
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/error.h"
#include "platform/keyring.h"
#include "platform/linux/session_bus.h"

namespace savrun::platform {

namespace {

constexpr const char* kSchemaAttribute = "xdg:schema";
constexpr const char* kSchemaName = "app.savrun.Credential";
constexpr const char* kLockedText = "El almacén de credenciales está bloqueado";
// How long a cancelled call may take to report its cancellation before the
// operation gives it up.
constexpr gint64 kCancelGraceUs = 1'000'000;

KeyringError unreachable(std::string description) {
    return KeyringError{KeyringFailure::Unreachable, std::move(description)};
}

KeyringError failed(std::string description) { return KeyringError{KeyringFailure::Failed, std::move(description)}; }

std::string error_text(const GError* err) {
    if (!err || !err->message) return "Error desconocido del almacén de credenciales";
    return err->message;
}

// The outcome of one asynchronous call. Heap-allocated because a call that
// is given up after its time-out may still complete later.
struct Pending {
    bool done = false;
    GObject* source = nullptr;
    GAsyncResult* result = nullptr;

    ~Pending() {
        if (result) g_object_unref(result);
        if (source) g_object_unref(source);
    }
};

void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (source) pending->source = G_OBJECT(g_object_ref(source));
    pending->result = G_ASYNC_RESULT(g_object_ref(result));
    pending->done = true;
}

gboolean wake_up(gpointer) { return G_SOURCE_REMOVE; }

// A private main context, pushed as this thread's default while one
// operation runs, on which its calls complete.
class CallContext {
public:
    explicit CallContext(int timeout_ms) : context_(g_main_context_new()), timeout_ms_(timeout_ms) {
        g_main_context_push_thread_default(context_);
    }

    ~CallContext() {
        g_main_context_pop_thread_default(context_);
        if (abandoned_) return;  // a late callback may still need the context
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }

    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;

    // Starts a call with `start(cancellable, callback, data)` and waits for
    // its result at most the time-out. None when it timed out.
    template <class Start>
    std::unique_ptr<Pending> call(Start&& start) {
        if (abandoned_) return nullptr;
        auto* pending = new Pending();
        GCancellable* cancellable = g_cancellable_new();
        start(cancellable, on_call_done, pending);

        bool timed_out = false;
        gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms_) * 1000;
        while (!pending->done) {
            const gint64 now = g_get_monotonic_time();
            if (now >= deadline) {
                if (timed_out) {
                    // The call ignores its cancellation: leave it the context
                    // and its outcome, and go on without them.
                    abandoned_ = true;
                    return nullptr;
                }
                timed_out = true;
                g_cancellable_cancel(cancellable);
                deadline = now + kCancelGraceUs;
                continue;
            }
            GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<gint64>(1, (deadline - now) / 1000)));
            g_source_set_callback(timer, wake_up, nullptr, nullptr);
            g_source_attach(timer, context_);
            g_main_context_iteration(context_, TRUE);
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        g_object_unref(cancellable);
        std::unique_ptr<Pending> outcome(pending);
        if (timed_out) return nullptr;
        return outcome;
    }

    std::string timeout_text() const {
        return "El almacén de credenciales no respondió en " + std::to_string(timeout_ms_ / 1000) + " s";
    }

private:
    GMainContext* context_;
    int timeout_ms_;
    bool abandoned_ = false;
};

// The attributes of a lookup, store or removal, borrowed from `owned`.
class AttributeTable {
public:
    // `own_schema` false: the attributes alone, to reach another
    // program's items.
    explicit AttributeTable(const KeyringAttributes& attributes, bool own_schema = true) {
        table_ = g_hash_table_new(g_str_hash, g_str_equal);
        for (const auto& [name, value] : attributes)
            g_hash_table_insert(table_, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
        if (own_schema)
            g_hash_table_insert(table_, const_cast<char*>(kSchemaAttribute), const_cast<char*>(kSchemaName));
    }
    ~AttributeTable() { g_hash_table_unref(table_); }
    AttributeTable(const AttributeTable&) = delete;
    AttributeTable& operator=(const AttributeTable&) = delete;
    GHashTable* get() const { return table_; }

private:
    GHashTable* table_;
};

KeyringAttributes item_key(const KeyringItem& item) {
    return {{std::string(kKeyringServiceAttribute), item.service},
            {std::string(kKeyringUserNameAttribute), item.user_name}};
}

KeyringAttributes item_attributes(const KeyringItem& item) {
    KeyringAttributes all = item.extra;
    all[std::string(kKeyringServiceAttribute)] = item.service;
    all[std::string(kKeyringUserNameAttribute)] = item.user_name;
    return all;
}

// One open connection to the Secret Service with a session for secrets.
class Session {
public:
    explicit Session(int timeout_ms) : calls_(timeout_ms) {}

    ~Session() {
        if (service_) g_object_unref(service_);
    }

    KeyringResult<void> open() {
        // The service is reached over the shared connection: one that never
        // ends the process when the bus goes away. Without a bus, libsecret
        // is not asked to look for one again: each look forks the process to
        // try to start a bus.
        std::string no_bus;
        GDBusConnection* bus = linux_bus::session_bus(&no_bus);
        if (!bus) {
            if (no_bus.empty()) no_bus = error_text(nullptr);
            return std::unexpected(unreachable("No se pudo abrir el servicio de secretos: " + no_bus));
        }
        g_object_unref(bus);
        auto opened = calls_.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, cb, data);
        });
        if (!opened) return std::unexpected(unreachable(calls_.timeout_text()));
        GError* err = nullptr;
        service_ = secret_service_open_finish(opened->result, &err);
        if (!service_) {
            auto text = error_text(err);
            g_clear_error(&err);
            return std::unexpected(unreachable("No se pudo abrir el servicio de secretos: " + text));
        }
        return {};
    }

    KeyringResult<std::optional<std::string>> lookup(const KeyringAttributes& attributes) {
        AttributeTable table(attributes);
        auto done = calls_.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_service_lookup(service_, nullptr, table.get(), c, cb, data);
        });
        if (!done) return std::unexpected(failed(calls_.timeout_text()));
        GError* err = nullptr;
        SecretValue* value = secret_service_lookup_finish(service_, done->result, &err);
        if (err) {
            auto text = error_text(err);
            g_clear_error(&err);
            if (value) secret_value_unref(value);
            return std::unexpected(failed(text));
        }
        if (!value) {
            // The service answers no value, without an error, for an item it
            // could not unlock: a locked store is a failure, not an absence.
            if (match_locked(attributes)) return std::unexpected(failed(kLockedText));
            return std::optional<std::string>{};
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<std::string> text(std::in_place, bytes ? bytes : "", bytes ? length : 0);
        secret_value_unref(value);
        return text;
    }

    // Whether a matching item is there but locked; a search that fails counts
    // as locked, since nothing says the item is absent.
    bool match_locked(const KeyringAttributes& attributes) {
        AttributeTable table(attributes);
        auto done = calls_.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_service_search(service_, nullptr, table.get(), SECRET_SEARCH_ALL, c, cb, data);
        });
        if (!done) return true;
        GError* err = nullptr;
        GList* items = secret_service_search_finish(service_, done->result, &err);
        if (err) {
            g_clear_error(&err);
            g_list_free_full(items, g_object_unref);
            return true;
        }
        bool locked = false;
        for (GList* l = items; l; l = l->next) locked = locked || secret_item_get_locked(SECRET_ITEM(l->data));
        g_list_free_full(items, g_object_unref);
        return locked;
    }

    KeyringResult<void> store(const KeyringAttributes& attributes, std::string_view label, std::string_view secret) {
        AttributeTable table(attributes);
        std::string label_text(label);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        auto done = calls_.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_service_store(service_, nullptr, table.get(), nullptr, label_text.c_str(), value, c, cb, data);
        });
        secret_value_unref(value);
        if (!done) return std::unexpected(failed(calls_.timeout_text()));
        GError* err = nullptr;
        if (!secret_service_store_finish(service_, done->result, &err)) {
            auto text = error_text(err);
            g_clear_error(&err);
            return std::unexpected(failed(text));
        }
        return {};
    }

    KeyringResult<bool> clear(const KeyringAttributes& attributes, bool own_schema = true) {
        AttributeTable table(attributes, own_schema);
        auto done = calls_.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_service_clear(service_, nullptr, table.get(), c, cb, data);
        });
        if (!done) return std::unexpected(failed(calls_.timeout_text()));
        GError* err = nullptr;
        const gboolean removed = secret_service_clear_finish(service_, done->result, &err);
        if (err) {
            auto text = error_text(err);
            g_clear_error(&err);
            return std::unexpected(failed(text));
        }
        return removed != FALSE;
    }

    KeyringResult<std::vector<KeyringAttributes>> search(const KeyringAttributes& match) {
        AttributeTable table(match);
        auto done = calls_.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_service_search(service_, nullptr, table.get(), SECRET_SEARCH_ALL, c, cb, data);
        });
        if (!done) return std::unexpected(failed(calls_.timeout_text()));
        GError* err = nullptr;
        GList* items = secret_service_search_finish(service_, done->result, &err);
        if (err) {
            auto text = error_text(err);
            g_clear_error(&err);
            g_list_free_full(items, g_object_unref);
            return std::unexpected(failed(text));
        }
        std::vector<KeyringAttributes> found;
        for (GList* l = items; l; l = l->next) {
            GHashTable* attrs = secret_item_get_attributes(SECRET_ITEM(l->data));
            KeyringAttributes one;
            GHashTableIter iter;
            gpointer key, value;
            g_hash_table_iter_init(&iter, attrs);
            while (g_hash_table_iter_next(&iter, &key, &value)) {
                std::string name(static_cast<const char*>(key));
                if (name == kSchemaAttribute) continue;
                one.emplace(std::move(name), static_cast<const char*>(value));
            }
            g_hash_table_unref(attrs);
            found.push_back(std::move(one));
        }
        g_list_free_full(items, g_object_unref);
        return found;
    }

private:
    CallContext calls_;
    SecretService* service_ = nullptr;
};

// The store over one open session, for the calls of one operation on one
// thread.
class ConnectedKeyring final : public Keyring {
public:
    explicit ConnectedKeyring(int timeout_ms) : session_(timeout_ms) {}

    KeyringResult<void> open() { return session_.open(); }

    KeyringResult<std::shared_ptr<Keyring>> connect() override { return shared_from_this(); }

    KeyringResult<std::optional<std::string>> read(const KeyringItem& item) override {
        return session_.lookup(item_key(item));
    }

    KeyringResult<bool> remove(const KeyringItem& item) override { return session_.clear(item_key(item)); }

    KeyringResult<bool> remove_matching(const KeyringAttributes& match) override {
        if (match.empty()) return std::unexpected(failed("Sin atributos no se borra nada del almacén"));
        return session_.clear(match, false);
    }

    KeyringResult<std::vector<KeyringAttributes>> search(const KeyringAttributes& match) override {
        return session_.search(match);
    }

protected:
    KeyringResult<void> store(const KeyringItem& item, std::string_view label, std::string_view secret) override {
        // The service replaces the item whose attributes are these.
        return session_.store(item_attributes(item), label, secret);
    }

private:
    Session session_;
};

class SecretServiceKeyring final : public Keyring {
public:
    explicit SecretServiceKeyring(int timeout_ms) : timeout_ms_(timeout_ms) {}

    KeyringResult<std::shared_ptr<Keyring>> connect() override {
        auto connected = std::make_shared<ConnectedKeyring>(timeout_ms_);
        TRY(connected->open());
        return connected;
    }

    KeyringResult<std::optional<std::string>> read(const KeyringItem& item) override {
        auto connected = TRY(connect());
        return (connected)->read(item);
    }

    KeyringResult<bool> remove(const KeyringItem& item) override {
        auto connected = TRY(connect());
        return (connected)->remove(item);
    }

    KeyringResult<bool> remove_matching(const KeyringAttributes& match) override {
        auto connected = TRY(connect());
        return (connected)->remove_matching(match);
    }

    KeyringResult<std::vector<KeyringAttributes>> search(const KeyringAttributes& match) override {
        auto connected = TRY(connect());
        return (connected)->search(match);
    }

protected:
    KeyringResult<void> store(const KeyringItem& item, std::string_view label, std::string_view secret) override {
        auto connected = TRY(connect());
        return (connected)->write(item, label, secret);
    }

private:
    int timeout_ms_;
};

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring(int call_timeout_ms) {
    return std::make_unique<SecretServiceKeyring>(call_timeout_ms);
}

}  // namespace savrun::platform
