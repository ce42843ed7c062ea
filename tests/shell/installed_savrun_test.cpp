// The program as `cmake --install` lays it out in a prefix: its own folder,
// the links in bin/, the desktop entry and its icon; then the installed
// program started the way the applications menu starts it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/refreshed_path.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "voz/engine/model_catalogue.h"

using namespace savrun::testing;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const std::vector<std::string> kToolEnv = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of `key` in the entry's main group; empty when it is missing.
std::string entry_value(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return {};
}

// One second of a 440 Hz tone at 44.1 kHz, mono, 16-bit PCM: the engine
// resamples it to 16 kHz through the speech runtime before anything else.
void write_tone(const fs::path& file) {
    constexpr std::uint32_t rate = 44100, frames = 44100;
    std::string wav;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff); };
    auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff); };
    wav += "RIFF";
    u32(36 + frames * 2);
    wav += "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    wav += "data";
    u32(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i)
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate))));
    std::ofstream(file, std::ios::binary) << wav;
}

// Every model file at its catalogue size (sparse, so no model loads): the
// engine's checks pass and an import reaches the reading of the recording.
void plant_models(const fs::path& dir) {
    for (const auto& file : savrun::voz::voice_model_catalogue().files) {
        const auto path = savrun::voz::model_file_path(dir, file);
        fs::create_directories(path.parent_path());
        { std::ofstream touch(path, std::ios::binary | std::ios::app); }
        fs::resize_file(path, file.bytes);
    }
}

// The engine's event lines for an "importar" order of `program`.
std::vector<Json> import_events(const fs::path& program, const fs::path& work) {
    const auto models = work / "modelos-voz";
    const auto meeting = work / "junta";
    if (!fs::exists(models)) plant_models(models);
    fs::create_directories(meeting);
    if (!fs::exists(work / "tono.wav")) write_tone(work / "tono.wav");
    fs::remove(meeting / "audio.wav");
    const std::string order = Json{{"orden", "importar"},
                                   {"archivo", (work / "tono.wav").string()},
                                   {"modelos", models.string()},
                                   {"carpeta", meeting.string()}}
                                  .dump() +
                              "\n";
    savrun::platform::SpawnSpec spec;
    spec.program = program.string();
    spec.argv = {spec.program, "--motor-voz"};
    spec.envp = kToolEnv;
    spec.stdin_mode = savrun::platform::StdioMode::Pipe;
    spec.stdout_mode = savrun::platform::StdioMode::Pipe;
    spec.stderr_mode = savrun::platform::StdioMode::Pipe;
    auto child = savrun::platform::spawn(spec);
    if (!child) return {};
    const auto written = ::write(child->stdin_fd.get(), order.data(), order.size());
    EXPECT_EQ(written, static_cast<ssize_t>(order.size()));
    child->stdin_fd.reset();
    auto result = collect(std::move(*child), std::chrono::seconds(60));
    std::vector<Json> events;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) events.push_back(Json::parse(line, nullptr, false));
    return events;
}

std::string last_error(const std::vector<Json>& events) {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->is_object() && it->value("evento", "") == "error") return it->value("texto", "");
    return {};
}

RunResult install_into(const fs::path& prefix) {
    const fs::path build = fs::path(SAVRUN_TEST_BIN_DIR).parent_path();
    return run_program(SAVRUN_CMAKE_COMMAND, {"--install", build.string(), "--prefix", prefix.string()}, kToolEnv,
                       std::chrono::seconds(180));
}

class InstalledSavrun : public ::testing::Test {
protected:
    void SetUp() override {
        // A blank in the prefix: the entry's Exec must quote it.
        prefix = root / "prefijo con espacio";
        auto install = install_into(prefix);
        ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    }

    TempDir root;
    fs::path prefix;
};

}  // namespace

// A prefix the entry cannot name, or that CMake's file installation reads
// otherwise, is refused in a plain sentence before anything is written.
TEST(InstallStep, RefusesAPrefixWithALineEndATabOrABackslash) {
    TempDir root;
    for (const std::string name : {"con\\barra", "con\nlinea", "con\rretorno", "con\ttab"}) {
        const auto prefix = root.path() / name;
        auto install = install_into(prefix);
        EXPECT_NE(install.exit_code, 0) << name;
        // CMake wraps its message's lines.
        EXPECT_NE(install.err.find("The install prefix holds a line end, a tab or a backslash:"), std::string::npos)
            << install.err;
        EXPECT_FALSE(fs::exists(prefix)) << name;
    }
}

// A link at the desktop entry's place is replaced by the entry; the file it
// named is left as it was.
TEST(InstallStep, ReplacesALinkAtTheEntrysPlace) {
    TempDir root;
    const auto prefix = root.path() / "prefijo";
    const auto applications = prefix / "share/applications";
    fs::create_directories(applications);
    const auto other = root.path() / "otro.desktop";
    const std::string other_text = "[Desktop Entry]\nType=Application\nName=Otro\nExec=/bin/false\n";
    std::ofstream(other) << other_text;
    fs::create_symlink(other, applications / "savrun.desktop");
    auto install = install_into(prefix);
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    EXPECT_FALSE(fs::is_symlink(applications / "savrun.desktop"));
    const std::string entry = read_text(applications / "savrun.desktop");
    EXPECT_EQ(entry_value(entry, "Name"), "Savrun");
    EXPECT_EQ(entry_value(entry, "Exec"), "\"" + (prefix / "bin" / "savrun").string() + "\"");
    EXPECT_EQ(read_text(other), other_text);
}

TEST_F(InstalledSavrun, LaysOutItsOwnFolderTheLinksTheEntryAndTheIcon) {
    // The program's own folder holds nothing but its files, so that an update,
    // which swaps the executable's folder whole, takes nothing of anyone else.
    std::set<std::string> own;
    for (const auto& entry : fs::directory_iterator(prefix / "lib" / "savrun")) own.insert(entry.path().filename());
    EXPECT_EQ(own, (std::set<std::string>{"savrun", "savrun-bridge", "libsherpa-onnx-c-api.so", "libonnxruntime.so"}));
    for (const std::string name : {"savrun", "savrun-bridge"}) {
        const auto link = prefix / "bin" / name;
        ASSERT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/savrun") / name);
        EXPECT_EQ(::access(link.c_str(), X_OK), 0) << link;
    }
    const auto icon = prefix / "share/icons/hicolor/scalable/apps/savrun.svg";
    EXPECT_TRUE(read_text(icon).starts_with("<svg ")) << icon;

    const auto desktop = prefix / "share/applications/savrun.desktop";
    const std::string entry = read_text(desktop);
    EXPECT_EQ(entry_value(entry, "Exec"), "\"" + (prefix / "bin" / "savrun").string() + "\"");
    EXPECT_EQ(entry_value(entry, "Name"), "Savrun");
    EXPECT_EQ(entry_value(entry, "Icon"), "savrun");
    EXPECT_EQ(entry_value(entry, "StartupWMClass"), "Savrun");
    auto validate = savrun::core::find_in_path("desktop-file-validate");
    ASSERT_TRUE(validate) << "desktop-file-validate is missing (Debian package desktop-file-utils)";
    auto checked = run_program(*validate, {desktop.string()}, kToolEnv, std::chrono::seconds(20));
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out + checked.err, "");
}

TEST_F(InstalledSavrun, StartsThroughItsLinkToTheFirstScreenWithTheEntrysWindowClass) {
    Xvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb could not be started";
    TempDir home;
    savrun::platform::SpawnSpec spec;
    spec.program = (prefix / "bin" / "savrun").string();
    spec.argv = {spec.program};
    spec.envp = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + home.path().string(), "DISPLAY=" + xvfb.display()};
    spec.stdin_mode = savrun::platform::StdioMode::Null;
    spec.stdout_mode = savrun::platform::StdioMode::Pipe;
    spec.stderr_mode = savrun::platform::StdioMode::Pipe;
    auto child = savrun::platform::spawn(spec);
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(30)));

    // The desktop matches the window to the entry by its class.
    auto xprop = savrun::core::find_in_path("xprop");
    ASSERT_TRUE(xprop) << "xprop is missing (Debian package x11-utils)";
    auto env = kToolEnv;
    env.push_back("DISPLAY=" + xvfb.display());
    auto klass = run_program(*xprop, {"-name", "Savrun", "WM_CLASS"}, env, std::chrono::seconds(10));
    EXPECT_EQ(klass.out, "WM_CLASS(STRING) = \"savrun\", \"Savrun\"\n") << klass.err;

    // The page's first script ran: its preference mirror wrote the data
    // folder's ui-state.json with the settings it drew the first screen with.
    const auto mirror = home / ".config" / "Savrun" / "ui-state.json";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(mirror) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(mirror)) << "the page never wrote its preferences";
    EXPECT_TRUE(Json::parse(read_text(mirror), nullptr, false).contains("savrun.settings.v2")) << read_text(mirror);

    ::kill(child->pid, SIGTERM);
    auto result = collect(std::move(*child), std::chrono::seconds(15));
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST_F(InstalledSavrun, ItsVoiceEngineOpensTheRuntimeBesideIt) {
    // The installed engine resamples the recording through the runtime and
    // writes it at 16 kHz; the models, planted empty, then fail to load.
    auto events = import_events(prefix / "bin" / "savrun", root.path());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), (Json{{"evento", "estado"}, {"texto", "Leyendo la grabación…"}}));
    EXPECT_TRUE(last_error(events).starts_with("[VOZ_MODEL_LOAD_FAILED]")) << last_error(events);
    const auto resampled = root / "junta" / "audio.wav";
    ASSERT_TRUE(fs::exists(resampled));
    EXPECT_NEAR(static_cast<double>(fs::file_size(resampled)), 44 + 2 * 16000, 64);

    // The same program without the runtime beside it cannot resample.
    const auto alone = root / "solo";
    fs::create_directories(alone);
    std::error_code linked;
    fs::create_hard_link(prefix / "lib" / "savrun" / "savrun", alone / "savrun", linked);
    if (linked) fs::copy_file(prefix / "lib" / "savrun" / "savrun", alone / "savrun");
    auto without = import_events(alone / "savrun", root.path());
    EXPECT_TRUE(last_error(without).starts_with("[VOZ_RESAMPLE_UNSUPPORTED] No se puede convertir audio de 44100 Hz"))
        << last_error(without);
}
