// A small MCP server over stdio for the server test, one behaviour per mode:
//
//   fake_mcp_stdio good                 logs, non-JSON, replies to 1 and 2
//   fake_mcp_stdio record <file>        writes its pid, folder, environment and
//                                       the three lines it read to <file>,
//                                       then replies like good
//   fake_mcp_stdio text-id              replies with the id "2" (and 2.0)
//   fake_mcp_stdio exit-stderr          writes "x\nfalta API_KEY\n\n" to
//                                       standard error and exits
//   fake_mcp_stdio exit-quiet           exits at once, writing nothing
//   fake_mcp_stdio error-no-message     an error reply without "message"
//   fake_mcp_stdio no-tools             a result without "tools"
//   fake_mcp_stdio tools                names missing, a long description,
//                                       every kind of annotation
//   fake_mcp_stdio grandchild <file>    a setsid grandchild holding the
//                                       output open (its pid in <file>),
//                                       and no reply
//   fake_mcp_stdio flood-stdout         1 GB on standard output, no newline
//   fake_mcp_stdio flood-stderr         8 MiB of lines on standard error,
//                                       never read stdin, then the reply
//   fake_mcp_stdio close-stdout         closes its output and keeps running
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

extern char** environ;

namespace {

void out(std::string_view text) {
    std::cout << text << std::flush;
}

void sleep_forever() {
    for (;;) ::pause();
}

constexpr std::string_view kInitReply =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"fake","version":"1"}}})"
    "\n";
constexpr std::string_view kGoodTools =
    R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"leer","description":"Lee","annotations":{"readOnlyHint":true}},{"name":"escribir","annotations":{"readOnlyHint":false,"destructiveHint":true}}]}})"
    "\n";

void reply_good() {
    out("arrancando el servidor\n");
    out("{ esto no es JSON\n");
    out(R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})" "\n");
    out(kInitReply);
    out(kGoodTools);
    sleep_forever();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "good";
    const std::string file = argc > 2 ? argv[2] : "";
    if (mode == "good") reply_good();
    if (mode == "record") {
        std::ofstream record(file);
        char cwd[4096];
        record << "pid=" << ::getpid() << "\n";
        record << "cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
        for (char** e = environ; *e; ++e) record << "env=" << *e << "\n";
        std::string line;
        for (int i = 0; i < 3 && std::getline(std::cin, line); ++i) record << "line=" << line << "\n";
        record.close();
        reply_good();
    }
    if (mode == "text-id") {
        out(kInitReply);
        out(R"({"jsonrpc":"2.0","id":"2","result":{"tools":[{"name":"texto"}]}})" "\n");
        out(R"({"jsonrpc":"2.0","id":2.0,"result":{"tools":[{"name":"flotante"}]}})" "\n");
        sleep_forever();
    }
    if (mode == "exit-stderr") {
        std::cerr << "x\nfalta API_KEY\n\n" << std::flush;
        return 1;
    }
    if (mode == "exit-quiet") return 1;
    if (mode == "error-no-message") {
        out(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601}})" "\n");
        sleep_forever();
    }
    if (mode == "no-tools") {
        out(R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n");
        sleep_forever();
    }
    if (mode == "tools") {
        const std::string long_text(300, 'a');
        const std::string accents(200, 'e');
        out(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)"
            R"({"description":"sin nombre"},{"name":7},"no soy objeto",)"
            R"({"name":"largo","description":")" + long_text + std::string(100, 'b') + accents + R"("},)"
            R"({"name":"ambos_falsos","annotations":{"readOnlyHint":false,"destructiveHint":false}},)"
            R"({"name":"solo_destructivo_falso","annotations":{"destructiveHint":false}},)"
            R"({"name":"solo_destructivo","annotations":{"destructiveHint":true}},)"
            R"({"name":"pista_texto","annotations":{"readOnlyHint":"true"}},)"
            R"({"name":"sin_anotaciones","description":5}]}})" "\n");
        sleep_forever();
    }
    if (mode == "grandchild") {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            const pid_t grandchild = ::fork();
            if (grandchild == 0) sleep_forever();
            std::ofstream(file) << grandchild << "\n";
            return 0;
        }
        sleep_forever();
    }
    if (mode == "flood-stdout") {
        const std::string chunk(1 << 20, 'z');
        for (int i = 0; i < 1024; ++i)
            if (std::fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size()) return 1;
        sleep_forever();
    }
    if (mode == "flood-stderr") {
        const std::string line = std::string(1023, 'e') + "\n";
        for (int i = 0; i < 8 * 1024; ++i) std::fwrite(line.data(), 1, line.size(), stderr);
        std::cerr << "última línea\n" << std::flush;
        out(kGoodTools);
        sleep_forever();
    }
    if (mode == "close-stdout") {
        std::fclose(stdout);
        ::close(1);
        sleep_forever();
    }
    std::cerr << "modo desconocido: " << mode << "\n";
    return 2;
}
