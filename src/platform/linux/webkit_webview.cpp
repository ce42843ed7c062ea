// The web view on WebKitGTK 4.1.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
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

class WebKitView;

// Owned by the web context's scheme registration; freed with the context,
// which may outlive the view.
struct SchemeState {
    std::function<std::optional<SchemeReply>(std::string_view)> serve;
    std::weak_ptr<WebKitView> view;
};

void finish_with_error(WebKitURISchemeRequest* request, const char* text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void finish_with_reply(WebKitURISchemeRequest* request, SchemeReply reply) {
    // The reply's body moves into the stream that WebKit reads.
    auto* body = new std::string(std::move(reply.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status),
                                          soup_status_get_phrase(static_cast<guint>(reply.status)));
    webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
    for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The request's body, none past `limit` bytes or when it cannot be read.
// WebKit hands it over in memory: reading it does not wait on anything.
std::optional<std::string> read_body(WebKitURISchemeRequest* request, std::size_t limit) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    std::string body;
    if (!stream) return body;
    std::array<char, 16384> buffer;
    bool ok = true;
    for (;;) {
        gssize got = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, nullptr);
        if (got == 0) break;
        if (got < 0 || body.size() + static_cast<std::size_t>(got) > limit) {
            ok = false;
            break;
        }
        body.append(buffer.data(), static_cast<std::size_t>(got));
    }
    g_object_unref(stream);
    if (!ok) return std::nullopt;
    return body;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);

// A post waiting for its answer, which may come from any thread: the request
// is finished, and let go of, on the main thread only.
class PendingPost {
public:
    PendingPost(WebKitURISchemeRequest* request, std::weak_ptr<WebKitView> view, std::string allowed_origin)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
          view_(std::move(view)),
          allowed_origin_(std::move(allowed_origin)) {}
    PendingPost(const PendingPost&) = delete;
    PendingPost& operator=(const PendingPost&) = delete;

    ~PendingPost() {
        WebKitURISchemeRequest* request = request_;
        if (on_main_thread()) g_object_unref(request);
        else (void)post_to_main_thread([request] { g_object_unref(request); });
    }

    void answer(SchemeReply reply) {
        if (answered_.exchange(true)) return;
        if (!allowed_origin_.empty()) reply.headers.emplace_back("Access-Control-Allow-Origin", allowed_origin_);
        WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
        auto finish = [view = view_, request, reply = std::move(reply)]() mutable {
            // Finished only while the view lives: its context then does too.
            if (view.lock()) finish_with_reply(request, std::move(reply));
            g_object_unref(request);
        };
        if (!post_to_main_thread(std::move(finish))) return;  // the loop has ended: nothing reads it any more
    }

private:
    WebKitURISchemeRequest* request_;
    std::weak_ptr<WebKitView> view_;
    std::string allowed_origin_;
    std::atomic<bool> answered_ = false;
};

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
            context_, options_.scheme.c_str(), on_scheme_request, new SchemeState{options_.serve, weak_from_this()},
            [](gpointer p) { delete static_cast<SchemeState*>(p); });
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());

        content_manager_ = webkit_user_content_manager_new();
        if (!options_.start_script.empty()) add_start_script();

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

    bool takes_post(std::string_view path) const {
        return !options_.post_prefix.empty() && path.starts_with(options_.post_prefix) && options_.on_post;
    }

    // Main thread, from the scheme's handler.
    void take_post(WebKitURISchemeRequest* request, std::string_view path) {
        // Posts are taken only from a page of a trusted origin in the main
        // frame of this view; the policy keeps frames of other origins out.
        if (webkit_uri_scheme_request_get_web_view(request) != WEBKIT_WEB_VIEW(view_) || !trusted(current_uri()))
            return finish_with_reply(request, SchemeReply::refusal(403));
        if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0)
            return finish_with_reply(request, SchemeReply::refusal(405));
        auto body = read_body(request, options_.max_post_bytes);
        if (!body) return finish_with_reply(request, SchemeReply::refusal(413));
        // A page of an extra origin reads the answer across origins.
        std::string allowed_origin;
        if (const char* origin = soup_message_headers_get_one(webkit_uri_scheme_request_get_http_headers(request), "Origin"))
            for (const auto& extra : options_.extra_origins)
                if (extra == origin) allowed_origin = extra;
        auto pending = std::make_shared<PendingPost>(request, weak_from_this(), std::move(allowed_origin));
        auto reply = [pending](SchemeReply reply) { pending->answer(std::move(reply)); };
        options_.on_post(std::string(path), std::move(*body), std::move(reply));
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

    void add_start_script() {
        std::vector<std::string> patterns{options_.scheme + "://localhost/*"};
        for (const auto& origin : options_.extra_origins) patterns.push_back(origin + "/*");
        std::vector<const char*> allowed;
        for (const auto& pattern : patterns) allowed.push_back(pattern.c_str());
        allowed.push_back(nullptr);
        WebKitUserScript* script =
            webkit_user_script_new(options_.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed.data(), nullptr);
        webkit_user_content_manager_add_script(content_manager_, script);
        webkit_user_script_unref(script);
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

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* state = static_cast<SchemeState*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string_view wanted = path ? path : "/";
    if (auto view = state->view.lock(); view && view->takes_post(wanted)) return view->take_post(request, wanted);
    auto reply = state->serve(wanted);
    if (!reply) return finish_with_error(request, "not found");
    finish_with_reply(request, std::move(*reply));
}

}  // namespace

std::shared_ptr<WebView> WebView::create(Window& window, WebViewOptions options) {
    auto view = std::make_shared<WebKitView>(std::move(options));
    view->build(window);
    return view;
}

}  // namespace savrun::platform
