// A build record of the Antigravity ACP server for tests: this system has
// none, so the tests bring their own, named as the vendor's zip names them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "acp/agy_acp.h"
#include "acp/agy_acp_internal.h"
#include "support/run_process.h"

namespace savrun::acp::testing {

inline AgyServerBuild test_agy_build(std::uint64_t server_size = 81'437'336,
                                     std::uint64_t harness_size = 145'548'952) {
    AgyServerBuild build;
    build.version = "1.3.0";
    build.download_url = "https://descargas.example.com/agy-extensions/releases/windows/agy-acp-server-1.3.0-windows-x86_64.zip";
    build.download_host = "descargas.example.com";
    build.digest = std::string(64, '0');
    build.download_size = kAgyServerDownloadBytes;
    build.server_exe = "agy_acp_server.exe";
    build.server_size = server_size;
    build.harness_exe = "localharness_external.exe";
    build.harness_size = harness_size;
    return build;
}

// Installs the scripted ACP server (tests/fakes/acp_server.cpp) as the
// complete build's server program under `agy_dir`/servidor/1.3.0, and
// answers the record that names it. Started without arguments, it follows
// "acp-script.json" in its working folder, the account's profile.
inline AgyServerBuild install_fake_agy_server(const std::filesystem::path& agy_dir) {
    const auto server = savrun::testing::fake_binary("acp_server");
    const auto folder = agy_dir / "servidor" / "1.3.0";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(server, folder / "agy_acp_server.exe");
    std::ofstream(folder / "localharness_external.exe") << "abc";
    std::ofstream(folder / ".completo") << "1.3.0\n";
    return test_agy_build(std::filesystem::file_size(server), 3);
}

}  // namespace savrun::acp::testing
