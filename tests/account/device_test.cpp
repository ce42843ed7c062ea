/*
 * Tests how the device record, an id and a name, is read from device.json or made anew, and where
 * the name comes from. Most tests prepare a file state in a temporary folder, ask for the device,
 * then look at both the returned record and what is left on disk. The outcomes differ by cause:
 * absent or damaged content is replaced, while something that cannot be read is left alone and the
 * new id is not kept.
 */
#include "account/device.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "fifo.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace savrun::account {
namespace device_test {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// regex_match needs the whole string to fit, so the id must be exactly 32 lowercase hex digits.
bool is_made_id(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{32}")); }

class DeviceFile : public ::testing::Test {
protected:
    // A fixed name makes the written JSON predictable whatever machine runs the test.
    void SetUp() override { env_.set("COMPUTERNAME", "mesa-7"); }
    std::filesystem::path file() const { return dir_ / "device.json"; }

    TempDir dir_;
    ScopedEnv env_;
};

TEST_F(DeviceFile, AMissingFileIsMadeAndWrittenPrettyPrinted) {
    auto device = read_or_make_device(dir_.path());
    EXPECT_TRUE(is_made_id(device.id)) << device.id;
    EXPECT_EQ(device.name, "mesa-7");
    EXPECT_EQ(read_file(file()), "{\n  \"id\": \"" + device.id + "\",\n  \"name\": \"mesa-7\"\n}");
    // The next start reads the same record back.
    EXPECT_EQ(read_or_make_device(dir_.path()), device);
}

TEST_F(DeviceFile, AStoredRecordIsUsedAsItIs) {
    write_file(file(), R"({"id": "", "name": "x", "extra": 1})");
    // An empty id is accepted and the extra key ignored. The file must also stay unchanged, so
    // reading does not rewrite it in the pretty-printed form.
    EXPECT_EQ(read_or_make_device(dir_.path()), (Device{"", "x"}));
    EXPECT_EQ(read_file(file()), R"({"id": "", "name": "x", "extra": 1})");
}

TEST_F(DeviceFile, ADamagedFileIsReplaced) {
    // Covers a wrong top-level type, text after the object, an id that is not a string, and an
    // empty file.
    for (const char* damaged : {"[1, 2]", R"({"id": "a", "name": "b"} trailing)", R"({"id": 5, "name": "b"})", ""}) {
        write_file(file(), damaged);
        auto device = read_or_make_device(dir_.path());
        EXPECT_TRUE(is_made_id(device.id)) << damaged;
        EXPECT_EQ(read_file(file()), device_json(device).dump(2)) << damaged;
    }
}

TEST_F(DeviceFile, AFileThatCannotBeReadIsNeverOverwritten) {
    // A folder in the file's place cannot be read: this process gets an id
    // of its own and what is on disk stays for a later start.
    std::filesystem::create_directories(file());
    testing::write_file(file() / "keep", "x");
    auto first = read_or_make_device(dir_.path());
    auto second = read_or_make_device(dir_.path());
    EXPECT_TRUE(is_made_id(first.id));
    // Two calls giving different ids show that nothing was stored between them.
    EXPECT_NE(first.id, second.id);
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    EXPECT_TRUE(std::filesystem::exists(file() / "keep"));
}

TEST_F(DeviceFile, AFifoInItsPlaceIsAFileThatCannotBeRead) {
    ASSERT_TRUE(test_fifo::make_fifo(file()));
    // Runs the read under a five-second limit, so that a blocking open shows up as an empty result
    // instead of hanging the whole run.
    auto device = test_fifo::within(file(), std::chrono::seconds(5), [&] { return read_or_make_device(dir_.path()); });
    ASSERT_TRUE(device) << "reading device.json waited on the FIFO";
    EXPECT_TRUE(is_made_id(device->id));
    struct stat info {};
    // lstat inspects the path without opening it, so this check cannot block on the FIFO itself.
    ASSERT_EQ(::lstat(file().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "left alone for a later start";
}

TEST_F(DeviceFile, NoAccountScopeKeepsTheRecordInMemory) {
    auto device = read_or_make_device(std::nullopt);
    EXPECT_TRUE(is_made_id(device.id));
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST(DeviceName, ComesFromTheEnvironmentInOrder) {
    ScopedEnv env;
    // Both variables are set to show the order: COMPUTERNAME wins, and HOSTNAME is used once it is
    // gone.
    env.set("COMPUTERNAME", "uno").set("HOSTNAME", "dos");
    EXPECT_EQ(device_display_name(), "uno");
    env.unset("COMPUTERNAME");
    EXPECT_EQ(device_display_name(), "dos");
    env.set("HOSTNAME", "");
    EXPECT_EQ(device_display_name(), "") << "an empty value counts as set";
    // The bytes 0xff and 0xfe cannot occur in valid UTF-8. Unlike the empty value above, such a
    // name falls through to the fixed default.
    env.set("HOSTNAME", "\xff\xfe");
    EXPECT_EQ(device_display_name(), "Este equipo") << "a value that is not Unicode is skipped";
    env.unset("HOSTNAME");
    EXPECT_EQ(device_display_name(), "Este equipo");
}

}  // namespace device_test
}  // namespace savrun::account
