// save_markdown with a stand-in for the host's chooser: the size is checked
// before any chooser shows, the suggested name is the document's safe name,
// a cancelled choice writes nothing, a chosen file is written whole.
#include "shell/markdown_save.h"

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace savrun::shell {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    bool ok = false;
    Json value;
};

class MarkdownSave : public ::testing::Test {
protected:
    // The answer of one call, once it comes.
    Outcome save(const std::string& name, const std::string& content) {
        const std::vector<ArgSpec> specs{text("name"), text("content")};
        auto args = read_arguments("save_markdown", specs, Payload(Json{{"name", name}, {"content", content}}));
        EXPECT_TRUE(args);
        std::promise<Outcome> promise;
        auto future = promise.get_future();
        Answer answer("save_markdown", [&promise](bool ok, Json value) { promise.set_value({ok, std::move(value)}); });
        handler_.answer(std::move(*args), std::move(answer));
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
    }

    std::shared_ptr<HostChooser> chooser_ = std::make_shared<HostChooser>();
    Handler handler_ = save_markdown_handler(chooser_);
    std::vector<platform::FileChoice> shown_;
    std::vector<std::string> chosen_;
    testing::TempDir dir_;

    void SetUp() override {
        chooser_->set([this](platform::FileChoice choice, HostChooser::Done done) {
            shown_.push_back(choice);
            done(chosen_);
            return true;
        });
    }
};

TEST_F(MarkdownSave, TooBigIsRefusedBeforeAnyChooser) {
    const auto outcome = save("plan", std::string(2'000'001, 'x'));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, Json("[PROPOSALS_DOC_TOO_BIG] El documento excede el límite de 2 MB"));
    EXPECT_TRUE(shown_.empty());
}

TEST_F(MarkdownSave, CancelledWritesNothingAndAnswersNull) {
    const auto outcome = save("../Informe final", "# Hola\n");
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value, Json(nullptr));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_TRUE(shown_[0].save);
    EXPECT_EQ(shown_[0].file_name, "Informe-final.md");
    ASSERT_EQ(shown_[0].filters.size(), 1u);
    EXPECT_EQ(shown_[0].filters[0].name, "Markdown");
    EXPECT_EQ(shown_[0].filters[0].extensions, std::vector<std::string>{"md"});
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(MarkdownSave, TheChosenFileIsCreatedOrRewrittenWhole) {
    const fs::path target = dir_.path() / "elegido.md";
    std::ofstream(target) << std::string(5000, 'z');
    chosen_ = {target.string()};
    const std::string content(2'000'000, 'a');
    const auto outcome = save("plan", content);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value, Json(target.string()));
    EXPECT_EQ(fs::file_size(target), content.size());

    chosen_ = {(dir_.path() / "no-existe" / "x.md").string()};
    const auto failed = save("plan", "x");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, Json("No such file or directory (os error 2)"));
}

TEST_F(MarkdownSave, WithoutAHostTheCallIsRefused) {
    chooser_->set(nullptr);
    const auto outcome = save("plan", "x");
    EXPECT_FALSE(outcome.ok);
}

}  // namespace
}  // namespace savrun::shell
