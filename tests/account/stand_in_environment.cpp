// The backend selection is read once per process: set up the stand-in
// before any test can read it.
#include <gtest/gtest.h>

#include "support/backend_stand_in.h"

namespace {

class StandInEnvironment : public ::testing::Environment {
public:
    void SetUp() override { savrun::testing::BackendStandIn::get(); }
};

[[maybe_unused]] ::testing::Environment* const stand_in_environment =
    ::testing::AddGlobalTestEnvironment(new StandInEnvironment);

}  // namespace
