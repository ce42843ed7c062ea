#include <gtest/gtest.h>

#include "setup/commands.h"
#include "support/error_text.h"

namespace savrun::setup {
namespace {

TEST(CandidateAcceptanceCancel, AlwaysRefusesOnThisPlatform) {
    auto answer = candidate_acceptance_cancel(core::Identity{"0a1b2c3d-4e5f-6789-abcd-ef0123456789", 1}, "a1");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().into_string(), "La aceptación local solo está disponible en compilaciones de desarrollo para macOS");
}

}  // namespace
}  // namespace savrun::setup
