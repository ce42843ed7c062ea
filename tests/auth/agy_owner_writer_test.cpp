#include "auth/agy_owner_writer.h"
#include "auth/agy_owner_writer_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_write.h"
#include "platform/file_lock.h"
#include "support/temp_data_dir.h"
#include "support/error_text.h"

namespace fs = std::filesystem;
using savrun::auth::save_agy_owner;

namespace {

constexpr const char* kOwner = "6F1C2A3B-4d5e-4f60-8a9b-0c1d2e3f4a5b";
constexpr const char* kOther = "11111111-2222-4333-8444-555555555555";

// "[CODE] message", without the params line.
std::string head(const savrun::base::AppError& error) { return "[" + error.code() + "] " + error.message(); }

}  // namespace

TEST(SaveAgyOwner, WritesTheIndentedRecordExactlyAsGiven) {
    savrun::testing::TempDataDir tmp;
    ASSERT_TRUE(save_agy_owner(tmp.data(), kOwner));
    EXPECT_EQ(savrun::core::read_file_bytes(tmp.data() / "agy-dueno.json").value(),
              std::string("{\n  \"owner\": \"") + kOwner + "\"\n}");
    EXPECT_TRUE(fs::is_regular_file(tmp.data() / "perfiles.lock"));
}

TEST(SaveAgyOwner, AnUpperCaseIdIsStoredUnchangedInFiftyThreeBytes) {
    savrun::testing::TempDataDir tmp;
    const std::string upper = "6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B";
    ASSERT_TRUE(save_agy_owner(tmp.data(), upper));
    const auto bytes = savrun::core::read_file_bytes(tmp.data() / "agy-dueno.json").value();
    EXPECT_EQ(bytes.size(), 53u);
    EXPECT_EQ(bytes, "{\n  \"owner\": \"" + upper + "\"\n}");
}

TEST(SaveAgyOwner, IdsOfTheWrongShapeTouchNeitherTheLockNorTheFile) {
    for (const char* id : {"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5",      // 35 characters
                           "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5bb",    // 37
                           "6f1c2a3b4-d5e-4f60-8a9b-0c1d2e3f4a5b",     // dash at 9
                           "6f1c2a3g-4d5e-4f60-8a9b-0c1d2e3f4a5b"}) {  // not hexadecimal
        savrun::testing::TempDataDir tmp;
        fs::create_directories(tmp.data());
        // A held lock would make a wrongly taken path wait and fail otherwise.
        auto other = savrun::platform::open_lock_file(tmp.data() / "perfiles.lock");
        ASSERT_EQ(savrun::platform::try_lock_exclusive(*other).value(), savrun::platform::LockAttempt::Acquired);
        const auto start = std::chrono::steady_clock::now();
        auto result = save_agy_owner(tmp.data(), id);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << id;
        EXPECT_EQ(head(result.error()), "[PROFILE_INVALID_ID] La identidad de Savrun no es un UUID válido") << id;
        EXPECT_FALSE(fs::exists(tmp.data() / "agy-dueno.json")) << id;
    }
}

TEST(SaveAgyOwner, RefusesAnIdThatIsNotUuidTextAndWritesNothing) {
    savrun::testing::TempDataDir tmp;
    auto result = save_agy_owner(tmp.data(), "6f1c2a3b");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "PROFILE_INVALID_ID");
    EXPECT_EQ(result.error().message(), "La identidad de Savrun no es un UUID válido");
    EXPECT_EQ(result.error().params(), (savrun::base::Params{{"motivo", "La identidad de Savrun no es un UUID válido"}}));
    EXPECT_FALSE(fs::exists(tmp.data()));
}

// Holds "perfiles.lock" in `folder` for `hold` through its own open of the
// file: on a thread of this process, or in a child process.
class LockHolder {
public:
    enum class Where { Thread, ChildProcess };

    LockHolder(const fs::path& folder, std::chrono::milliseconds hold, Where where) {
        fs::create_directories(folder);
        if (where == Where::Thread) {
            auto file = savrun::platform::open_lock_file(folder / "perfiles.lock");
            EXPECT_TRUE(file && savrun::platform::try_lock_exclusive(*file) == savrun::platform::LockAttempt::Acquired);
            holder_ = std::thread([file = std::move(file), hold]() mutable {
                std::this_thread::sleep_for(hold);
                file->reset();
            });
            return;
        }
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        child_ = ::fork();
        if (child_ == 0) {
            int fd = ::open((folder / "perfiles.lock").c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            (void)!::write(ready[1], "x", 1);
            ::usleep(static_cast<useconds_t>(hold.count() * 1000));
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the child took the lock";
        ::close(ready[0]);
    }
    ~LockHolder() {
        if (holder_.joinable()) holder_.join();
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }

private:
    std::thread holder_;
    pid_t child_ = -1;
};

struct LockContention {
    const char* name;
    LockHolder::Where where;
    std::chrono::milliseconds hold;
    bool saved;
};

class SaveAgyOwnerContention : public ::testing::TestWithParam<LockContention> {};

TEST_P(SaveAgyOwnerContention, WaitsUpToOneAndAHalfSecondsForTheProfileLock) {
    const auto& c = GetParam();
    savrun::testing::TempDataDir tmp;
    ASSERT_TRUE(save_agy_owner(tmp.data(), kOther));
    const auto before = savrun::core::read_file_bytes(tmp.data() / "agy-dueno.json").value();

    LockHolder holder(tmp.data(), c.hold, c.where);
    const auto start = std::chrono::steady_clock::now();
    auto result = save_agy_owner(tmp.data(), kOwner);
    const auto waited = std::chrono::steady_clock::now() - start;
    const auto now_on_disk = savrun::core::read_file_bytes(tmp.data() / "agy-dueno.json").value();
    if (c.saved) {
        EXPECT_TRUE(result) << result.error();
        EXPECT_GE(waited, c.hold / 2) << "it waited for the holder";
        EXPECT_NE(now_on_disk, before);
    } else {
        EXPECT_EQ(head(result.error()), "[PROFILE_BUSY] Otra instancia está usando los perfiles; vuelve a intentar");
        EXPECT_GE(waited, std::chrono::milliseconds(1500));
        EXPECT_LT(waited, c.hold);
        EXPECT_EQ(now_on_disk, before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, SaveAgyOwnerContention,
    ::testing::Values(LockContention{"ThreadForOneSecond", LockHolder::Where::Thread, std::chrono::milliseconds(1000), true},
                      LockContention{"ThreadForTwoSeconds", LockHolder::Where::Thread, std::chrono::milliseconds(2000), false},
                      LockContention{"ChildForOneSecond", LockHolder::Where::ChildProcess, std::chrono::milliseconds(1000), true},
                      LockContention{"ChildForTwoSeconds", LockHolder::Where::ChildProcess, std::chrono::milliseconds(2000), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveAgyOwner, DataFolderThatCannotBeMadeIsStorageUnavailable) {
    savrun::testing::TempDataDir tmp;
    std::ofstream(tmp.root() / "blocker") << "x";
    auto result = save_agy_owner(tmp.root() / "blocker" / "Savrun", kOwner);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "PROFILE_STORAGE_UNAVAILABLE");
    EXPECT_EQ(result.error().message(), "Almacenamiento de perfiles no disponible: Not a directory (os error 20)");
    EXPECT_EQ(result.error().params(),
              (savrun::base::Params{{"motivo", "Almacenamiento de perfiles no disponible: Not a directory (os error 20)"},
                                    {"detalle", "Not a directory (os error 20)"}}));
}

TEST(SaveAgyOwner, LockFileThatCannotBeOpenedIsStorageUnavailable) {
    savrun::testing::TempDataDir tmp;
    fs::create_directories(tmp.data() / "perfiles.lock");
    auto result = save_agy_owner(tmp.data(), kOwner);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "PROFILE_STORAGE_UNAVAILABLE");
    EXPECT_EQ(result.error().message(), "No se pudo abrir el bloqueo de perfiles: Is a directory (os error 21)");
}
