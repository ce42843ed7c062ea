/*
 * Runs a backend process over a fresh database and reaches it in two ways: HTTP for requests,
 * settings, users and mail, and psql for direct SQL. start() forks the spawn program, waits for
 * one line of JSON on its standard output and takes the address and both keys from it; the
 * destructor ends the whole process group. LiveProcess holds one such backend and the account
 * state for the process, and its constructor writes the selection file before it asks which
 * backend is active. reset() clears account state between tests while the backend and its database
 * stay as they are.
 */
#include "support/live_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "account/active_backend.h"
#include "account/active_session.h"
#include "account/pending_signups.h"
#include "account/session_install.h"
#include "account/session_slots.h"
#include "core/data_dir.h"
#include "core/identity.h"
#include "platform/http.h"
#include "support/start_up_hooks.h"
#include "platform/process.h"
#include "platform/random.h"
#include "base/encoding.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace savrun::testing {

namespace {

// Copies the entries into strings of its own, so that pointers taken from the result last as long
// as the returned vector does.
std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.emplace_back(*e);
    return out;
}

// The process id keeps test processes running at once apart, and the random bytes keep names
// within one process apart. Process 4321 with the bytes 1 to 5 gets acct_4321_0102030405.
std::string fresh_database_name() {
    std::array<std::uint8_t, 5> bytes{};
    (void)platform::fill_random(bytes);
    return "acct_" + std::to_string(::getpid()) + "_" + base::to_hex(bytes);
}

// One line from a pipe, waiting at most `limit`.
std::optional<std::string> read_line(int fd, std::chrono::seconds limit) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + limit;
    // The 100 ms poll lets the time limit be checked even while the writer is silent. End of file
    // or a read error before the newline answers none, and the part read so far is dropped.
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return std::nullopt;
}

// psql on a database of the test cluster; its messages go to standard error.
bool run_psql(const std::string& database, std::vector<std::string> args) {
    // SAVRUN_TEST_PG must be set here, as a string cannot be built from null; start() checks it
    // before any LiveBackend exists. The env program finds psql on the PATH, and -X keeps a
    // personal psqlrc from changing the run. Without ON_ERROR_STOP, psql would carry on after a
    // failed statement in a script and still exit with 0.
    platform::SpawnSpec spec;
    spec.program = "/usr/bin/env";
    spec.argv = {spec.program, "psql", std::string(std::getenv("SAVRUN_TEST_PG")) + " dbname=" + database, "-X", "-q",
                 "-v", "ON_ERROR_STOP=1"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.envp = current_environment();
    spec.stdin_mode = platform::StdioMode::Null;
    spec.stdout_mode = platform::StdioMode::Null;
    auto child = platform::spawn(spec);
    if (!child) return false;
    auto status = platform::wait_for_exit(child->pid);
    return status && platform::exit_code_of(*status) == 0;
}

std::shared_ptr<platform::HttpClient> client() {
    // Made on the first request and shared by all backends of the process; initialisation of a
    // local static is thread-safe.
    static auto shared = platform::make_http_client({});
    return shared;
}

}  // namespace

bool live_backend_configured() {
    return std::getenv("SAVRUN_TEST_PG") && std::getenv("SAVRUN_TEST_SPAWN_BACKEND");
}

std::unique_ptr<LiveBackend> LiveBackend::start(std::string& why, const std::vector<std::string>& options) {
    if (!live_backend_configured()) {
        why = "SAVRUN_TEST_PG and SAVRUN_TEST_SPAWN_BACKEND are not set (run under tests/fakes/supabase/with-backend.sh)";
        return nullptr;
    }
    std::unique_ptr<LiveBackend> backend(new LiveBackend());
    backend->database_ = fresh_database_name();
    const std::string program = std::getenv("SAVRUN_TEST_SPAWN_BACKEND");
    std::vector<std::string> args{program, "--database", backend->database_};
    args.insert(args.end(), options.begin(), options.end());
    const auto env = current_environment();
    // These arrays point into args and env, so neither vector may change or go away before execve.
    // They are filled before the fork because the child should not allocate memory between fork
    // and execve. The null at the end marks where each array stops.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    backend->log_ = std::filesystem::temp_directory_path() / ("savrun-standin-" + backend->database_ + ".log");

    // Close-on-exec keeps both ends out of programs started elsewhere in the process; the copy
    // that dup2 makes on descriptor 1 does not carry the flag and so survives execve.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        why = "no pipe for the stand-in";
        return nullptr;
    }
    // A log that cannot be opened does not stop the start: the child then sends its standard error
    // to /dev/null.
    int log = ::open(backend->log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Done by hand rather than through the application's process runner: the
    // stand-in must end with this test process even when it crashes, or it
    // would hold the output of the whole test run open.
    pid_t pid = ::fork();
    // The death signal is tied to the thread that forked, so start() belongs on a thread that
    // outlives the backend. A process group of its own lets the destructor signal the program
    // together with its children. If execve fails, _exit leaves without running the exit handlers
    // copied from the parent, and the closed pipe ends the wait in read_line early.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(log >= 0 ? log : null, 2);
        ::close_range(3, ~0U, 0);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // With the parent's copy of the write end closed above, the child's side holds the last ones,
    // so its death shows up as end of file instead of a full 60-second wait.
    if (log >= 0) ::close(log);
    if (pid < 0) {
        ::close(out[0]);
        why = "spawn-backend.sh could not start";
        return nullptr;
    }
    // Stored before the wait, so that a return on failure below destroys the backend object and
    // thereby stops and reaps the child.
    backend->pid_ = pid;
    auto line = read_line(out[0], std::chrono::seconds(60));
    ::close(out[0]);
    // With exceptions turned off, a line that is not JSON parses to a discarded value, which fails
    // is_object() like the null used when no line came.
    auto ready = line ? nlohmann::json::parse(*line, nullptr, false) : nlohmann::json();
    if (!ready.is_object() || !ready.contains("url")) {
        // The log must be read here, because returning destroys the backend and its destructor
        // deletes the file.
        std::ifstream in(backend->log_);
        why = "the stand-in did not report ready: " + line.value_or("(nothing)") + "\n" +
              std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return nullptr;
    }
    backend->url_ = ready["url"].get<std::string>();
    backend->publishable_key_ = ready["publishableKey"].get<std::string>();
    backend->service_key_ = ready["serviceKey"].get<std::string>();
    return backend;
}

LiveBackend::~LiveBackend() {
    // The negative id addresses the whole group, while waitpid reaps just the direct child and
    // blocks until it has exited. A wait interrupted by a signal is repeated; any other error ends
    // the loop.
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove(log_, ec);
}

LiveBackend::Reply LiveBackend::request(const std::string& method, const std::string& path,
                                        const std::optional<nlohmann::json>& body,
                                        const std::optional<std::string>& bearer) const {
    platform::HttpRequest http;
    http.method = method;
    http.url = url_ + path;
    http.headers.push_back({"apikey", publishable_key_});
    if (bearer) http.headers.push_back({"Authorization", "Bearer " + *bearer});
    if (body) {
        http.headers.push_back({"Content-Type", "application/json"});
        http.body = body->dump();
    }
    auto response = client()->send(http);
    // Only a missing response throws. An HTTP error status comes back in the reply for the test to
    // examine, and a body that is not JSON becomes a discarded value.
    if (!response) throw std::runtime_error("stand-in request failed: " + response.error().text);
    Reply reply{response->status, nullptr};
    if (!response->body.empty()) reply.body = nlohmann::json::parse(response->body, nullptr, false);
    return reply;
}

std::vector<std::string> LiveBackend::mailed_codes(const std::string& email) const {
    // Encoding keeps characters such as "&" or "+" in the address from changing the meaning of the
    // query. A reply that is not an array gives an empty list, the same as an empty mailbox.
    auto reply = request("GET", "/__test/mailbox?email=" + base::percent_encode(email));
    std::vector<std::string> codes;
    if (reply.body.is_array())
        for (const auto& mail : reply.body) codes.push_back(mail.value("code", ""));
    return codes;
}

void LiveBackend::set_settings(const nlohmann::json& patch) const {
    auto reply = request("POST", "/__test/settings", patch);
    if (reply.status != 200) throw std::runtime_error("stand-in settings refused: " + reply.body.dump());
}

std::string LiveBackend::create_user(const std::string& email, const std::string& password,
                                     const std::string& name) const {
    // The service key goes along as the bearer token, while request() still sends the publishable
    // key in the apikey header.
    auto reply = request("POST", "/auth/v1/admin/users",
                         nlohmann::json{{"email", email},
                                        {"password", password},
                                        {"email_confirm", true},
                                        {"user_metadata", {{"name", name}}}},
                         service_key_);
    if (reply.status != 200) throw std::runtime_error("stand-in refused the user: " + reply.body.dump());
    return reply.body["id"].get<std::string>();
}

bool LiveBackend::sql(const std::string& statements) const { return run_psql(database_, {"-c", statements}); }

// The -1 option together with ON_ERROR_STOP means that a script failing halfway is rolled back.
bool LiveBackend::sql_file(const std::string& path) const { return run_psql(database_, {"-1", "-f", path}); }

LiveProcess& LiveProcess::get() {
    // Built on the first call and destroyed at normal process exit, which also stops the backend.
    // If the constructor throws, the next call tries again.
    static LiveProcess instance;
    return instance;
}

LiveProcess::LiveProcess() {
    testing::register_start_up_hooks();
    ::setenv("APPDATA", root_.path().c_str(), 1);
    data_dir_ = root_.path() / "Savrun";
    std::filesystem::create_directories(data_dir_);
    account::Accounts::Options options;
    options.session_keyring = credentials_;
    accounts_ = std::make_unique<account::Accounts>(std::move(options));
    platform::set_keyring(keyring_);
    backend_ = LiveBackend::start(why_);
    // Without a backend the object is still usable: accounts and both stores exist, and why_ holds
    // the reason.
    if (!backend_) return;
    nlohmann::ordered_json selection;
    selection["mode"] = "local";
    selection["url"] = backend_->url();
    selection["publishableKey"] = backend_->publishable_key();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the check below asks for the active backend.
    std::ofstream(data_dir_ / "backend.json") << selection.dump(2);
    if (!account::active_backend_is_local())
        throw std::runtime_error("the live backend was not taken: " + account::active_backend().problem.value_or("?"));
}

void LiveProcess::reset() {
    {
        // The inner block limits how long the session lock is held; parked goes first and held
        // last, as locals are destroyed in reverse order.
        auto held = account::lock_active_session(*accounts_);
        account::TakenParkedSessions parked(*accounts_, held);
        parked.map().clear();
        held.session().reset();
    }
    ignore_failure(core::set_current_account(std::nullopt), "leaving no account cannot be refused");
    accounts_->pending_signups.clear();
    credentials_->clear_failures();
    credentials_->release();
    credentials_->wipe();
    // Looked up after the current account was cleared. Removing these two names leaves
    // backend.json alone, so the backend selection outlives a reset.
    if (auto scope = core::scoped_data_dir()) {
        std::error_code ec;
        for (auto name : {"session.json", "accounts.json"}) std::filesystem::remove(*scope / name, ec);
    }
}

}  // namespace savrun::testing
