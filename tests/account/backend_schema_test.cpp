/*
 * Compares the schema script carried in the program with db/schema.sql from the source tree, and
 * the version string with the script's SHA-256 digest.
 */
#include "platform/sha256.h"
#include "account/backend_schema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <span>

#include "base/encoding.h"

namespace savrun::account {
namespace {

// Binary mode leaves line ends untouched. A file that cannot be opened yields an empty string,
// which the first test rejects before comparing.
std::string repository_schema() {
    std::ifstream in(std::string(SAVRUN_SOURCE_DIR) + "/db/schema.sql", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(BackendSchema, CarriesTheRepositoryScriptByteForByte) {
    const std::string file = repository_schema();
    ASSERT_FALSE(file.empty());
    const auto& schema = backend_schema();
    EXPECT_EQ(schema.text.size(), file.size());
    EXPECT_TRUE(schema.text == file);
    // The script keeps its CRLF line ends inside the program.
    EXPECT_NE(schema.text.find("\r\n"), std::string_view::npos);
    // A terminating zero counted into the view would show up here.
    EXPECT_EQ(schema.text.find('\0'), std::string_view::npos);
}

TEST(BackendSchema, VersionIsTheFirstSixBytesOfTheDigest) {
    const std::string file = repository_schema();
    const auto digest = platform::sha256_digest(file);
    EXPECT_EQ(backend_schema().digest, digest);
    const std::string version = schema_version();
    ASSERT_EQ(version.size(), 12u);
    // Six bytes at two hex digits each give the 12 characters asserted above.
    EXPECT_EQ(version, base::to_hex(std::span(digest).first(6)));
    for (char c : version) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << version;
}

}  // namespace
}  // namespace savrun::account
