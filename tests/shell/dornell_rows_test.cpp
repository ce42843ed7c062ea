// The Dornell rows through the dispatcher: the picks reach the host's folder
// chooser from their blocking job, and a job that ends abnormally answers
// its row's own error.
#include "shell/command_table.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "shell/answer_recorder.h"
#include "shell/dispatcher.h"
#include "shell/host_chooser.h"
#include "skills/commands.h"
#include "skills/dornell/dornell_export_internal.h"
#include "support/temp_dir.h"

using namespace savrun::shell;
using savrun::core::TaskRuntime;

namespace {

struct Rows {
    std::shared_ptr<HostChooser> chooser = std::make_shared<HostChooser>();
    std::shared_ptr<savrun::skills::dornell::ExportSessions> sessions = std::make_shared<savrun::skills::dornell::ExportSessions>();
    StateRegistry states;
    TaskRuntime runtime;
    std::unique_ptr<Dispatcher> dispatcher;
    test_support::AnswerRecorder recorder;

    Rows() {
        states.manage(chooser);
        states.manage(sessions);
        dispatcher = std::make_unique<Dispatcher>(command_table(states), runtime);
    }
    test_support::Recorded run(const std::string& command, Json args = Json::object()) {
        const auto before = recorder.answers().size();
        dispatcher->dispatch(recorder.call(command, std::move(args)));
        EXPECT_TRUE(recorder.wait_for(before + 1));
        return recorder.answers().at(before);
    }
};

TEST(DornellRows, ThePicksShowTheHostsChooserAndUseTheFolderChosen) {
    savrun::testing::TempDir dir;
    std::filesystem::create_directories(dir / "repo/dornell");
    std::ofstream(dir / "repo/dornell/project.json") << "{}";
    Rows rows;
    std::vector<bool> folders_asked;
    // The host answers from a thread of its own, as a window's loop would.
    rows.chooser->set([&](savrun::platform::FileChoice choice, HostChooser::Done done) {
        folders_asked.push_back(choice.folders);
        std::thread([done, path = (dir / "repo").string()] { done({path}); }).detach();
    });
    const auto picked = rows.run("dornell_pick_folder");
    EXPECT_TRUE(picked.ok);
    EXPECT_EQ(picked.value.dump(), R"({"name":"repo","files":[["project.json","{}"]]})");
    const auto export_pick = rows.run("dornell_export_pick", Json{{"paths", {"a.md"}}});
    EXPECT_EQ(export_pick.value["destino"], "repo/dornell/");
    EXPECT_EQ(folders_asked, (std::vector<bool>{true, true}));

    const std::string token = export_pick.value["token"];
    const auto written = rows.run("dornell_export_write",
                                  Json{{"token", token}, {"files", Json::array({Json::array({"a.md", "hola"})})}, {"replace", Json::array()}});
    EXPECT_EQ(written.value["kind"], "done") << written.value;
    EXPECT_TRUE(rows.run("dornell_export_forget", Json{{"token", token}}).value.is_null());

    // A chooser that goes away without answering counts as cancelled.
    rows.chooser->set([](savrun::platform::FileChoice, HostChooser::Done) {});
    EXPECT_TRUE(rows.run("dornell_pick_folder").value.is_null());
}

TEST(DornellRows, AJobThatEndsAbnormallyAnswersItsRowsError) {
    savrun::testing::TempDir dir;
    Rows rows;
    rows.chooser->set([](savrun::platform::FileChoice, HostChooser::Done) { throw std::runtime_error("roto"); });
    EXPECT_EQ(rows.run("dornell_pick_folder").value, "[DORNELL_FOLDER_UNREADABLE] No se pudo leer la carpeta");
    EXPECT_EQ(rows.run("dornell_export_pick", Json{{"paths", Json::array()}}).value,
              "[DORNELL_EXPORT_PICK_FAILED] No se pudo elegir la carpeta");

    rows.chooser->set([&](savrun::platform::FileChoice, HostChooser::Done done) { done({dir.path().string()}); });
    const std::string token = rows.run("dornell_export_pick", Json{{"paths", Json::array()}}).value["token"];
    savrun::skills::dornell::set_export_race_hooks({[] { throw std::runtime_error("roto"); }, {}});
    const auto written = rows.run("dornell_export_write",
                                  Json{{"token", token}, {"files", Json::array()}, {"replace", Json::array()}});
    savrun::skills::dornell::set_export_race_hooks({});
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.value, "[DORNELL_EXPORT_WRITE_FAILED] No se pudo escribir la carpeta");

    const auto checked = savrun::skills::on_abnormal_end(savrun::base::AppError("DORNELL_EXPORT_CHECK_FAILED", "No se pudo revisar la carpeta"),
                                         []() -> Json { throw std::bad_alloc(); });
    EXPECT_EQ(checked.error().into_string(), "[DORNELL_EXPORT_CHECK_FAILED] No se pudo revisar la carpeta");
}

}  // namespace
