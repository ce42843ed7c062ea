#include "skills/skill_store_internal.h"
#include "skills/skills.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::skills {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

using testing::write_text;

// A chain of `depth` folders named "d" below `top`, made and removed one
// level at a time (its paths are longer than the system takes whole).
void make_chain(const fs::path& top, int depth) {
    fs::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(fd);
}
void remove_chain(const fs::path& top) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    for (int next; (next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0; ++depth) {
        ::close(fd);
        fd = next;
    }
    for (; depth > 0; --depth) {
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ::unlinkat(parent, "d", AT_REMOVEDIR);
        fd = parent;
    }
    ::close(fd);
}

TEST(SkillSlug, FoldsSpanishAccentsAndJoinsTheRest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Revisión de código!", "revision-de-codigo"},
        {"  Français  ", "fran-ais"},
        {"Français", "fran-ais"},
        {"¡¡!!", ""},
        {"ÉXITO Ñandú", "exito-nandu"},
        {"Ça va", "a-va"},
        {"review", "review"},
        {"My Skill", "my-skill"},
        {"\xE2\x84\xAA" "elvin", "kelvin"},
        // Cut at 80 characters, then no "-" left at the end.
        {std::string(79, 'a') + " b", std::string(79, 'a')},
        {std::string(79, 'a') + "!!!!b", std::string(79, 'a')},
        {std::string(200, 'z'), std::string(80, 'z')},
    };
    for (const auto& [name, slug] : cases) {
        EXPECT_EQ(skill_slug(name), slug) << name;
        EXPECT_EQ(skill_slug(slug), slug) << name;
    }
}

TEST(SkillManifest, ReadsItsFrontMatterTheSameWhateverTheLineEnds) {
    const std::string lf = "---\nname: \"Pruebas\"\ndescription: 'Antes de publicar'\nagents: [Claude, 'codex', foo]\n---\n\nCorre.\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const auto& text : {lf, crlf, "\xEF\xBB\xBF" + lf, "\xEF\xBB\xBF\xEF\xBB\xBF" + crlf}) {
        const auto manifest = parse_skill_manifest(text);
        EXPECT_EQ(manifest.name, "Pruebas");
        EXPECT_EQ(manifest.description, "Antes de publicar");
        EXPECT_EQ(manifest.agents, (std::vector<std::string>{"claude", "codex"}));
        EXPECT_TRUE(manifest.body == "Corre.\n" || manifest.body == "Corre.\r\n") << manifest.body;
    }
}

TEST(SkillManifest, FieldsAndAgentsAsTheReaderTakesThem) {
    using Agents = std::optional<std::vector<std::string>>;
    struct Case {
        std::string text;
        std::optional<std::string> name;
        Agents agents;
        std::string body;
    };
    const std::vector<Case> cases = {
        // Never closed: all of it is the body.
        {"---\nname: x\n", std::nullopt, std::nullopt, "---\nname: x\n"},
        {"Sin encabezado.\n", std::nullopt, std::nullopt, "Sin encabezado.\n"},
        {"---\nagents: [foo]\n---\n", std::nullopt, std::vector<std::string>{}, ""},
        {"---\nagents: []\n---\n", std::nullopt, std::vector<std::string>{}, ""},
        {"---\nagents:\n  - claude\n---\nb", std::nullopt, std::nullopt, "b"},
        {"---\nagents: \"\"\n---\nb", std::nullopt, std::nullopt, "b"},
        {"---\nagents: [ollama, ollama, \"ANTIGRAVITY\"]\n---\nb", std::nullopt,
         std::vector<std::string>{"ollama", "ollama", "antigravity"}, "b"},
        // The first "name:" line decides, even when empty.
        {"---\nname:\nname: tarde\n---\n", std::nullopt, std::nullopt, ""},
        {"---\nnames: no\nname : no\n  name:  'Hola'  \n---\nb", "Hola", std::nullopt, "b"},
        {"---name: pegado\n---\n  cuerpo  \n", "pegado", std::nullopt, "  cuerpo  \n"},
    };
    for (const auto& c : cases) {
        const auto manifest = parse_skill_manifest(c.text);
        EXPECT_EQ(manifest.name, c.name) << c.text;
        EXPECT_EQ(manifest.agents, c.agents) << c.text;
        EXPECT_EQ(manifest.body, c.body) << c.text;
    }
}

TEST(SkillManifest, IsWrittenAsTheReaderTakesItBack) {
    const std::vector<std::string> agents = {"claude", "codex"};
    EXPECT_EQ(render_skill_manifest("Pruebas", "Antes de publicar", agents, "  Corre las pruebas.\n\n"),
              "---\nname: \"Pruebas\"\ndescription: \"Antes de publicar\"\nagents: [claude, codex]\n---\n\n"
              "Corre las pruebas.\n");
    EXPECT_EQ(manifest_text_value(" Dos\r\nlíneas \"citadas\" C:\\x "), "Dos  líneas 'citadas' C:\\x");
    EXPECT_EQ(normalize_skill_agents(std::vector<std::string>{"Claude", "qwen"}), default_skill_agents());
    EXPECT_EQ(normalize_skill_agents(std::vector<std::string>{"codex", "codex"}),
              (std::vector<std::string>{"codex", "codex"}));

    const auto text = render_skill_manifest("\"Hola\"", "Una\nvez", std::vector<std::string>{"ollama"}, "Paso.");
    const auto back = parse_skill_manifest(text);
    EXPECT_EQ(back.name, "Hola");
    EXPECT_EQ(back.description, "Una vez");
    EXPECT_EQ(back.agents, std::vector<std::string>{"ollama"});
    EXPECT_EQ(back.body, "Paso.\n");
}

TEST(SkillManifest, ReadingRefusesTextThatIsNotUtf8) {
    testing::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ok \xC3\xA1", ""},
        {"ab\xFF" "c", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"a\xE2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
    };
    for (const auto& [text, failure] : cases) {
        write_text(dir.path() / "s" / "SKILL.md", text);
        const auto read = read_skill_md((dir.path() / "s").string());
        if (failure.empty()) {
            EXPECT_EQ(read.value(), text);
        } else {
            ASSERT_FALSE(read) << text;
            EXPECT_EQ(read.error().message(), failure);
        }
    }
}

TEST(SkillFiles, AreListedSortedWithinTheLimits) {
    testing::TempDir dir;
    const fs::path skill = dir.path() / "review";
    write_file(skill / "SKILL.md", 10);
    write_file(skill / "scripts" / "run.py", 20);
    write_file(skill / "a.txt", 1);
    write_file(skill / "a" / "b.txt", 2);
    write_file(skill / "B.txt", 3);
    auto files = list_skill_files(skill.string());
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, (std::vector<SkillFile>{
                          {"B.txt", 3}, {"SKILL.md", 10}, {"a.txt", 1}, {"a/b.txt", 2}, {"scripts/run.py", 20}}));

    // 60 files pass; a 61st fails the whole listing.
    const fs::path many = dir.path() / "many";
    for (int i = 0; i < 60; ++i) write_file(many / ("f" + std::to_string(i)), 1);
    EXPECT_TRUE(list_skill_files(many.string()));
    write_file(many / "f60", 1);
    EXPECT_EQ(list_skill_files(many.string()).error().code(), "SKILLS_TOO_LARGE");

    const fs::path heavy = dir.path() / "heavy";
    write_file(heavy / "one", 5'242'880);
    EXPECT_TRUE(list_skill_files(heavy.string()));
    write_file(heavy / "two", 1);
    EXPECT_EQ(list_skill_files(heavy.string()).error().code(), "SKILLS_TOO_LARGE");
    const fs::path single = dir.path() / "single";
    write_file(single / "one", 5'242'881);
    EXPECT_EQ(list_skill_files(single.string()).error().message(), "Archivo demasiado grande");

    fs::path deep = dir.path() / "deep";
    for (int i = 0; i < 20; ++i) deep /= "d";
    fs::create_directories(deep);
    EXPECT_TRUE(list_skill_files((dir.path() / "deep").string()));
    fs::create_directories(deep / "d");
    EXPECT_EQ(list_skill_files((dir.path() / "deep").string()).error().code(), "SKILLS_TOO_DEEP");

    fs::create_symlink(skill / "a.txt", skill / "link.txt");
    EXPECT_FALSE(list_skill_files(skill.string()));
    // Still an entry, with no files.
    auto entry = load_skill_entry(skill.string(), "me", "savrun-skill:");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, "me:review");
    EXPECT_EQ(entry->name, "review");
    EXPECT_EQ(entry->agents, default_skill_agents());
    EXPECT_EQ(entry->agent_path, "savrun-skill:/review/SKILL.md");
    EXPECT_TRUE(entry->files.empty());
    EXPECT_FALSE(load_skill_entry((dir.path() / "many").string(), "me", "savrun-skill:"));
}

TEST(SkillFiles, StrangeFilesAreRefusedWithoutWaiting) {
    testing::TempDir dir;
    const auto base = dir.path();
    // Beside SKILL.md: the skill is listed without files.
    const std::vector<std::string> kinds = {"fifo", "socket", "symlink", "hardlink", "dirlink"};
    for (const auto& kind : kinds) {
        const fs::path skill = base / kind;
        write_text(skill / "SKILL.md", "---\nname: X\n---\nb");
        const fs::path odd = skill / "odd";
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
        } else if (kind == "socket") {
            const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", odd.c_str());
            ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            ::close(sock);
        } else if (kind == "symlink") {
            fs::create_symlink(skill / "SKILL.md", odd);
        } else if (kind == "hardlink") {
            write_file(base / "outside", 3);
            fs::create_hard_link(base / "outside", odd);
        } else {
            fs::create_directory_symlink(base, odd);
        }
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(list_skill_files(skill.string())) << kind;
        const auto entry = load_skill_entry(skill.string(), "team", ".savrun/skills");
        ASSERT_TRUE(entry) << kind;
        EXPECT_TRUE(entry->files.empty()) << kind;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << kind;
    }

    // As SKILL.md itself: the skill is left out.
    const fs::path fifo = base / "fifo-manifest";
    fs::create_directories(fifo);
    ASSERT_EQ(::mkfifo((fifo / "SKILL.md").c_str(), 0600), 0);
    EXPECT_FALSE(load_skill_entry(fifo.string(), "me", "savrun-skill:"));
    const fs::path big = base / "big-manifest";
    write_file(big / "SKILL.md", 6 * 1024 * 1024);
    EXPECT_FALSE(load_skill_entry(big.string(), "me", "savrun-skill:"));
    const fs::path linked = base / "linked-manifest";
    fs::create_directories(linked);
    fs::create_symlink(base / "symlink" / "SKILL.md", linked / "SKILL.md");
    EXPECT_FALSE(load_skill_entry(linked.string(), "me", "savrun-skill:"));
    // A skill folder reached through a link is left out too.
    fs::create_directory_symlink(base / "fifo", base / "through-link");
    EXPECT_FALSE(load_skill_entry((base / "through-link").string(), "me", "savrun-skill:"));
}

TEST(SkillFiles, AHugeFolderOrAVeryDeepChainEndsTheListingEarly) {
    testing::TempDir dir;
    const fs::path wide = dir.path() / "wide";
    fs::create_directories(wide);
    write_text(wide / "SKILL.md", "x");
    {
        const int fd = ::open(wide.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Hundreds of times what a skill may hold; the walk reads no further
        // than the 61st file.
        for (int i = 0; i < 20'000; ++i) {
            const int file = ::openat(fd, ("f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(file, 0);
            ::close(file);
        }
        ::close(fd);
    }
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(list_skill_files(wide.string()).error().code(), "SKILLS_TOO_LARGE");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    const fs::path deep = dir.path() / "deep";
    // A hundred times deeper than allowed (removing folders one by one is
    // what takes time here, not the listing).
    make_chain(deep, 2'000);
    write_text(deep / "SKILL.md", "x");
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(list_skill_files(deep.string()).error().code(), "SKILLS_TOO_DEEP");
    const auto entry = load_skill_entry(deep.string(), "me", "savrun-skill:");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->files.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    remove_chain(deep);
}

TEST(SkillListing, SortsByLowerCaseNameAndListsOrganizationCopiesByOrganizationId) {
    testing::TempHome home;
    const std::string user = "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b";
    const std::string org = "0A1B2C3D-4E5F-4061-8273-9a8b7c6d5e4f";
    const fs::path mine = home.data_dir() / "skills-cuentas" / user;
    write_text(mine / "beta" / "SKILL.md", "---\nname: beta\n---\nb");
    write_text(mine / "alfa" / "SKILL.md", "---\nname: Zeta\n---\nb");
    write_text(mine / "ala" / "SKILL.md", "---\nname: Álamo\n---\nb");
    write_text(mine / "sin-manifiesto" / "otro.md", "b");
    write_text(mine / "suelto.md", "b");
    const fs::path orgs = home.data_dir() / "skills-org" / user;
    write_text(orgs / org / "compartida" / "SKILL.md", "---\ndescription: De todos\nagents: [codex]\n---\nb");
    write_text(orgs / "no-es-org" / "otra" / "SKILL.md", "b");
    write_text(orgs / "directa" / "SKILL.md", "b");
    const fs::path project = home.dir() / "proyecto";
    write_text(project / ".savrun" / "skills" / "Mayus" / "SKILL.md", "b");

    const auto all = list_all_skills(user, project.string());
    ASSERT_TRUE(all) << all.error();
    std::vector<std::string> ids;
    for (const auto& entry : *all) ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"me:beta", "me:alfa", "me:ala", "team:Mayus", "org:" + org + ":compartida"}));
    EXPECT_EQ((*all)[3].agent_path, ".savrun/skills/Mayus/SKILL.md");
    EXPECT_EQ((*all)[4].org, org);
    EXPECT_EQ((*all)[4].scope, "org");
    EXPECT_EQ((*all)[4].agents, std::vector<std::string>{"codex"});
    EXPECT_EQ((*all)[4].agent_path, "savrun-skill:/compartida/SKILL.md");
    EXPECT_EQ((*all)[0].org, std::nullopt);
}

}  // namespace
}  // namespace savrun::skills
