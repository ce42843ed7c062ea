// The backend choice is read once per process: build the hosted stand-in's
// settings before any test can read it.
#include <gtest/gtest.h>

namespace savrun::account {
void prepare_hosted_stand_in();
}

namespace {

class HostedEnvironment : public ::testing::Environment {
public:
    void SetUp() override { savrun::account::prepare_hosted_stand_in(); }
};

[[maybe_unused]] ::testing::Environment* const hosted_environment =
    ::testing::AddGlobalTestEnvironment(new HostedEnvironment);

}  // namespace
