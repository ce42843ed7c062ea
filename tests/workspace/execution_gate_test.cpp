#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/signed_in.h"
#include "workspace/commands.h"

namespace savrun::workspace {
namespace {

using Json = nlohmann::ordered_json;

const std::string kBlocked =
    "Ejecución bloqueada: Savrun no dispone de un sandbox del sistema operativo para código del proyecto con "
    "aislamiento de archivos, credenciales y red y límites de recursos. La verificación y la vista previa "
    "automáticas quedan pendientes hasta disponer de ese aislamiento.";

class ExecutionGateTest : public savrun::testing::SignedInTest {};

TEST_F(ExecutionGateTest, RunCheckAnswersBlockedWithTheAccountsState) {
    EXPECT_EQ(run_check("/p", "npm test", std::nullopt, me_).dump(),
              Json({{"ok", false}, {"blocked", true}, {"output", kBlocked}, {"durationMs", 0}}).dump());
    EXPECT_EQ(run_check("/p", "npm test", 30, std::nullopt)["output"], kBlocked);
    EXPECT_EQ(run_check("/p", "x", std::nullopt, core::Identity{me_.user_id, me_.generation + 1})["output"],
              savrun::testing::kIdentityChangedText);
    ASSERT_TRUE(core::set_current_account(std::nullopt));
    EXPECT_EQ(run_check("/p", "rm -rf /", std::nullopt, std::nullopt).dump(),
              R"({"ok":false,"blocked":true,"output":"[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun","durationMs":0})");
}

TEST_F(ExecutionGateTest, CapturePreviewNeverCaptures) {
    const Json shots = Json::array({{{"name", "Inicio"}, {"target", ""}}, Json::array({"Ajustes", "clic: Menú"})});
    auto request = read_preview_request(
        Json{{"identity", me_.serialize()}, {"dir", "/p"}, {"command", "npm run dev"}, {"mode", "web"}, {"shots", shots}});
    ASSERT_TRUE(request) << request.error().into_string();
    EXPECT_EQ(request->shots.size(), 2u);
    EXPECT_EQ(request->url, "");
    EXPECT_EQ(capture_preview(*request).dump(),
              Json({{"ok", false}, {"blocked", true}, {"captures", Json::array()}, {"errors", Json::array({kBlocked})},
                    {"log", ""}, {"durationMs", 0}})
                  .dump());

    request->identity = core::Identity{me_.user_id, me_.generation + 1};
    EXPECT_EQ(capture_preview(*request)["errors"], Json::array({savrun::testing::kIdentityChangedText}));
    EXPECT_EQ(capture_preview(*request)["captures"], Json::array());
}

TEST_F(ExecutionGateTest, PreviewRequestForms) {
    const Json shots = Json::array({Json::array({"Inicio", ""})});
    struct Case {
        const char* what;
        Json value;
        std::string refusal;  // empty: accepted
    };
    const Case cases[] = {
        {"seven values", Json::array({nullptr, "/p", "npm run dev", "web", "http://127.0.0.1:5173", shots, 10u}), ""},
        {"null time limit", Json{{"dir", "/p"}, {"command", "c"}, {"mode", "web"}, {"shots", shots}, {"timeoutSecs", nullptr}}, ""},
        {"unknown keys ignored", Json{{"dir", "/p"}, {"command", "c"}, {"mode", "web"}, {"shots", shots}, {"extra", 1}}, ""},
        {"cmd for command", Json{{"dir", "/p"}, {"cmd", "c"}, {"mode", "web"}, {"shots", shots}}, "missing field `command`"},
        {"no mode", Json{{"dir", "/p"}, {"command", "c"}, {"shots", shots}}, "missing field `mode`"},
        {"no shots", Json{{"dir", "/p"}, {"command", "c"}, {"mode", "web"}}, "missing field `shots`"},
        {"negative time limit", Json{{"dir", "/p"}, {"command", "c"}, {"mode", "web"}, {"shots", shots}, {"timeoutSecs", -1}}, "invalid value: integer `-1`, expected u64"},
        {"fractional time limit", Json{{"dir", "/p"}, {"command", "c"}, {"mode", "web"}, {"shots", shots}, {"timeoutSecs", 1.5}}, "invalid type: floating point `1.5`, expected u64"},
        {"shots not a list", Json{{"dir", "/p"}, {"command", "c"}, {"mode", "web"}, {"shots", "x"}}, "invalid type: string \"x\", expected a sequence"},
        {"six values", Json::array({nullptr, "/p", "c", "web", "", shots}), "invalid length 6, expected struct PreviewRequest with 7 elements"},
        {"bad identity", Json{{"identity", 5}, {"dir", "/p"}, {"command", "c"}, {"mode", "web"}, {"shots", shots}}, "invalid type: integer `5`, expected struct Identity"},
    };
    for (const auto& c : cases) {
        auto read = read_preview_request(c.value);
        if (c.refusal.empty()) {
            EXPECT_TRUE(read) << c.what << ": " << read.error().into_string();
        } else {
            ASSERT_FALSE(read) << c.what;
            EXPECT_EQ(read.error(), c.refusal) << c.what;
        }
    }
}

}  // namespace
}  // namespace savrun::workspace
