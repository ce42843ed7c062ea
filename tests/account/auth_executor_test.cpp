#include <gtest/gtest.h>

#include "account/auth_executor.h"
#include "base/error.h"
#include "support/backend_stand_in.h"
#include "support/error_text.h"

namespace savrun::account {
namespace {

using savrun::testing::BackendStandIn;
using savrun::testing::ScriptedReply;

class AuthExecutor : public ::testing::Test {
protected:
    void SetUp() override { backend().reset(); }
    BackendStandIn& backend() { return BackendStandIn::get(); }
};

TEST_F(AuthExecutor, SendsKeyBearerAndBodyAndAnswersNullForAnEmptyBody) {
    backend().responder().queue(ScriptedReply{204, ""});
    auto answer = backend_auth_call(BackendStandIn::get().accounts(), "POST", "logout?scope=local", nlohmann::json{{"a", 1}}, std::string("tok"));
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_TRUE(answer->is_null());
    auto seen = backend().responder().requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/auth/v1/logout");
    EXPECT_EQ(seen.query, "scope=local");
    EXPECT_EQ(seen.header("apikey"), BackendStandIn::kPublishableKey);
    EXPECT_EQ(seen.header("authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.body, R"({"a":1})");
}

TEST_F(AuthExecutor, WithoutBearerOrBodyNeitherHeaderIsSent) {
    backend().responder().queue(ScriptedReply::json(200, R"({"external":{"google":true}})"));
    auto answer = backend_auth_call(BackendStandIn::get().accounts(), "GET", "settings", std::nullopt, std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["external"]["google"], true);
    auto seen = backend().responder().requests().at(0);
    EXPECT_EQ(seen.header_count("authorization"), 0u);
    EXPECT_EQ(seen.header_count("content-type"), 0u);
    EXPECT_EQ(seen.body, "");
}

TEST_F(AuthExecutor, ASuccessfulBodyThatIsNotJsonIsNull) {
    backend().responder().queue(ScriptedReply{200, "<html>ok</html>"});
    auto answer = backend_auth_call(BackendStandIn::get().accounts(), "GET", "settings", std::nullopt, std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
}

TEST_F(AuthExecutor, ABodyWithANulByteIsNoJson) {
    // Read alone, the library would take the object before the NUL byte.
    backend().responder().queue(ScriptedReply{200, std::string(R"({"external":{"google":true}})") + '\0' + "x"});
    auto answer = backend_auth_call(BackendStandIn::get().accounts(), "GET", "settings", std::nullopt, std::nullopt);
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_TRUE(answer->is_null());
}

TEST_F(AuthExecutor, ErrorAnswersBecomeSpanishSentences) {
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {400, R"({"msg":"Invalid login credentials"})", "Correo o contraseña incorrectos"},
        {502, "<html><body>Bad gateway</body></html>", "No se pudo completar la autenticación; vuelve a intentarlo"},
        {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})",
         "No se pudo completar la autenticación; vuelve a intentarlo"},
        {429, R"({"msg":42,"message":"Email rate limit exceeded"})",
         "Demasiados intentos o correos seguidos; espera un minuto y vuelve a intentar"},
        {403, R"({"error":"Email not confirmed"})",
         "Confirma tu correo con el enlace que te llegó (o entra con un código)"},
    };
    for (const auto& c : cases) {
        backend().responder().queue(ScriptedReply{c.status, c.body});
        auto answer = backend_auth_call(BackendStandIn::get().accounts(), "POST", "token?grant_type=password", nlohmann::json::object(), std::nullopt);
        ASSERT_FALSE(answer) << c.body;
        EXPECT_EQ(answer.error().into_string(), c.expected) << c.body;
    }
}

TEST_F(AuthExecutor, NothingListeningIsNoConnection) {
    backend().go_offline();
    auto answer = backend_auth_call(BackendStandIn::get().accounts(), "GET", "settings", std::nullopt, std::nullopt);
    backend().come_back();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().into_string(), "Sin conexión con Supabase");
}

TEST_F(AuthExecutor, AnswerCutShortIsNoConnectionWhileReading) {
    ScriptedReply cut{200, std::string(64, ' ')};
    cut.cut_body_after = 4;
    backend().responder().queue(cut);
    auto answer = backend_auth_call(BackendStandIn::get().accounts(), "GET", "settings", std::nullopt, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().into_string(), "Sin conexión al leer la respuesta de Supabase");
}

TEST(AuthErrorMessage, FirstMatchingRowWins) {
    const std::pair<const char*, const char*> cases[] = {
        {"Invalid login credentials", "Correo o contraseña incorrectos"},
        {"Email not confirmed", "Confirma tu correo con el enlace que te llegó (o entra con un código)"},
        {"User already registered", "Ese correo ya tiene cuenta: entra con tu contraseña o con un código"},
        {"A user with this email address has already been registered",
         "Ese correo ya tiene cuenta: entra con tu contraseña o con un código"},
        {"Token has expired or is invalid", "El código no es válido o ya venció; pide otro"},
        {"Invalid OTP", "El código no es válido o ya venció; pide otro"},
        {"For security purposes, you can only request this after 30 seconds.",
         "Demasiados intentos o correos seguidos; espera un minuto y vuelve a intentar"},
        {"Password should be at least 6 characters", "La contraseña es muy débil: usa al menos 8 caracteres"},
        {"Unsupported provider: provider is not enabled",
         "Ese acceso (Google o GitHub) no está activado en Supabase todavía"},
        {"Signups not allowed for this instance", "El registro de cuentas nuevas está desactivado en Supabase"},
        {"Invalid email", "No se pudo completar la autenticación; vuelve a intentarlo"},
        {"", "No se pudo completar la autenticación; vuelve a intentarlo"},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(auth_error_message(text), expected) << text;
}

TEST(ParseSessionAnswer, ReadsTokensUserNameAndExpiry) {
    auto answer = nlohmann::json::parse(R"({
        "access_token":"a","refresh_token":"r","expires_in":3600,
        "user":{"id":"0b0c6f1e-8d1c-4b8e-9a51-6f1e2f3a4b5c","email":"ana@example.com",
                "user_metadata":{"name":"   ","full_name":"  Ana López  ","user_name":"ana"}}})");
    auto before = unix_now();
    auto session = parse_session_answer(answer);
    auto after = unix_now();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->access_token, "a");
    EXPECT_EQ(session->refresh_token, "r");
    EXPECT_EQ(session->user_id, "0b0c6f1e-8d1c-4b8e-9a51-6f1e2f3a4b5c");
    EXPECT_EQ(session->email, "ana@example.com");
    EXPECT_EQ(session->name, "Ana López");
    EXPECT_GE(session->expires_at, before + 3600);
    EXPECT_LE(session->expires_at, after + 3600);
}

TEST(ParseSessionAnswer, ExpiryRules) {
    auto expiry = [](const char* extra) {
        auto answer = nlohmann::json::parse(std::string(R"({"access_token":"a","refresh_token":"r")") + extra + "}");
        return parse_session_answer(answer).value().expires_at - unix_now();
    };
    EXPECT_EQ(
        parse_session_answer(
            nlohmann::json::parse(R"({"access_token":"a","refresh_token":"r","expires_at":1700000000,"expires_in":5})"))
            ->expires_at,
        1700000000);
    EXPECT_NEAR(expiry(R"(,"expires_at":-5)"), 3600, 1);
    EXPECT_NEAR(expiry(R"(,"expires_at":1.5,"expires_in":120)"), 120, 1);
    EXPECT_NEAR(expiry(R"(,"expires_in":-1)"), 3600, 1);
    EXPECT_NEAR(expiry(""), 3600, 1);
}

TEST(ParseSessionAnswer, MissingTokensAreNoSession) {
    const char* answers[] = {
        R"({"access_token":"a"})",
        R"({"access_token":"a","refresh_token":null})",
        R"({"access_token":5,"refresh_token":"r"})",
        R"([1,2])",
        "null",
    };
    for (const char* text : answers) {
        auto result = parse_session_answer(nlohmann::json::parse(text));
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().into_string(), "[ACCOUNT_SESSION_MISSING] Supabase no devolvió la sesión") << text;
    }
    auto no_user = parse_session_answer(nlohmann::json::parse(R"({"access_token":"a","refresh_token":"r"})"));
    ASSERT_TRUE(no_user);
    EXPECT_EQ(no_user->user_id, "");
    EXPECT_EQ(no_user->name, "");
}

}  // namespace
}  // namespace savrun::account
