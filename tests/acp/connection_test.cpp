/*
 * Drives the ACP client from both ends. The parsing tests hand single lines straight to the decode
 * and parse functions, while the wire tests spawn a scripted FakeAcpServer, wrap its process in a
 * connection and send it requests with acp_request. The script is JSON that gives a list of
 * actions per method, and server.received() returns what the client sent, so a test can compare
 * both directions. The same AcpServerPids goes to the spawn and is looked at or closed by the
 * tests. The last group needs no process: it checks how an error or captured output is put into
 * words.
 */
#include "acp/connection.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "acp/connection_internal.h"
#include "acp/server_pids.h"
#include "acp_fake.h"
#include "support/error_text.h"

namespace savrun::acp {
namespace {

using namespace std::chrono_literals;
using savrun::testing::elapsed_since;
using savrun::testing::FakeAcpServer;
using Clock = std::chrono::steady_clock;

// The process is moved into the connection, which from then on is the only handle a test uses. The
// caller keeps the pid registry, so it can check it after closing.
std::shared_ptr<AcpConnection> start(const FakeAcpServer& server, AcpServerPids& pids) {
    auto process = spawn_acp_server(server.command(), pids);
    EXPECT_TRUE(process) << (process ? "" : process.error().into_string());
    auto connection = start_acp_connection(std::move(*process), {});
    EXPECT_TRUE(connection);
    return *connection;
}

// ---- Parsing ---------------------------------------------------------------

struct ParseCase {
    const char* line;
    const char* kind;  // "request", "notification", "response", "invalid"
    // Compared only when message is set.
    std::int64_t code = 0;        // for error responses
    // Null skips the error check. A row that sets it must have the kind "response", because the
    // loop then reads the message as an AcpResponse.
    const char* message = nullptr;
};

TEST(AcpParse, MessageKindsAndErrorCodes) {
    // A response must carry a non-negative integer id, so "7", -1 and 7.0 are all invalid, yet a
    // request from the server may use a string such as "a1". A method with a null id counts as a
    // notification. An error member makes the response a failure even when it is null or a result
    // stands beside it. Codes that don't fit a 64-bit integer fall back to -32603: -32000.5 has a
    // fraction, and 9223372036854775808 is one above the largest value. A message that is not text
    // becomes "error ACP".
    const ParseCase cases[] = {
        {R"({"jsonrpc":"2.0","id":"7","result":{}})", "invalid"},
        {R"({"jsonrpc":"2.0","id":-1,"result":{}})", "invalid"},
        {R"({"jsonrpc":"2.0","id":7.0,"result":{}})", "invalid"},
        {R"({"jsonrpc":"1.0","id":1,"result":{}})", "invalid"},
        {R"(no json)", "invalid"},
        {R"({"jsonrpc":"2.0","id":3,"error":null})", "response", -32603, "error ACP"},
        {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000.5,"message":"m"}})", "response", -32603, "m"},
        {R"({"jsonrpc":"2.0","id":3,"error":{"code":9223372036854775808,"message":"m"}})", "response", -32603, "m"},
        {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32002,"message":7}})", "response", -32002, "error ACP"},
        {R"({"jsonrpc":"2.0","id":3,"result":{"a":1},"error":{"code":5,"message":"x"}})", "response", 5, "x"},
        {R"({"jsonrpc":"2.0","id":3,"result":{"a":1}})", "response"},
        {R"({"jsonrpc":"2.0","id":"a1","method":"fs/read_text_file"})", "request"},
        {R"({"jsonrpc":"2.0","id":null,"method":"session/update"})", "notification"},
        {R"(   {"jsonrpc":"2.0","method":"session/update","params":{}})", "notification"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto message = parse_acp_message(c.line);
        // Whatever is none of the three known alternatives counts as invalid, so the reason for a
        // rejection is not compared here.
        const std::string kind = std::holds_alternative<AcpRequestMessage>(message)  ? "request"
                                 : std::holds_alternative<AcpNotification>(message) ? "notification"
                                 : std::holds_alternative<AcpResponse>(message)     ? "response"
                                                                                    : "invalid";
        EXPECT_EQ(kind, c.kind);
        if (c.message) {
            const auto& outcome = std::get<AcpResponse>(message).outcome;
            // Reading error() needs a failed outcome, hence an ASSERT; it leaves the whole test,
            // so the rows after a failing one don't run.
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().code, c.code);
            EXPECT_EQ(outcome.error().message, c.message);
        }
    }
}

TEST(AcpParse, LinesAreDecodedAndTrimmedAtTheirEndOnly) {
    EXPECT_EQ(decode_acp_line("\r\n"), "");
    // The two leading spaces stay, while the space, tab, CR and LF at the end go.
    EXPECT_EQ(decode_acp_line("  {\"a\":1} \t\r\n"), "  {\"a\":1}");
    // 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, whose three bytes are EF BF BD,
    // instead of failing the line.
    EXPECT_EQ(decode_acp_line("x\xff\n"), "x\xEF\xBF\xBD");
}

// Entries without a usable id are skipped: the number 7 and the one that has only a name. A
// modelId that is not text gives way to id, and a missing or non-text name gives way to the id
// found, so the third object becomes {"c", "c"}.
TEST(AcpParse, ModelsOfASessionAnswer) {
    const auto models = nlohmann::json::parse(
        R"([{"modelId":"a","name":"A"},7,{"id":"b"},{"modelId":1,"id":"c","name":2},{"name":"sin id"}])");
    // next_acp_model moves this iterator past what it has read, skipped entries included; the loop
    // ends when it returns nothing.
    auto at = models.cbegin();
    std::vector<AcpModel> seen;
    while (auto model = next_acp_model(at, models.cend())) seen.push_back(*model);
    EXPECT_EQ(seen, (std::vector<AcpModel>{{"a", "A"}, {"b", "b"}, {"c", "c"}}));
}

// ---- The wire ----------------------------------------------------------------

TEST(AcpConnection, IdsCountFromOneAndAClosedConnectionTakesNone) {
    // With an empty script the fake still answers, as both requests below succeed.
    FakeAcpServer server(nlohmann::json::object());
    AcpServerPids pids;
    auto connection = start(server, pids);
    EXPECT_TRUE(acp_request(*connection, "initialize", acp_initialize_params(), 5s));
    EXPECT_TRUE(acp_request(*connection, "session/new", {{"cwd", "/"}}, 5s));
    const auto received = server.received();
    // ASSERT, since the lines below index both entries.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0]["id"], 1);
    EXPECT_EQ(received[0]["params"], acp_initialize_params());
    EXPECT_EQ(received[0]["params"]["clientInfo"]["name"], "savrun");
    EXPECT_EQ(received[1]["id"], 2);

    // From here on the order matters: the close takes the pid out of the registry, the next
    // request is refused without reaching the server, and only then is the id counter read.
    EXPECT_TRUE(close_acp_server(*connection));
    EXPECT_FALSE(pids.contains(connection->pid()));
    const auto refused = acp_request(*connection, "x", nullptr, 5s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (AcpRpcError{kAcpClientError, "El servidor ACP se cerró", std::nullopt}));
    // Two requests used ids 1 and 2. The refused one took none, otherwise this would be 4.
    EXPECT_EQ(connection->take_id(), 3u);
}

TEST(AcpConnection, WrongIdFormsAreIgnoredAndTheRequestWaitsToItsDeadline) {
    // The request goes out with id 1, and the script answers with the text "1" and with -1. If
    // either were converted to the number, the request would succeed instead of running into its
    // deadline.
    FakeAcpServer server(nlohmann::json({{"methods",
                           {{"initialize",
                             {{{"raw", R"({"jsonrpc":"2.0","id":"1","result":{}})"}},
                              {{"raw", R"({"jsonrpc":"2.0","id":-1,"result":{}})"}}}}}}}));
    AcpServerPids pids;
    auto connection = start(server, pids);
    const auto begin = Clock::now();
    const auto outcome = acp_request(*connection, "initialize", acp_initialize_params(), 1s);
    const auto took = elapsed_since(begin);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, kAcpClientError);
    EXPECT_EQ(outcome.error().message, "El servidor ACP no respondió a initialize a tiempo");
    // The wait may not end before its 1 s deadline, and may overrun it by 200 ms at most.
    EXPECT_GE(took, 1000ms);
    EXPECT_LE(took, 1200ms);
    // The entry of a timed-out request must be gone, or the table would grow with each request
    // that gets no answer.
    EXPECT_EQ(connection->pending()->size(), 0u);
    EXPECT_TRUE(close_acp_server(*connection));
}

TEST(AcpConnection, ServerErrorsKeepTheirCodeAndUnservedRequestsAreRefusedWithTheirOwnId) {
    // While initialize is still open, the server sends a request of its own with the id "a1", and
    // only afterwards gives the error reply. So the client has to answer one request in the middle
    // of waiting for another.
    FakeAcpServer server(
        nlohmann::json({{"methods",
          {{"initialize",
            {{{"request", {{"id", "a1"}, {"method", "fs/read_text_file"}, {"params", {{"path", "/etc/passwd"}}}}},
              {"await", true}},
             {{"reply", {{"error", {{"code", -32002}, {"message", "no encontrado"}, {"data", {{"x", 1}}}}}}}}}}}}}));
    AcpServerPids pids;
    auto connection = start(server, pids);
    const auto outcome = acp_request(*connection, "initialize", acp_initialize_params(), 5s);
    ASSERT_FALSE(outcome);
    // Code, message and data all arrive as the server sent them.
    EXPECT_EQ(outcome.error(), (AcpRpcError{-32002, "no encontrado", nlohmann::json{{"x", 1}}}));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    // received[0] is the initialize request and received[1] the client's refusal. Comparing the
    // dump as text works because nlohmann::json keeps object keys sorted; it also shows that the
    // id stays a string.
    EXPECT_EQ(received[1].dump(),
              R"({"error":{"code":-32601,"message":"fs/read_text_file no está soportado"},"id":"a1","jsonrpc":"2.0"})");
    EXPECT_TRUE(close_acp_server(*connection));
}

// ---- Limits ----------------------------------------------------------------

TEST(AcpConnection, ALineOfSixteenMebibytesIsReadAndOneByteMoreClosesTheConnection) {
    // Tests both sides of the limit: exactly kAcpMaxLineBytes passes and the default reply after
    // it is read, while one byte more ends the connection.
    for (const std::size_t bytes : {kAcpMaxLineBytes, kAcpMaxLineBytes + 1}) {
        SCOPED_TRACE(bytes);
        FakeAcpServer server(nlohmann::json({{"methods", {{"initialize", {{{"line_bytes", bytes}}, {{"reply", "default"}}}}}}}));
        AcpServerPids pids;
        auto connection = start(server, pids);
        const auto begin = Clock::now();
        const auto outcome = acp_request(*connection, "initialize", acp_initialize_params(), 20s);
        if (bytes == kAcpMaxLineBytes) {
            EXPECT_TRUE(outcome);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().message, "El servidor ACP se cerró");
            // Well below the request's 20 s, so the failure came from the close and not from the
            // deadline.
            EXPECT_LT(elapsed_since(begin), 10s);
            EXPECT_TRUE(connection->closed()->load());
        }
        EXPECT_TRUE(close_acp_server(*connection));
    }
}

TEST(AcpConnection, ACancelFlagEndsTheWaitWithinASlice) {
    // An empty action list means that initialize is never answered, which leaves only the flag to
    // end the wait before 30 s.
    FakeAcpServer server(nlohmann::json({{"methods", {{"initialize", nlohmann::json::array()}}}}));
    AcpServerPids pids;
    auto connection = start(server, pids);
    std::atomic<bool> cancel{false};
    Clock::time_point set_at;
    std::thread setter([&] {
        std::this_thread::sleep_for(300ms);
        set_at = Clock::now();
        cancel.store(true);
    });
    const auto outcome = acp_request(*connection, "initialize", acp_initialize_params(), 30s, &cancel);
    // Taken before the join, so that the time the thread needs to finish doesn't count.
    const auto ended_at = Clock::now();
    // Must come before the first ASSERT: leaving the test with a joinable thread would call
    // std::terminate. It also makes set_at, written by that thread, readable here without a race.
    setter.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "cancelado");
    // Measured from the flag to the end of the wait: one slice of the wait,
    // with room for a slow or instrumented build, and far from the request's
    // own 30 s.
    EXPECT_LT(ended_at - set_at, 2s);
    EXPECT_EQ(connection->pending()->size(), 0u);
    EXPECT_TRUE(close_acp_server(*connection));
}

TEST(AcpConnection, AServerThatExitsFailsEveryWaitingRequestAtOnce) {
    // initialize waits 300 ms and then exits with status 4, and session/new is never answered. The
    // pause gives the second thread time to have its request waiting when the server goes.
    FakeAcpServer server(nlohmann::json({{"methods", {{"initialize", {{{"sleep_ms", 300}}, {{"exit", 4}}}}, {"session/new", nlohmann::json::array()}}}}));
    AcpServerPids pids;
    auto connection = start(server, pids);
    const auto begin = Clock::now();
    // Written by the other thread and read only after its join.
    std::optional<AcpOutcome> second;
    std::thread other([&] { second = acp_request(*connection, "session/new", {{"cwd", "/"}}, 30s); });
    const auto first = acp_request(*connection, "initialize", acp_initialize_params(), 30s);
    other.join();
    EXPECT_LT(elapsed_since(begin), 5s);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "El servidor ACP se cerró");
    // The outer optional says that the thread stored a result, the inner test that this result is
    // an error.
    ASSERT_TRUE(second && !*second);
    EXPECT_EQ(second->error().message, "El servidor ACP se cerró");
    const auto status = close_acp_server(*connection);
    ASSERT_TRUE(status);
    // Killed by the stop, or its own exit when that came first.
    EXPECT_TRUE(*status == 4u || *status == 128u + 9u);
    // Closing again is allowed and returns the same status.
    EXPECT_EQ(close_acp_server(*connection), *status);
}

TEST(AcpConnection, NoServerStartsOnceTheShutdownBegan) {
    FakeAcpServer server(nlohmann::json::object());
    AcpServerPids pids;
    (void)pids.close();
    // The registry was closed first, so the spawn has to refuse before any process exists.
    const auto refused = spawn_acp_server(server.command(), pids);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Savrun se está cerrando");
    // Gives a server started by mistake time to write its log. Without the pause the missing file
    // could just mean that it was slow.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(server.log_path()));
}

TEST(AcpConnection, AProgramThatCannotStartIsReported) {
    AcpServerPids pids;
    const auto failed = spawn_acp_server(core::Command("/nonexistent/acp-server"), pids);
    ASSERT_FALSE(failed);
    // Only the prefix is compared, because the rest is the reason given for the failed start.
    EXPECT_TRUE(failed.error().into_string().starts_with("No se pudo iniciar el servidor ACP: "));
}

// Real ACP servers (Qwen Code) put the cause under a generic message; the
// texts are the ones they give for a missing key and no network.
TEST(AcpErrorWords, TheDetailsFollowTheMessage) {
    // Details are added after a colon only when they say something new: blank ones and a repeat of
    // the message are dropped. Details that are not text are written as JSON, and 400 characters
    // are cut to 300.
    struct Case {
        const char* name;
        // Null stands for an error without data; the loop then leaves error.data empty.
        Json data;
        std::string words;
    } cases[] = {
        {"no data", nullptr, "Internal error"},
        {"a missing key", Json{{"details", "Missing API key for openai auth. Set OPENAI_API_KEY."}},
         "Internal error: Missing API key for openai auth. Set OPENAI_API_KEY."},
        {"no network", Json{{"details", "Connection error."}}, "Internal error: Connection error."},
        {"details that are not text", Json{{"details", Json{{"status", 401}}}}, R"(Internal error: {"status":401})"},
        {"blank details", Json{{"details", "  "}}, "Internal error"},
        {"details as the message", Json{{"details", "Internal error"}}, "Internal error"},
        {"long details", Json{{"details", std::string(400, 'x')}}, "Internal error: " + std::string(300, 'x')},
    };
    for (const auto& c : cases) {
        AcpRpcError error{kAcpInternalError, "Internal error", std::nullopt};
        if (!c.data.is_null()) error.data = c.data;
        EXPECT_EQ(acp_error_words(error), c.words) << c.name;
    }
}

// The search runs from the end and passes over lines that hold only blanks or brackets. The line
// found is returned untouched, as in "  status: 401,", which keeps its indent; if none is left the
// result is nullopt.
TEST(AcpErrorWords, TheLastLineShownSaysSomething) {
    struct Case {
        std::vector<std::string> lines;
        std::optional<std::string> shown;
    } cases[] = {
        {{"Error: request failed {", "  status: 401,", "}"}, "  status: 401,"},
        {{"[API Error: Connection error.]", "", "  ] ", "}"}, "[API Error: Connection error.]"},
        {{"}", "]"}, std::nullopt},
        {{}, std::nullopt},
        {{"fin"}, "fin"},
    };
    // back() on an empty vector is undefined, and one of the cases has no lines.
    for (const auto& c : cases) EXPECT_EQ(last_telling_line(c.lines), c.shown) << (c.lines.empty() ? "" : c.lines.back());
}

}  // namespace
}  // namespace savrun::acp
