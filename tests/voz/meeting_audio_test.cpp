// The audio kept in meeting folders: which folders count, what the usage
// adds up, and what each way of deleting removes, never outside the
// meetings folder nor of the running meeting.
#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/signed_in.h"
#include "voz/meetings_state.h"
#include "voz/meeting_audio_internal.h"
#include "voz/voz_audio.h"

namespace savrun::voz {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(SessionNames, OnlyTheSessionIdShapeCounts) {
    struct Case {
        const char* name;
        bool session;
    };
    const std::vector<Case> cases = {
        {"123-ABCDEF01", true},         {"1734500000-0a1b2c3d", true}, {"123456789012-abcdef01", true},
        {"123-ABCDEF0", false},         {"1234567890123-abcdef01", false}, {"12a-abcdef01", false},
        {"abc-abcdef01", false},        {"-abcdef01", false},          {"123-abcdef012", false},
        {"123-abcdefg1", false},        {"123_abcdef01", false},       {"", false},
        {"123-abcdef01/", false},       {"١٢٣-abcdef01", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_session_name(c.name), c.session) << c.name;
}

class MeetingAudio : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        juntas = std::make_shared<Juntas>();
        meetings = tmp_.data() / "juntas" / me_.user_id;
        fs::create_directories(meetings);
    }

    void file(const fs::path& path, std::size_t bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    }

    Json uso() {
        auto got = juntas_audio_uso(*juntas, me_);
        EXPECT_TRUE(got) << got.error().into_string();
        return got ? *got : Json();
    }

    void running(const std::string& sesion) {
        std::lock_guard hold(juntas->lock);
        juntas->session = MeetingSession{sesion, me_, platform::UniqueFd(), 0, true};
    }

    std::shared_ptr<Juntas> juntas;
    fs::path meetings;
};

TEST_F(MeetingAudio, UsageCountsOnlySessionFoldersWithAudio) {
    file(meetings / "123-ABCDEF01" / "yo.wav", 100);
    file(meetings / "123-ABCDEF01" / "ellos.wav", 20);
    file(meetings / "123-ABCDEF01" / "transcripcion.json", 5000);
    file(meetings / "124-abcdef02" / "audio.wav", 3);
    file(meetings / "125-abcdef03" / "transcripcion.json", 7);  // no audio: not counted
    file(meetings / "123-ABCDEF0" / "yo.wav", 1000);            // 7 hex digits
    file(meetings / "1234567890123-abcdef01" / "yo.wav", 1000);
    file(meetings / "12a-abcdef01" / "yo.wav", 1000);
    file(meetings / "126-abcdef04", 1000);                      // a file with a valid name
    file(meetings / "127-abcdef05" / "notas.wav", 1000);        // not an audio file of ours
    // A link to a folder outside, and an audio name that is a link.
    file(tmp_.root() / "fuera" / "yo.wav", 1000);
    fs::create_directory_symlink(tmp_.root() / "fuera", meetings / "128-abcdef06");
    fs::create_directories(meetings / "129-abcdef07");
    fs::create_symlink(tmp_.root() / "fuera" / "yo.wav", meetings / "129-abcdef07" / "yo.wav");
    fs::create_directories(meetings / "130-abcdef08" / "audio.wav");  // a folder with an audio name

    EXPECT_EQ(uso().dump(), R"({"bytes":123,"sesiones":2})");
    running("123-ABCDEF01");
    EXPECT_EQ(uso().dump(), R"({"bytes":3,"sesiones":1})");
}

TEST_F(MeetingAudio, NoMeetingsFolderAnswersZero) {
    fs::remove_all(tmp_.data() / "juntas");
    EXPECT_EQ(uso().dump(), R"({"bytes":0,"sesiones":0})");
    auto all = juntas_audio_borrar(*juntas, me_, std::nullopt, std::nullopt);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->dump(), R"({"bytes":0,"fallidos":0})");
}

TEST_F(MeetingAudio, DeletionByScope) {
    auto plant = [&] {
        file(meetings / "100-aaaaaaaa" / "yo.wav", 10);
        file(meetings / "100-aaaaaaaa" / "ellos.wav", 20);
        file(meetings / "100-aaaaaaaa" / "transcripcion.json", 400);
        file(meetings / "200-bbbbbbbb" / "audio.wav", 5);
        file(meetings / "200-bbbbbbbb" / "transcripcion.json", 400);
        file(meetings / "300-cccccccc" / "yo.wav", 7);
        file(tmp_.root() / "fuera" / "yo.wav", 1000);
        if (!fs::exists(meetings / "400-dddddddd"))
            fs::create_directory_symlink(tmp_.root() / "fuera", meetings / "400-dddddddd");
    };
    struct Case {
        const char* name;
        std::optional<std::string> sesion;
        std::optional<bool> completa;
        const char* answer;
        std::vector<const char*> gone;
        std::vector<const char*> kept;
    };
    const std::vector<Case> cases = {
        {"all but the running one", std::nullopt, std::nullopt, R"({"bytes":35,"fallidos":0})",
         {"100-aaaaaaaa/yo.wav", "100-aaaaaaaa/ellos.wav", "200-bbbbbbbb/audio.wav"},
         {"100-aaaaaaaa/transcripcion.json", "300-cccccccc/yo.wav", "400-dddddddd/yo.wav"}},
        {"completa without sesion deletes audio only", std::nullopt, true, R"({"bytes":35,"fallidos":0})",
         {"200-bbbbbbbb/audio.wav"}, {"200-bbbbbbbb/transcripcion.json", "200-bbbbbbbb"}},
        {"one meeting's audio", "100-aaaaaaaa", false, R"({"bytes":30,"fallidos":0})",
         {"100-aaaaaaaa/yo.wav"}, {"100-aaaaaaaa/transcripcion.json", "200-bbbbbbbb/audio.wav"}},
        {"one meeting's whole folder", "100-aaaaaaaa", true, R"({"bytes":430,"fallidos":0})",
         {"100-aaaaaaaa"}, {"200-bbbbbbbb/audio.wav"}},
        {"a link is never followed", "400-dddddddd", true, R"({"bytes":0,"fallidos":0})", {}, {"400-dddddddd/yo.wav"}},
        {"a folder that is not there", "500-eeeeeeee", true, R"({"bytes":0,"fallidos":0})", {}, {}},
    };
    for (const auto& c : cases) {
        plant();
        running("300-cccccccc");
        auto got = juntas_audio_borrar(*juntas, me_, c.sesion, c.completa);
        ASSERT_TRUE(got) << c.name << ": " << got.error().into_string();
        EXPECT_EQ(got->dump(), c.answer) << c.name;
        for (auto path : c.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(meetings / path))) << c.name << " " << path;
        for (auto path : c.kept) EXPECT_TRUE(fs::exists(meetings / path)) << c.name << " " << path;
        EXPECT_TRUE(fs::exists(tmp_.root() / "fuera" / "yo.wav")) << c.name;
    }
}

TEST_F(MeetingAudio, RefusedSessions) {
    file(meetings / "300-cccccccc" / "yo.wav", 7);
    running("300-cccccccc");
    auto busy = juntas_audio_borrar(*juntas, me_, std::string("300-cccccccc"), true);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().into_string(), "[JUNTAS_AUDIO_BUSY] La junta todavía se está procesando");
    EXPECT_TRUE(fs::exists(meetings / "300-cccccccc" / "yo.wav"));
    for (const char* bad : {"x", "../300-cccccccc", "300-cccccccc/..", ""}) {
        auto refused = juntas_audio_borrar(*juntas, me_, std::string(bad), false);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().into_string(), "[JUNTAS_SESSION_INVALID] Esa junta no es válida") << bad;
    }
    // Another account's meeting is not this caller's running one.
    {
        std::lock_guard hold(juntas->lock);
        juntas->session->owner.generation += 1;
    }
    EXPECT_EQ(uso().dump(), R"({"bytes":7,"sesiones":1})");
}

}  // namespace
}  // namespace savrun::voz
