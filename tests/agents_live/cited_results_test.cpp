// Cited private results read through the backend stand-in's row security.
#include <filesystem>
#include <fstream>

#include "account_live/live_fixture.h"
#include "agents/private_copies.h"
#include "shell/run_agent.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace savrun::account {
namespace {

namespace fs = std::filesystem;
using agents::PrivateCopiesInput;

class CitedResults : public LiveAccount {
protected:
    void SetUp() override {
        LiveAccount::SetUp();
        fs::create_directories(temp());
        env_.set("TMPDIR", temp().string());
    }

    fs::path temp() const { return dir_.path() / "tmp"; }

    // A project of the signed-in user and one result in it; their ids.
    std::pair<std::string, std::string> project_with_result(const std::string& content) {
        const auto identity = core::current_account().value();
        auto project = db_request(DbRequest{identity, "POST", "savrun_projects", "select=id",
                                            nlohmann::json{{"name", "P"}, {"path", "/p"}}});
        EXPECT_TRUE(project) << project.error();
        const auto project_id = (*project)[0]["id"].get<std::string>();
        return {project_id, add_result(project_id, content)};
    }
    std::string add_result(const std::string& project_id, const std::string& content) {
        auto row = db_request(DbRequest{core::current_account().value(), "POST", "savrun_artifacts", "select=id",
                                        nlohmann::json{{"project_id", project_id}, {"title", "t"}, {"content", content}}});
        EXPECT_TRUE(row) << row.error();
        return (*row)[0]["id"].get<std::string>();
    }

    // `prompt` stays alive while the copies are made.
    Result<std::optional<agents::PrivateWorkspace>> copies(const std::string& prompt,
                                                           std::optional<std::string> project_id) {
        PrivateCopiesInput input{prompt, std::move(project_id), project_.path().string(),
                                 core::current_account().value(), {}, false};
        return agents::prepare_private_copies(input, shell::backend_run_services(accounts()).read_rows);
    }

    savrun::testing::TempDir dir_;
    savrun::testing::TempDir project_;
    savrun::testing::ScopedEnv env_;
};

TEST_F(CitedResults, OneIdCitedThriceIsOneFileAndOneLine) {
    signed_in(fresh_email("ana"));
    const auto [project, id] = project_with_result("# Informe\nTodo bien.");
    const std::string ref = "savrun-artifact:" + id;
    auto made = copies("Mira " + ref + ", otra vez " + ref + " y " + ref + ".", project);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(*made);
    auto& workspace = **made;
    ASSERT_EQ(workspace.files().size(), 1u);
    EXPECT_EQ(workspace.files()[0].relative, id + ".md");
    std::ifstream file(fs::path(workspace.path()) / (id + ".md"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "# Informe\nTodo bien.");
    const std::string line = "- `" + ref + "` → `" + workspace.path() + "/" + id + ".md`";
    EXPECT_EQ(workspace.text(),
              "\n\n# Resultados privados disponibles en esta ejecución\nCopias temporales de solo lectura de los "
              "resultados de tu cuenta citados arriba; se borran al terminar tu turno. Ábrelas solo si las necesitas, "
              "no las copies al proyecto y en tu respuesta cita la referencia `savrun-artifact:…`, no la ruta.\n" +
                  line);
    const fs::path folder = workspace.path();
    made->reset();
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(CitedResults, AnotherUsersResultIsNotFound) {
    signed_in(fresh_email("bea"));
    const auto [project, id] = project_with_result("de Bea");
    signed_in(fresh_email("carla"));
    const auto refused = copies("savrun-artifact:" + id, project);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().into_string(),
              base::AppError("WORKSPACE_CITED_NOT_FOUND",
                             "Resultado citado inexistente o no autorizado: savrun-artifact:" + id)
                  .param("id", id)
                  .into_string());
    EXPECT_TRUE(fs::is_empty(temp()));
}

TEST_F(CitedResults, OnlyTheFirstTwelveIdsAreFetched) {
    signed_in(fresh_email("dora"));
    const auto [project, first] = project_with_result("1");
    std::string prompt = "savrun-artifact:" + first;
    for (int i = 2; i <= 12; ++i) prompt += " savrun-artifact:" + add_result(project, std::to_string(i));
    // A thirteenth that does not exist is never asked for.
    prompt += " savrun-artifact:00000000-0000-4000-8000-000000000000";
    auto made = copies(prompt, project);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(*made);
    EXPECT_EQ((*made)->files().size(), 12u);
}

}  // namespace
}  // namespace savrun::account
