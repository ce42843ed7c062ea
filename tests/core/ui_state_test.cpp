#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/commands.h"
#include "core/ui_state.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "support/error_text.h"

namespace savrun::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using savrun::testing::slurp;

class UiStateTest : public ::testing::Test {
protected:
    fs::path file() const { return home_.data_dir() / "ui-state.json"; }
    void put_file(const std::string& text) { savrun::testing::write_file(file(), text); }
    // A preferences object of exactly `size` bytes.
    static std::string object_of_size(std::size_t size) {
        const std::string head = R"({"savrun.big":")";
        const std::string tail = R"("})";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    }

    savrun::testing::TempHome home_;
};

TEST_F(UiStateTest, WrittenTextIsKeptByteForByte) {
    const std::string text = "{ \"savrun.tema\" : \"oscuro\",\n  \"savrun.\": \"\", \"savrun.ñ\":\"sí\" }";
    ASSERT_EQ(ui_state_write(text), ordered_json(nullptr));
    EXPECT_EQ(slurp(file()), text);
    EXPECT_EQ(ui_state_read(), ordered_json(text));
}

TEST_F(UiStateTest, SizeLimitForWriting) {
    const auto limit = object_of_size(kUiStateMaxBytes);
    ASSERT_EQ(limit.size(), 2'097'152u);
    EXPECT_TRUE(ui_state_write(limit));
    auto over = ui_state_write(object_of_size(kUiStateMaxBytes + 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().into_string(), "Las preferencias de la interfaz exceden el tamaño permitido");
    EXPECT_EQ(slurp(file()), limit) << "a refused write leaves the file";
}

TEST_F(UiStateTest, OnlySavrunKeysWithTextAreSaved) {
    ASSERT_TRUE(ui_state_write(R"({"savrun.a":"1"})"));
    for (const char* bad : {R"({"savrun.a":"1","savrun.n":2})", R"({"otra":"x"})", R"({"savrun":"x"})",
                            R"({"savrun.o":{}})", R"({"savrun.z":null})"}) {
        auto answer = ui_state_write(bad);
        ASSERT_FALSE(answer) << bad;
        EXPECT_EQ(answer.error().into_string(), "Solo se guardan claves «savrun.*» con texto") << bad;
    }
    for (const char* bad : {"[]", "\"texto\"", "{", "{} {}"}) {
        auto answer = ui_state_write(bad);
        ASSERT_FALSE(answer) << bad;
        EXPECT_EQ(answer.error().into_string(), "Preferencias de la interfaz inválidas") << bad;
    }
    EXPECT_EQ(slurp(file()), R"({"savrun.a":"1"})") << "nothing refused was written";
}

TEST_F(UiStateTest, ReadingAnswersTheObjectOrAnEmptyOne) {
    EXPECT_EQ(ui_state_read(), ordered_json("{}")) << "no file";
    put_file("[1,2]");
    EXPECT_EQ(ui_state_read(), ordered_json("{}"));
    EXPECT_EQ(slurp(file()), "[1,2]") << "reading never rewrites";
    put_file("not json");
    EXPECT_EQ(ui_state_read(), ordered_json("{}"));
    put_file(R"({"ajena":1})");
    EXPECT_EQ(ui_state_read(), ordered_json(R"({"ajena":1})")) << "keys are not checked when reading";
    put_file(object_of_size(kUiStateMaxBytes));
    EXPECT_EQ(ui_state_read().value().get<std::string>().size(), kUiStateMaxBytes);
    put_file(object_of_size(kUiStateMaxBytes + 1));
    EXPECT_EQ(ui_state_read(), ordered_json("{}"));
    // Deeper than the page could parse safely: never handed to it.
    std::string deep = R"({"savrun.x":)";
    for (int i = 0; i < 100'000; ++i) deep += "[";
    put_file(deep + std::string(100'000, ']') + "}");
    EXPECT_EQ(ui_state_read(), ordered_json("{}"));
}

TEST_F(UiStateTest, ReadFailures) {
    put_file("{\"savrun.a\":\"\xFF\"}");
    EXPECT_EQ(ui_state_read().error().into_string(), "ui-state.json no es texto válido");
    fs::remove(file());
    fs::create_directories(file());
    EXPECT_EQ(ui_state_read().error().into_string(), "No se pudo leer ui-state.json");
    auto write = ui_state_write("{}");
    ASSERT_FALSE(write);
    EXPECT_TRUE(write.error().into_string().starts_with("[PROFILE_WRITE_FAILED] No se pudo reemplazar el archivo: "))
        << write.error().into_string();
}

// Files the user or another program can put in place: none of them may
// block the thread that answers, and none is read through a link.
TEST_F(UiStateTest, AFileThatIsNoRegularFileCannotBeReadAndNeverBlocks) {
    fs::create_directories(file().parent_path());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ui_state_read().error().into_string(), "No se pudo leer ui-state.json");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    fs::remove(file());

    savrun::testing::write_file(home_.dir() / "elsewhere.json", R"({"savrun.a":"1"})");
    fs::create_symlink(home_.dir() / "elsewhere.json", file());
    EXPECT_EQ(ui_state_read().error().into_string(), "No se pudo leer ui-state.json");
}

// The state is UTF-8 without a byte-order mark.
TEST_F(UiStateTest, AByteOrderMarkIsInvalidPreferencesBothWays) {
    const std::string bom = "\xEF\xBB\xBF";
    ASSERT_TRUE(ui_state_write(R"({"savrun.a":"1"})"));
    auto written = ui_state_write(bom + R"({"savrun.a":"2"})");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().into_string(), "Preferencias de la interfaz inválidas");
    EXPECT_EQ(slurp(file()), R"({"savrun.a":"1"})") << "a refused write leaves the file";

    put_file(bom + R"({"savrun.a":"3"})");
    auto read = ui_state_read();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().into_string(), "Preferencias de la interfaz inválidas");
}

TEST_F(UiStateTest, WithoutADataFolder) {
    unsetenv("HOME");
    EXPECT_EQ(ui_state_read().error().into_string(), "No hay almacenamiento local disponible");
    EXPECT_EQ(ui_state_write("{}").error().into_string(), "No hay almacenamiento local disponible");
}

}  // namespace
}  // namespace savrun::core
