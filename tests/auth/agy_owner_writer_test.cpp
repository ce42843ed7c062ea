#include "auth/agy_owner_writer.h"

#include <sys/file.h>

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

}  // namespace

TEST(SaveAgyOwner, WritesTheIndentedRecordExactlyAsGiven) {
    savrun::testing::TempDataDir tmp;
    ASSERT_TRUE(save_agy_owner(tmp.data(), kOwner));
    EXPECT_EQ(savrun::core::read_file_bytes(tmp.data() / "agy-dueno.json").value(),
              std::string("{\n  \"owner\": \"") + kOwner + "\"\n}");
    EXPECT_TRUE(fs::is_regular_file(tmp.data() / "perfiles.lock"));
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

TEST(SaveAgyOwner, LockHeldElsewhereGivesProfileBusyAfterHalfASecond) {
    savrun::testing::TempDataDir tmp;
    fs::create_directories(tmp.data());
    auto other = savrun::platform::open_lock_file(tmp.data() / "perfiles.lock");
    ASSERT_TRUE(other);
    ASSERT_EQ(savrun::platform::try_lock_exclusive(*other).value(), savrun::platform::LockAttempt::Acquired);

    auto start = std::chrono::steady_clock::now();
    auto result = save_agy_owner(tmp.data(), kOwner);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "PROFILE_BUSY");
    EXPECT_EQ(result.error().message(), "Otra instancia está usando los perfiles; vuelve a intentar");
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(tmp.data() / "agy-dueno.json"));

    // Released within the patience window: the write goes through.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        other->reset();
    });
    EXPECT_TRUE(save_agy_owner(tmp.data(), kOwner));
    release.join();
}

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
