// The web view on WebKitGTK 4.1.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/webview.h"
#include "platform/window.h"

namespace savrun::platform {

namespace {

// Timer throttling and animation suspension of hidden pages.
constexpr std::array<const char*, 4> kThrottlingFeatures = {
    "HiddenPageDOMTimerThrottling", "HiddenPageDOMTimerThrottlingAutoIncreases",
    "HiddenPageCSSAnimationSuspension", "DOMTimersThrottling"};

// A GPU the kernel offers for rendering. Without one, WebKit's accelerated
// compositing runs on a software GL (llvmpipe): the same pixels as drawing
// without it, for much more memory and CPU in the web process.
bool has_gpu_render_node() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
        if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
    }
    return false;
}

// Owned by the web context's scheme registration; freed with the context.
struct SchemeState {
    std::function<std::optional<SchemeReply>(std::string_view)> serve;
};

void finish_with_error(WebKitURISchemeRequest* request, const char* text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* state = static_cast<SchemeState*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto reply = state->serve(path ? path : "/");
    if (!reply) return finish_with_error(request, "not found");

    // The reply's body moves into the stream that WebKit reads.
    auto* body = new std::string(std::move(reply->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, reply->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", reply->content_type.c_str());
    for (const auto& [name, value] : reply->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

class WebKitView final : public WebView, public std::enable_shared_from_this<WebKitView> {
public:
    explicit WebKitView(WebViewOptions options) : options_(std::move(options)) {}

    ~WebKitView() override {
        if (view_) {
            g_signal_handlers_disconnect_by_data(view_, this);
            g_object_unref(view_);
        }
        if (content_manager_) {
            g_signal_handlers_disconnect_by_data(content_manager_, this);
            g_object_unref(content_manager_);
        }
        if (context_) g_object_unref(context_);
    }

    void build(Window& window) {
        std::error_code ec;
        std::filesystem::create_directories(options_.data_dir, ec);
        std::filesystem::permissions(options_.data_dir, std::filesystem::perms::owner_all, ec);
        const std::string data = options_.data_dir.string();
        const std::string cache = (options_.data_dir / "cache").string();
        WebKitWebsiteDataManager* manager =
            options_.data_dir.empty()
                ? webkit_website_data_manager_new_ephemeral()
                : webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
        context_ = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);

        webkit_web_context_register_uri_scheme(
            context_, options_.scheme.c_str(), on_scheme_request, new SchemeState{options_.serve},
            [](gpointer p) { delete static_cast<SchemeState*>(p); });
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());

        content_manager_ = webkit_user_content_manager_new();
        const std::string signal = "script-message-received::" + options_.message_handler;
        g_signal_connect(content_manager_, signal.c_str(), G_CALLBACK(on_script_message), this);
        webkit_user_content_manager_register_script_message_handler(content_manager_,
                                                                    options_.message_handler.c_str());

        view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                        content_manager_, nullptr));
        g_object_ref_sink(view_);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        // Ahead of the view's own handlers, which still run: the page gets
        // its drop events as before.
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
        g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);

        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
        if (!has_gpu_render_node())
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        if (!options_.throttle_hidden_page) {
            WebKitFeatureList* features = webkit_settings_get_all_features();
            for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
                WebKitFeature* feature = webkit_feature_list_get(features, i);
                const char* id = webkit_feature_get_identifier(feature);
                for (const char* name : kThrottlingFeatures)
                    if (g_strcmp0(id, name) == 0) webkit_settings_set_feature_enabled(settings, feature, FALSE);
            }
            webkit_feature_list_unref(features);
        }

        gtk_container_add(GTK_CONTAINER(window.native_handle()), view_);
        gtk_widget_show(view_);
    }

    void load_app(std::string_view path) override {
        std::string uri = options_.scheme + "://localhost" + std::string(path.empty() ? "/" : path);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), uri.c_str());
    }

    void load_url(std::string_view url) override {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), std::string(url).c_str());
    }

    void evaluate(std::string script, std::function<void(std::optional<std::string>)> done) override {
        std::weak_ptr<WebKitView> weak = weak_from_this();
        post_to_main_thread([weak, script = std::move(script), done = std::move(done)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (!done) {
                webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(self->view_), script.c_str(),
                                                    static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
                return;
            }
            auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(self->view_), script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                                on_evaluated, callback);
        });
    }

    std::string current_uri() const override {
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_));
        return uri ? uri : "";
    }

private:
    // "<scheme>://localhost/…" or an extra origin followed by "/".
    bool trusted(std::string_view uri) const {
        std::string own = options_.scheme + "://localhost/";
        if (uri.starts_with(own)) return true;
        for (const auto& origin : options_.extra_origins)
            if (uri.starts_with(origin + "/")) return true;
        return false;
    }

    static void on_evaluated(GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
            static_cast<std::function<void(std::optional<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (!value) {
            if (error) g_error_free(error);
            (*done)(std::nullopt);
            return;
        }
        char* json = jsc_value_to_json(value, 0);
        std::optional<std::string> text = json ? std::optional<std::string>(json) : std::string("null");
        g_free(json);
        g_object_unref(value);
        (*done)(std::move(text));
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<WebKitView*>(data);
        // Calls are taken only from a page of a trusted origin in the main
        // frame; the policy keeps frames of other origins out.
        if (!self->trusted(self->current_uri()) || !self->options_.on_message) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        JSCValue* value = webkit_javascript_result_get_js_value(result);
#pragma GCC diagnostic pop
        if (!jsc_value_is_string(value)) return;
        char* text = jsc_value_to_string(value);
        std::string message = text ? text : "";
        g_free(text);
        self->options_.on_message(std::move(message));
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* self = static_cast<WebKitView*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        const bool own = self->trusted(target) || target == "about:blank";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Another address, or a new window: the page stays, the address goes
        // to whoever decides about it.
        webkit_policy_decision_ignore(decision);
        if (!own && self->options_.on_external_navigation) self->options_.on_external_navigation(std::move(target));
        return TRUE;
    }

    // WebKit asks for a drag's data while it moves over the view, and maybe
    // again at the drop: the paths are told once the drop happened and the
    // data is there, whichever comes first.
    static void on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint,
                             gpointer self_data) {
        auto* self = static_cast<WebKitView*>(self_data);
        if (drag != self->drag_) {
            self->drag_ = drag;
            self->dropped_ = false;
            self->told_ = false;
        }
        self->drag_paths_.clear();
        if (gchar** uris = gtk_selection_data_get_uris(data)) {
            for (gchar** uri = uris; *uri != nullptr; ++uri) {
                if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                    self->drag_paths_.emplace_back(path);
                    g_free(path);
                }
                if (self->drag_paths_.size() >= kMostDroppedPaths) break;
            }
            g_strfreev(uris);
        }
        self->tell_drop();
    }

    static gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer self_data) {
        auto* self = static_cast<WebKitView*>(self_data);
        if (drag != self->drag_) {
            self->drag_ = drag;
            self->drag_paths_.clear();
            self->told_ = false;
        }
        self->dropped_ = true;
        self->tell_drop();
        return FALSE;
    }

    void tell_drop() {
        if (!dropped_ || told_ || drag_paths_.empty() || !options_.on_file_drop) return;
        if (!trusted(current_uri())) return;
        told_ = true;
        // The next signal starts afresh, even for a drag at the same address.
        drag_ = nullptr;
        options_.on_file_drop(std::exchange(drag_paths_, {}));
    }

    static constexpr std::size_t kMostDroppedPaths = 64;

    WebViewOptions options_;
    // The drag being followed (compared only, never dereferenced).
    const GdkDragContext* drag_ = nullptr;
    std::vector<std::string> drag_paths_;
    bool dropped_ = false;
    bool told_ = false;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_manager_ = nullptr;
    GtkWidget* view_ = nullptr;
};

}  // namespace

std::shared_ptr<WebView> WebView::create(Window& window, WebViewOptions options) {
    auto view = std::make_shared<WebKitView>(std::move(options));
    view->build(window);
    return view;
}

}  // namespace savrun::platform
