#include "core/atomic_write.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "support/temp_data_dir.h"
#include "support/error_text.h"

namespace fs = std::filesystem;
using savrun::core::read_file_bytes;
using savrun::core::write_atomic;

namespace {

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

std::string content(const fs::path& file) { return read_file_bytes(file).value(); }

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(WriteAtomic, CreatesMissingFoldersAndLeavesOnlyThePrivateTarget) {
    savrun::testing::TempDataDir tmp;
    auto target = tmp.root() / "a" / "b" / "record.json";
    ASSERT_TRUE(write_atomic(target, "{\"k\":1}"));
    EXPECT_EQ(content(target), "{\"k\":1}");
    EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"record.json"});
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(tmp.root() / "a"), 0700u);
    EXPECT_EQ(mode_of(target.parent_path()), 0700u);
}

TEST(WriteAtomic, ReplacesWholeContentAndWritesZeroBytes) {
    savrun::testing::TempDataDir tmp;
    auto target = tmp.root() / "record.json";
    ASSERT_TRUE(write_atomic(target, "a long first content"));
    ASSERT_TRUE(write_atomic(target, "short"));
    EXPECT_EQ(content(target), "short");
    ASSERT_TRUE(write_atomic(target, ""));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

// Each write draws its own temporary name, so a name left behind by a
// writer that died mid-way never blocks a later write.
TEST(WriteAtomic, DrawsAFreshTemporaryNameEachTime) {
    savrun::testing::TempDataDir tmp;
    auto dir = tmp.root() / "d";
    fs::create_directories(dir);
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    ASSERT_TRUE(write_atomic(dir / "record.json", "1"));
    ASSERT_TRUE(write_atomic(dir / "record.json", "2"));

    std::vector<std::string> created;
    alignas(inotify_event) char buf[4096];
    ssize_t n = ::read(watch, buf, sizeof buf);
    ::close(watch);
    for (ssize_t off = 0; off < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + off);
        if (ev->len) created.emplace_back(ev->name);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
    ASSERT_EQ(created.size(), 2u);
    const std::regex form(R"(\.perfiles-[0-9a-f]{32}\.tmp)");
    EXPECT_TRUE(std::regex_match(created[0], form)) << created[0];
    EXPECT_TRUE(std::regex_match(created[1], form)) << created[1];
    EXPECT_NE(created[0], created[1]);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"record.json"});
    EXPECT_EQ(content(dir / "record.json"), "2");
}

TEST(WriteAtomic, TargetThatIsAFolderFailsAndLeavesNothingBehind) {
    savrun::testing::TempDataDir tmp;
    auto target = tmp.root() / "record.json";
    fs::create_directories(target / "inside");
    auto result = write_atomic(target, "data");
    ASSERT_FALSE(result);
    const auto& err = result.error();
    EXPECT_EQ(err.code(), "PROFILE_WRITE_FAILED");
    EXPECT_EQ(err.message(), "No se pudo reemplazar el archivo: Is a directory (os error 21)");
    EXPECT_EQ(err.params(), (savrun::base::Params{{"motivo", "No se pudo reemplazar el archivo: Is a directory (os error 21)"},
                                                  {"detalle", "Is a directory (os error 21)"}}));
    EXPECT_EQ(err.into_string(),
              "[PROFILE_WRITE_FAILED] No se pudo reemplazar el archivo: Is a directory (os error 21)\n\x1f"
              "params={\"detalle\":\"Is a directory (os error 21)\",\"motivo\":\"No se pudo reemplazar el archivo: "
              "Is a directory (os error 21)\"}");
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(names_in(tmp.root()), std::set<std::string>{"record.json"});
}

TEST(WriteAtomic, ParentThatCannotBeCreatedFailsWithTheSystemText) {
    savrun::testing::TempDataDir tmp;
    std::ofstream(tmp.root() / "file") << "x";
    auto result = write_atomic(tmp.root() / "file" / "sub" / "record.json", "data");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "PROFILE_WRITE_FAILED");
    EXPECT_EQ(result.error().message(), "Not a directory (os error 20)");
    EXPECT_EQ(result.error().params(), (savrun::base::Params{{"motivo", "Not a directory (os error 20)"},
                                                             {"detalle", "Not a directory (os error 20)"}}));
}

TEST(WriteAtomic, BareRootIsNotAStoragePath) {
    auto result = write_atomic("/", "data");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "PROFILE_STORAGE_UNAVAILABLE");
    EXPECT_EQ(result.error().message(), "Ruta de almacenamiento inválida");
    EXPECT_EQ(result.error().params(), (savrun::base::Params{{"motivo", "Ruta de almacenamiento inválida"}}));
}
