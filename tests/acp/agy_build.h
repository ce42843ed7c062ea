// A build record of the Antigravity ACP server for tests: this system has
// none, so the tests bring their own, named as the vendor's zip names them.
#pragma once

#include <cstdint>
#include <string>

#include "acp/agy_acp.h"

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

}  // namespace savrun::acp::testing
