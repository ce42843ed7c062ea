#include "shell/commands.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace savrun::shell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(PathsExist, KeepsFoldersAndLinksToFoldersInInputOrder) {
    testing::TempDir dir;
    const auto folder = dir / "proyecto";
    const auto target = dir / "destino";
    fs::create_directories(folder);
    fs::create_directories(target);
    const auto file = testing::write_file(dir / "notas.txt", "x");
    const auto link = dir / "enlace";
    fs::create_directory_symlink(target, link);
    const auto gone = dir / "roto";
    fs::create_directory_symlink(dir / "borrado", gone);

    const std::vector<std::string> paths = {folder.string(), (dir / "no-existe").string(), file.string(),
                                            link.string(), gone.string(), folder.string()};
    EXPECT_EQ(*paths_exist(paths), Json::array({folder.string(), link.string(), folder.string()}));
}

TEST(PathsExist, EmptyAndMalformedInput) {
    EXPECT_EQ(*paths_exist({}), Json::array());
    EXPECT_EQ(*paths_exist({"", std::string("/\0x", 3), "relativo/que/no/existe"}), Json::array());
}

}  // namespace
}  // namespace savrun::shell
