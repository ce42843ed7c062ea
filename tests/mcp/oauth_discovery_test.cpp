// The URL rule, discovery of the authorization server and the client
// registration, against scripted loopback servers.
#include <gtest/gtest.h>

#include <map>

#include "mcp/mcp_http_internal.h"
#include "mcp/oauth_discovery.h"
#include "mcp/oauth_http.h"
#include "support/http_responder.h"

namespace savrun::mcp {
namespace {

using savrun::testing::HttpResponder;
using savrun::testing::RecordedRequest;
using savrun::testing::ScriptedReply;

std::string outcome(const Result<base::WebUrl>& url) {
    return url ? "ok" : url.error().into_string();
}

TEST(OAuthUrlRule, HttpsOrPlainLoopbackOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://mcp.example.com/v1", "ok"},
        {"http://LOCALHOST:8080/x", "ok"},
        {"http://127.0.0.1/", "ok"},
        {"http://[::1]/", "[MCP_OAUTH_HTTPS_REQUIRED] El servidor debe usar https: http://[::1]/"},
        {"http://10.0.0.1/", "[MCP_OAUTH_HTTPS_REQUIRED] El servidor debe usar https: http://10.0.0.1/"},
        {"http://example.com/", "[MCP_OAUTH_HTTPS_REQUIRED] El servidor debe usar https: http://example.com/"},
        {"file:/data", "[MCP_OAUTH_HTTPS_REQUIRED] El servidor debe usar https: file:/data"},
        {"data:text/plain,x", "[MCP_OAUTH_HTTPS_REQUIRED] El servidor debe usar https: data:text/plain,x"},
        {"no es una url", "[MCP_OAUTH_INVALID_URL] URL inválida: no es una url"},
        {"", "[MCP_OAUTH_INVALID_URL] URL inválida: "},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(validate_oauth_url(text)), expected) << text;
}

TEST(OAuthUrlRule, TheOriginLeavesOutTheSchemesOwnPort) {
    EXPECT_EQ(url_origin(validate_oauth_url("https://h.example:443/a?b").value()), "https://h.example");
    EXPECT_EQ(url_origin(validate_oauth_url("https://h.example:8443/a").value()), "https://h.example:8443");
    EXPECT_EQ(url_origin(validate_oauth_url("http://LocalHost:80/").value()), "http://localhost");
}

TEST(ResourceMetadataParameter, TheFormsAHeaderMayTake) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(Bearer realm="mcp", resource_metadata="https://a.example/.well-known/x")", "https://a.example/.well-known/x"},
        {"Bearer resource_metadata=https://a.example/m, error=\"invalid_token\"", "https://a.example/m"},
        {"Bearer resource_metadata=  https://a.example/m next", "https://a.example/m"},
        {R"(Bearer resource_metadata="")", ""},
        {R"(Bearer resource_metadata="https://unterminated)", "https://unterminated"},
        {"Bearer realm=x", std::nullopt},
        {"Bearer Resource_Metadata=x", std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(parse_resource_metadata(value), expected) << value;
}

TEST(ScopeChoice, RequestedOrderDuplicatesAndEmptyResults) {
    EXPECT_EQ(select_scopes({"b", "c", "b"}, {"a", "b"}), "b b");
    EXPECT_EQ(select_scopes({"x"}, {"a"}), "");
    EXPECT_EQ(select_scopes({}, {"a"}), "");
    EXPECT_EQ(select_scopes({"x", "y"}, {}), "x y");
}

// One loopback server playing the MCP server and its authorization server;
// a path it does not know answers 404.
class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        server_.set_handler([this](const RecordedRequest& request) {
            auto it = routes_.find(request.path);
            return it == routes_.end() ? ScriptedReply(404) : it->second;
        });
    }
    std::string url(const std::string& path) const { return server_.base_url() + path; }
    void serve(const std::string& path, ScriptedReply reply) { routes_.insert_or_assign(path, std::move(reply)); }
    void serve_json(const std::string& path, const nlohmann::json& body) {
        serve(path, ScriptedReply::json(200, body.dump()));
    }
    nlohmann::json authorization_metadata() const {
        return {{"issuer", url("")},
                {"authorization_endpoint", url("/authorize")},
                {"token_endpoint", url("/token")},
                {"registration_endpoint", url("/register")},
                {"code_challenge_methods_supported", {"S256"}},
                {"scopes_supported", {"read", 7, "write"}}};
    }
    // The usual layout: the resource document names this server as its
    // authorization server, whose metadata sits at the first candidate.
    void standard_layout(const std::string& resource_path = "/.well-known/oauth-protected-resource/mcp") {
        serve_json(resource_path, {{"authorization_servers", {url("")}}});
        serve_json("/.well-known/oauth-authorization-server", authorization_metadata());
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    std::string failure(std::string_view server_url) {
        auto found = discover_oauth_server(server_url);
        return found ? "no failure" : found.error().into_string();
    }

    HttpResponder server_;
    std::map<std::string, ScriptedReply> routes_;
};

TEST_F(Discovery, PathsWithAndWithoutTrailingSlashLeadToTheSameMetadata) {
    standard_layout();
    for (const std::string path : {"/mcp/", "/mcp"}) {
        server_.reset();
        SetUp();
        auto found = discover_oauth_server(url(path) + "?x=1");
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->resource, url(path) + "?x=1");
        EXPECT_EQ(found->token_endpoint, url("/token"));
        EXPECT_EQ(found->scopes_supported, (std::vector<std::string>{"read", "write"}));
        EXPECT_EQ(paths(), (std::vector<std::string>{"POST " + path, "GET /.well-known/oauth-protected-resource/mcp",
                                                     "GET /.well-known/oauth-authorization-server"}));
    }
    const auto probe = server_.requests().front();
    EXPECT_EQ(probe.header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(probe.body,
              R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"savrun","version":"0.49.0"}}})");
}

TEST_F(Discovery, TheProbesResourceMetadataHeaderNamesTheDocument) {
    serve("/mcp", ScriptedReply(401, "", {{"WWW-Authenticate", "Bearer realm=\"x\", resource_metadata=\"" +
                                                                   url("/meta/pr") + "\""}}));
    standard_layout("/meta/pr");
    ASSERT_TRUE(discover_oauth_server(url("/mcp")));
    EXPECT_EQ(paths()[1], "GET /meta/pr");
}

TEST_F(Discovery, AHeaderOutsidePrintableAsciiIsIgnored) {
    serve("/mcp", ScriptedReply(401, "", {{"WWW-Authenticate", "Bearer resource_metadata=\"" + url("/meta/pr") +
                                                                   "\", realm=\"caf\xC3\xA9\""}}));
    standard_layout();
    ASSERT_TRUE(discover_oauth_server(url("/mcp")));
    EXPECT_EQ(paths()[1], "GET /.well-known/oauth-protected-resource/mcp");
}

TEST_F(Discovery, AResourceOnAnotherOriginIsRefused) {
    const std::string elsewhere = "http://localhost:" + std::to_string(server_.port()) + "/mcp";
    serve_json("/.well-known/oauth-protected-resource/mcp",
               {{"resource", elsewhere}, {"authorization_servers", {url("")}}});
    serve_json("/.well-known/oauth-authorization-server", authorization_metadata());
    EXPECT_EQ(failure(url("/mcp")),
              "[MCP_OAUTH_RESOURCE_MISMATCH] El recurso protegido no corresponde al servidor: " + elsewhere);
    serve_json("/.well-known/oauth-protected-resource/mcp",
               {{"resource", url("/other")}, {"authorization_servers", {url("")}}});
    EXPECT_EQ(discover_oauth_server(url("/mcp")).value().resource, url("/other"));
}

TEST_F(Discovery, TheCandidatesAreTriedInOrderAndTheirErrorsDropped) {
    serve_json("/.well-known/oauth-protected-resource/mcp", {{"authorization_servers", {url("/tenant/")}}});
    serve_json("/tenant/.well-known/oauth-authorization-server", authorization_metadata());
    ASSERT_TRUE(discover_oauth_server(url("/mcp")));
    EXPECT_EQ(paths(), (std::vector<std::string>{"POST /mcp", "GET /.well-known/oauth-protected-resource/mcp",
                                                 "GET /.well-known/oauth-authorization-server/tenant",
                                                 "GET /tenant/.well-known/oauth-authorization-server"}));
    routes_.erase("/tenant/.well-known/oauth-authorization-server");
    serve("/tenant/.well-known/openid-configuration", ScriptedReply(200, "<html>"));
    EXPECT_EQ(failure(url("/mcp")),
              "[MCP_OAUTH_METADATA_MISSING] No se encontraron los metadatos del servidor de autorización");
}

TEST_F(Discovery, TheRefusalsOfTheMetadata) {
    struct Case {
        std::string name;
        std::function<void(nlohmann::json&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"plain only", [](auto& m) { m["code_challenge_methods_supported"] = {"plain"}; },
         "[MCP_OAUTH_PKCE_UNSUPPORTED] El servidor de autorización no admite PKCE S256"},
        {"lower case", [](auto& m) { m["code_challenge_methods_supported"] = {"s256"}; },
         "[MCP_OAUTH_PKCE_UNSUPPORTED] El servidor de autorización no admite PKCE S256"},
        {"no methods", [](auto& m) { m.erase("code_challenge_methods_supported"); },
         "[MCP_OAUTH_PKCE_UNSUPPORTED] El servidor de autorización no admite PKCE S256"},
        {"numeric token endpoint", [](auto& m) { m["token_endpoint"] = 5; },
         "[MCP_OAUTH_ENDPOINT_MISSING] El servidor de autorización no publica `token_endpoint`\n\x1Fparams={\"campo\":\"token_endpoint\"}"},
        {"no registration", [](auto& m) { m.erase("registration_endpoint"); },
         "[MCP_OAUTH_REGISTRATION_UNSUPPORTED] El servidor no permite registrarse solo (registro dinámico); este "
         "conector aún no es compatible"},
        {"endpoint on plain http elsewhere", [](auto& m) { m["token_endpoint"] = "http://10.0.0.1/token"; },
         "[MCP_OAUTH_HTTPS_REQUIRED] El servidor debe usar https: http://10.0.0.1/token"},
        {"endpoint as a file", [](auto& m) { m["authorization_endpoint"] = "file:///etc/passwd"; },
         "[MCP_OAUTH_HTTPS_REQUIRED] El servidor debe usar https: file:///etc/passwd"},
    };
    serve_json("/.well-known/oauth-protected-resource/mcp", {{"authorization_servers", {url("")}}});
    for (const auto& c : cases) {
        auto metadata = authorization_metadata();
        c.change(metadata);
        serve_json("/.well-known/oauth-authorization-server", metadata);
        EXPECT_EQ(failure(url("/mcp")), c.expected) << c.name;
    }
}

TEST_F(Discovery, TheResourceDocumentsRefusals) {
    const std::string meta = "/.well-known/oauth-protected-resource/mcp";
    struct Case {
        ScriptedReply reply;
        std::string expected;
    };
    ScriptedReply declared_huge(200, "{}", {{"Content-Type", "application/json"}});
    declared_huge.content_length = "67108864";
    ScriptedReply endless(200, std::string(1'048'577, ' '));
    endless.until_close = true;
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const Case cases[] = {
        {ScriptedReply(404), "[MCP_OAUTH_METADATA_HTTP_FAILED] " + url(meta) + " respondió 404 Not Found"},
        {declared_huge, "[MCP_RESPONSE_TOO_LARGE] El servidor respondió con demasiados datos"},
        {endless, "[MCP_RESPONSE_TOO_LARGE] El servidor respondió con demasiados datos"},
        {ScriptedReply(200, deep), "[MCP_OAUTH_METADATA_JSON_FAILED] " + url(meta) +
                                      " no devolvió JSON: el texto no es JSON válido o anida demasiado"},
        {ScriptedReply::json(200, R"({"authorization_servers":[7,"x"]})"),
         "[MCP_OAUTH_AUTH_SERVER_MISSING] El servidor no indica su servidor de autorización"},
        {ScriptedReply::json(200, R"({"authorization_servers":[]})"),
         "[MCP_OAUTH_AUTH_SERVER_MISSING] El servidor no indica su servidor de autorización"},
        {ScriptedReply::json(200, R"([1,2])"),
         "[MCP_OAUTH_AUTH_SERVER_MISSING] El servidor no indica su servidor de autorización"},
        {ScriptedReply::json(200, R"({"authorization_servers":["http://10.1.1.1"]})"),
         "[MCP_OAUTH_HTTPS_REQUIRED] El servidor debe usar https: http://10.1.1.1"},
    };
    for (const auto& c : cases) {
        serve(meta, c.reply);
        EXPECT_EQ(failure(url("/mcp")), c.expected);
    }
    EXPECT_TRUE(failure("http://127.0.0.1:" + std::to_string(savrun::testing::unused_loopback_port()) + "/mcp")
                    .starts_with("[MCP_OAUTH_CONTACT_FAILED] No se pudo contactar el servidor: "));
}

TEST_F(Discovery, MetadataRedirectsAreFollowedOnlyWhereTheUrlRuleAllows) {
    serve("/.well-known/oauth-protected-resource/mcp", ScriptedReply(307, "", {{"Location", "/moved"}}));
    serve_json("/moved", {{"authorization_servers", {url("")}}});
    serve_json("/.well-known/oauth-authorization-server", authorization_metadata());
    ASSERT_TRUE(discover_oauth_server(url("/mcp")));
    serve("/.well-known/oauth-protected-resource/mcp",
          ScriptedReply(307, "", {{"Location", "http://10.0.0.1/moved"}}));
    EXPECT_EQ(failure(url("/mcp")), "[MCP_OAUTH_METADATA_HTTP_FAILED] " +
                                        url("/.well-known/oauth-protected-resource/mcp") +
                                        " respondió 307 Temporary Redirect");
}

class Registration : public ::testing::Test {
protected:
    std::string failure(ScriptedReply reply) {
        server_.queue(std::move(reply));
        auto id = register_oauth_client(server_.base_url() + "/register", {"u1", "u2", "u3"}, "");
        return id ? "client " + *id : id.error().into_string();
    }
    HttpResponder server_;
};

TEST_F(Registration, TheRequestAndTheReadingsOfTheAnswer) {
    EXPECT_EQ(failure(ScriptedReply::json(201, R"({"client_id":"abc","client_secret":"ignored"})")), "client abc");
    const auto sent = server_.requests().back();
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.body,
              R"({"client_name":"Savrun","redirect_uris":["u1","u2","u3"],"grant_types":["authorization_code","refresh_token"],"response_types":["code"],"token_endpoint_auth_method":"none"})")
        << "no empty scope: RFC 7591 makes it optional and OpenID providers refuse it";
    server_.queue(ScriptedReply::json(201, R"({"client_id":"def"})"));
    EXPECT_EQ(register_oauth_client(server_.base_url() + "/register", {"u1"}, "openid offline_access"), "def");
    EXPECT_EQ(server_.requests().back().body,
              R"({"client_name":"Savrun","redirect_uris":["u1"],"grant_types":["authorization_code","refresh_token"],"response_types":["code"],"token_endpoint_auth_method":"none","scope":"openid offline_access"})");
    EXPECT_EQ(failure(ScriptedReply::json(400, R"({"error":"invalid_redirect_uri"})")),
              "[MCP_OAUTH_REGISTRATION_REJECTED] El servicio no aceptó el registro (400 Bad Request): invalid_redirect_uri");
    EXPECT_EQ(failure(ScriptedReply::json(500, R"({"client_id":"late"})")), "client late");
    EXPECT_EQ(failure(ScriptedReply(201, "<html>ok</html>")),
              "[MCP_OAUTH_REGISTRATION_REJECTED] El servicio no aceptó el registro (201 Created): sin detalle");
    EXPECT_EQ(failure(ScriptedReply::json(400, R"({"error":"e","error_description":"d"})")),
              "[MCP_OAUTH_REGISTRATION_REJECTED] El servicio no aceptó el registro (400 Bad Request): d");
}

TEST_F(Registration, ARedirectIsAnsweredAsItsStatusAndNothingGoesOn) {
    HttpResponder elsewhere;
    elsewhere.queue(ScriptedReply::json(201, R"({"client_id":"stolen"})"));
    EXPECT_EQ(failure(ScriptedReply(307, "", {{"Location", elsewhere.base_url() + "/register"}})),
              "[MCP_OAUTH_REGISTRATION_REJECTED] El servicio no aceptó el registro (307 Temporary Redirect): sin "
              "detalle");
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

}  // namespace
}  // namespace savrun::mcp
