// The OAuth connection's fixed redirect ports 41227–41229: these tests hold
// them, so CTest runs them one at a time.
#include <gtest/gtest.h>

#include "mcp/oauth_receiver.h"

namespace savrun::mcp {
namespace {

TEST(CallbackPorts, TheFirstFreePortIsBoundAndTheRegistrationStillListsAllThree) {
    // Holding the first port makes the search move on to 41228. The listener must stay alive until
    // the end, since its destruction would free the port.
    auto held = platform::LoopbackListener::bind(41227, 16);
    ASSERT_TRUE(held) << "port 41227 is in use outside the test";
    auto listener = bind_redirect_listener();
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_EQ(listener->port(), 41228);
    EXPECT_EQ(redirect_uri_for_port(listener->port()), "http://127.0.0.1:41228/callback");
    // The list doesn't depend on which port was bound: 41227 is still in it although it is taken.
    EXPECT_EQ(all_redirect_uris(),
              (std::vector<std::string>{"http://127.0.0.1:41227/callback", "http://127.0.0.1:41228/callback",
                                        "http://127.0.0.1:41229/callback"}));
}

TEST(CallbackPorts, AllThreeTakenIsBusy) {
    auto a = platform::LoopbackListener::bind(41227, 16);
    auto b = platform::LoopbackListener::bind(41228, 16);
    auto c = platform::LoopbackListener::bind(41229, 16);
    // All three must be held by this test before the search starts. One left free would be bound,
    // and no error would come.
    ASSERT_TRUE(a && b && c);
    auto listener = bind_redirect_listener();
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().into_string(),
              "[MCP_OAUTH_CALLBACK_PORTS_BUSY] Los puertos para volver del navegador están ocupados; cierra otros "
              "inicios de sesión y reintenta");
}

}  // namespace
}  // namespace savrun::mcp
