// save_markdown with a stand-in for the host's chooser: the size is checked
// before any chooser shows, the suggested name is the document's safe name,
// a cancelled choice writes nothing, a chosen file is written whole.
#include "shell/markdown_save.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/temp_dir.h"

namespace savrun::shell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class MarkdownSave : public ::testing::Test {
protected:
    void SetUp() override {
        chooser_.set([this](platform::FileChoice choice, HostChooser::Done done) {
            shown_.push_back(choice);
            done(chosen_);
        });
    }

    HostChooser chooser_;
    std::vector<platform::FileChoice> shown_;
    std::vector<std::string> chosen_;
    testing::TempDir dir_;
};

TEST_F(MarkdownSave, TooBigIsRefusedBeforeAnyChooser) {
    EXPECT_EQ(save_markdown(chooser_, "plan", std::string(2'000'001, 'x')).error(),
              "[PROPOSALS_DOC_TOO_BIG] El documento excede el límite de 2 MB");
    EXPECT_TRUE(shown_.empty());
}

TEST_F(MarkdownSave, CancelledWritesNothingAndAnswersNull) {
    EXPECT_EQ(save_markdown(chooser_, "../Informe final", "# Hola\n").value(), Json(nullptr));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_TRUE(shown_[0].save);
    EXPECT_EQ(shown_[0].file_name, "Informe-final.md");
    ASSERT_EQ(shown_[0].filters.size(), 1u);
    EXPECT_EQ(shown_[0].filters[0].name, "Markdown");
    EXPECT_EQ(shown_[0].filters[0].extensions, std::vector<std::string>{"md"});
    EXPECT_TRUE(fs::is_empty(dir_.path()));
    // Without a host every choice counts as cancelled.
    EXPECT_EQ(save_markdown(HostChooser(), "plan", "x").value(), Json(nullptr));
}

TEST_F(MarkdownSave, TheChosenFileIsCreatedOrRewrittenWhole) {
    const fs::path target = dir_.path() / "elegido.md";
    std::ofstream(target) << std::string(5000, 'z');
    chosen_ = {target.string()};
    const std::string content(2'000'000, 'a');
    EXPECT_EQ(save_markdown(chooser_, "plan", content).value(), Json(target.string()));
    EXPECT_EQ(fs::file_size(target), content.size());

    chosen_ = {(dir_.path() / "no-existe" / "x.md").string()};
    EXPECT_EQ(save_markdown(chooser_, "plan", "x").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace savrun::shell
