// The machine's description from a fixture tree of the system's information
// files, with the NVIDIA tool and the PCI lister stood in for on a
// temporary PATH.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/refreshed_path.h"
#include "setup/update_cli_internal.h"
#include "support/error_text.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "usage/local_models.h"

namespace savrun::usage {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

void write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

class SystemSpecs : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        saved_path_ = core::refreshed_path();
        core::store_refreshed_path(bin_.path().string());
        env_.set("HOME", home_.path().string()).unset("OLLAMA_MODELS");
        sources_.root = root_.path();
        sources_.free_bytes = [this](const fs::path& folder) -> std::optional<std::uint64_t> {
            asked_ = folder;
            return free_;
        };
    }
    void TearDown() override {
        core::store_refreshed_path(saved_path_.value_or(""));
        SignedInTest::TearDown();
    }

    void tool(const std::string& name, const Json& script) {
        fs::create_symlink(testing::fake_binary("cli_version"), bin_.path() / name);
        Json full = script;
        full["anyArgs"] = true;
        std::ofstream(bin_.path() / (name + ".json")) << full.dump();
    }
    std::string tool_args(const std::string& name) {
        std::ifstream in(bin_.path() / (name + ".log"));
        std::string line;
        std::getline(in, line);
        return line;
    }
    void card(const std::string& card, const std::string& vendor, const std::string& slot,
              std::optional<std::string> vram = std::nullopt, const std::string& driver = "amdgpu") {
        const auto device = root_ / "sys/class/drm" / card / "device";
        write(device / "vendor", vendor + "\n");
        write(device / "uevent", "DRIVER=" + driver + "\nPCI_CLASS=30000\nPCI_SLOT_NAME=" + slot + "\n");
        if (vram) write(device / "mem_info_vram_total", *vram + "\n");
    }
    Json specs() {
        auto result = system_specs(me_, sources_);
        EXPECT_TRUE(result) << result.error();
        return result ? Json::parse(result->dump()) : Json();
    }

    testing::TempDir root_;
    testing::TempDir bin_;
    testing::TempDir home_;
    testing::ScopedEnv env_;
    std::optional<std::string> saved_path_;
    SpecsSources sources_;
    std::optional<std::uint64_t> free_ = 120'000'000'000;
    fs::path asked_;
};

TEST_F(SystemSpecs, DescribesTheMachineFromItsOwnFilesAndTools) {
    // 16,646,144 kB = 17,045,651,456 bytes.
    write(root_ / "proc/meminfo", "MemTotal:       16646144 kB\nMemFree:         1000000 kB\n");
    write(root_ / "proc/cpuinfo",
          "processor\t: 0\nmodel name\t:  AMD Ryzen 7 7700X 8-Core Processor \ncpu cores\t: 8\n\n"
          "processor\t: 1\nmodel name\t: otro\ncpu cores\t: 99\n");
    tool("nvidia-smi", {{"out", "NVIDIA GeForce RTX 4070, 12282, 00000000:01:00.0\nsin coma\n"
                                "Tesla Vieja, [N/A], 00000000:05:00.0\n"}});
    tool("lspci", {{"out", "0000:00:1f.3 \"Audio device\" \"Intel Corporation\" \"Cannon Lake\" -r10 \"x\" \"y\"\n"
                           "0000:01:00.0 \"VGA compatible controller\" \"NVIDIA Corporation\" \"AD104 [GeForce RTX 4070]\" "
                           "-ra1 \"Micro-Star\" \"Device 5110\"\n"
                           "0000:03:00.0 \"VGA compatible controller\" \"Advanced Micro Devices, Inc. [AMD/ATI]\" "
                           "\"Navi 23\" \"x\" \"y\"\n"}});
    card("card0", "0x10de", "0000:01:00.0", std::nullopt, "nvidia");
    card("card1", "0x1002", "0000:03:00.0", "8589934592");
    card("card2", "0x8086", "0000:00:02.0", std::nullopt, "i915");
    write(root_ / "sys/class/drm/card0-DP-1/status", "connected\n");
    env_.set("OLLAMA_MODELS", "  \t");

    const auto answer = specs();
    const Json expected = {
        {"ramGb", 16},
        {"cpu", "AMD Ryzen 7 7700X 8-Core Processor"},
        {"cores", 8},
        {"gpus",
         {{{"name", "NVIDIA GeForce RTX 4070"}, {"vramGb", 12.0}, {"exact", true}, {"nvidia", true}, {"metal", false}},
          {{"name", "Tesla Vieja"}, {"vramGb", nullptr}, {"exact", true}, {"nvidia", true}, {"metal", false}},
          {{"name", "Advanced Micro Devices, Inc. [AMD/ATI] Navi 23"},
           {"vramGb", 8.0},
           {"exact", false},
           {"nvidia", false},
           {"metal", false}},
          {{"name", "i915 (0000:00:02.0)"}, {"vramGb", nullptr}, {"exact", false}, {"nvidia", false}, {"metal", false}}}},
        {"modelsDir", (home_.path() / ".ollama" / "models").string()},
        {"diskFreeGb", 111.8},
    };
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(asked_, home_.path() / ".ollama" / "models");
    EXPECT_EQ(tool_args("nvidia-smi"), R"(["--query-gpu=name,memory.total,pci.bus_id","--format=csv,noheader,nounits"])");
    EXPECT_EQ(tool_args("lspci"), R"(["-mm","-D"])");
}

TEST_F(SystemSpecs, WithoutToolsOrCardsOnlyTheBasics) {
    write(root_ / "proc/meminfo", "MemTotal: 8000000 kB\n");
    env_.set("OLLAMA_MODELS", "/datos/modelos ");
    free_ = std::nullopt;
    const auto answer = specs();
    EXPECT_EQ(answer, (Json{{"ramGb", 8},
                            {"cpu", ""},
                            {"cores", 0},
                            {"gpus", Json::array()},
                            {"modelsDir", "/datos/modelos "},
                            {"diskFreeGb", nullptr}}));
}

TEST_F(SystemSpecs, FailuresAndTheirCodes) {
    // No memory figure: the description cannot be made.
    auto missing = system_specs(me_, sources_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "LOCAL_MODELS_HARDWARE_UNREADABLE");
    EXPECT_TRUE(missing.error().message().starts_with("No se pudo leer el hardware: /proc/meminfo: "));

    write(root_ / "proc/meminfo", "MemFree: 1 kB\n");
    missing = system_specs(me_, sources_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "[LOCAL_MODELS_HARDWARE_UNREADABLE] No se pudo leer el hardware: /proc/meminfo no "
                               "indica MemTotal\n\x1fparams={\"motivo\":\"/proc/meminfo no indica MemTotal\"}");

    // A tool that outlives the probe's limit.
    write(root_ / "proc/meminfo", "MemTotal: 8000000 kB\n");
    tool("nvidia-smi", {{"out", "x, 1\n"}, {"sleepMs", 4000}});
    sources_.limit = 1s;
    const auto start = std::chrono::steady_clock::now();
    const auto slow = system_specs(me_, sources_);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().code(), "LOCAL_MODELS_CHECK_FAILED");
    EXPECT_EQ(slow.error().params().size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    // A tool that fails lists nothing, and the rest still answers.
    fs::remove(bin_.path() / "nvidia-smi.json");
    std::ofstream(bin_.path() / "nvidia-smi.json") << R"({"anyArgs":true,"out":"x, 1\n","exit":9})";
    sources_.limit = 20s;
    const auto answer = specs();
    EXPECT_EQ(answer["gpus"], Json::array());
}

TEST_F(SystemSpecs, AnotherAccountIsRefused) {
    write(root_ / "proc/meminfo", "MemTotal: 8000000 kB\n");
    const core::Identity old{me_.user_id, me_.generation - 1};
    const auto result = system_specs(old, sources_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), testing::kIdentityChangedText);
}

TEST(SpecsReading, NumbersAndAddresses) {
    EXPECT_EQ(gib_tenths(120'000'000'000), 111.8);
    EXPECT_EQ(gib_tenths(8'589'934'592), 8.0);
    EXPECT_EQ(round_to_tenth(0.25), 0.3);
    EXPECT_EQ(read_pci_address("00000000:01:00.0"), (PciAddress{0, 1, 0, 0}));
    EXPECT_EQ(read_pci_address("0000:01:00.0"), read_pci_address("01:00.0"));
    EXPECT_EQ(read_pci_address("0001:a1:1f.7"), (PciAddress{1, 0xa1, 0x1f, 7}));
    for (const char* bad : {"", "01:00", "x:01:00.0", "1:2:3:4.0", "01:00.z"}) EXPECT_EQ(read_pci_address(bad), std::nullopt) << bad;

    const auto cards = read_nvidia_cards("NVIDIA A, 12282, 00000000:01:00.0\r\nsin coma\nB,6144.5\nC, no\n");
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].name, "NVIDIA A");
    EXPECT_EQ(cards[0].vram_gb, 12.0);
    EXPECT_EQ(cards[0].address, (PciAddress{0, 1, 0, 0}));
    EXPECT_EQ(cards[1].vram_gb, 6.0);
    EXPECT_EQ(cards[1].address, std::nullopt);
    EXPECT_EQ(cards[2].vram_gb, std::nullopt);
}

}  // namespace
}  // namespace savrun::usage
