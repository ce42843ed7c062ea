// Recognising Antigravity among the user's processes by their program file,
// arguments and, when they cannot be looked at, their names alone.
#include "auth/agy_inventory.h"

#include <gtest/gtest.h>

#include "support/error_text.h"

namespace savrun::auth {
namespace {

using platform::InventoriedProcess;
using View = InventoriedProcess::View;

std::string param(const base::AppError& error, std::string_view key) {
    for (const auto& [name, value] : error.params())
        if (name == key) return value;
    return "<none>";
}

// The table pins three ways to match: the last path component being the program, with or without
// certain extensions; letter case being ignored; and the longer name standing as a word anywhere
// in the text. So "/opt/Antigravity/app/launcher" matches through a folder, while "/agy/bin/node"
// does not, because the short name counts only as the last component.
TEST(ProcessRecognition, ReferencesByLastComponentOrWord) {
    struct Case {
        const char* text;
        bool names_it;
    } cases[] = {
        {"/usr/local/bin/agy", true},
        {"C:\\Tools\\AGY.EXE", true},
        {"/home/u/.npm/lib/node_modules/x/agy.js", true},
        {"agy.mjs", true},
        {"agy.cmd", true},
        {"/opt/Antigravity/app/launcher", true},
        {"--profile=/home/u/.config/ANTIGRAVITY", true},
        {"/usr/bin/agy2", false},
        {"agy.sh", false},
        {"/agy/bin/node", false},  // a folder named agy is not the program
        {"legacy", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_agy_reference(c.text), c.names_it) << c.text;
}

// Backslashes matter only in front of a quote, and only after the program name. In `a\\\"b` the
// first two give one backslash and the third makes the quote literal. In `a\\"b c"` the pair gives
// one backslash and the quote opens a section, so the space before c stays inside the argument.
TEST(ProcessRecognition, SplitsWindowsCommandLines) {
    using Args = std::vector<std::string>;
    // The lines are raw strings where backslashes or quotes matter, so what is read here is
    // exactly what the splitter receives. An empty or blank line gives no arguments at all,
    // whereas a quoted "" in the middle gives one empty argument.
    struct Case {
        const char* line;
        Args args;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"prog", {"prog"}},
        {R"("C:\Program Files\x\a b.exe" one)", {R"(C:\Program Files\x\a b.exe)", "one"}},
        {R"("C:\dir\"x y)", {R"(C:\dir\)", "x", "y"}},  // the program name takes no escapes
        {R"("unclosed name)", {"unclosed name"}},
        {R"(p "agy login")", {"p", "agy login"}},
        {R"(p a\\\"b)", {"p", R"(a\"b)"}},    // three backslashes: one kept, quote literal
        {R"(p a\\"b c")", {"p", R"(a\b c)"}},  // two backslashes: one kept, quote toggles
        {R"(p a\b\\c)", {"p", R"(a\b\\c)"}},   // backslashes not before a quote stay
        {R"(p "" x)", {"p", "", "x"}},
        {"p\ta\t\tb ", {"p", "a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
}

// Arguments without white space contribute nothing, not even themselves: "/bin/sh", "-c" and
// "plain" are missing from the result. The tokens are therefore an addition to the argument list,
// not a replacement for it.
TEST(ProcessRecognition, WhitespaceTokensSplitOnlyArgumentsWithWhiteSpace) {
    // The no-break space separates words just as the two plain spaces do, and a run of separators
    // leaves no empty token.
    EXPECT_EQ(whitespace_tokens({"/bin/sh", "-c", "agy  login\u00a0--x", "plain"}),
              (std::vector<std::string>{"agy", "login", "--x"}));
    EXPECT_EQ(whitespace_tokens({"a", "b"}), std::vector<std::string>{});
    // An argument made only of spaces is split too, but yields no token; the newline separates x
    // from y.
    EXPECT_EQ(whitespace_tokens({"  ", "x\ny"}), (std::vector<std::string>{"x", "y"}));
}

// Two rules show in the table: a name holding one of the program's own names is suspect wherever
// it appears, while an interpreter or shell must match as a whole. " NODE.EXE " matches once
// blanks, case and extension are set aside; "shx" does not match "sh", and ".exe" has nothing left
// to match.
TEST(ProcessRecognition, UninspectableProcessesAreJudgedByTheirName) {
    struct Case {
        const char* name;
        bool suspect;
    } cases[] = {
        {"agy_old.exe", true},
        {"legacy.exe", false},  // "l-e-g-a-c-y" does not hold "agy"
        {"Antigravity Helper", true},
        {"savrun-bridge", true},
        {" NODE.EXE ", true},
        {"python3", true},
        {"sh", true},
        {"svchost.exe", false},
        {"shx", false},
        {".exe", false},
    };
    for (const auto& c : cases) {
        auto error = unverifiable_process_error(c.name, 42, "No se pudo inspeccionar");
        EXPECT_EQ(error.has_value(), c.suspect) << c.name;
    }
    // The full refusal is checked once, apart from the table, since the loop above only looks at
    // whether there is an error.
    auto refusal = unverifiable_process_error("agy_old.exe", 4242, "No se pudo inspeccionar");
    ASSERT_TRUE(refusal);
    const std::string message =
        "No se pudo inspeccionar del proceso 4242 (agy_old.exe); cierra Antigravity y las otras instancias y reintenta";
    EXPECT_EQ(refusal->code(), "AGY_EXCLUSION_UNVERIFIED");
    EXPECT_EQ(refusal->message(), message);
    // "motivo" repeats the complete message, while "detalle" keeps only the reason passed in,
    // without the pid or the advice.
    EXPECT_EQ(refusal->params(), (base::Params{{"motivo", message},
                                              {"pid", "4242"},
                                              {"proceso", "agy_old.exe"},
                                              {"detalle", "No se pudo inspeccionar"}}));
}

// Builds one inventory entry. Path and arguments default to empty, as fits a process that could
// not be looked at.
InventoriedProcess seen(std::uint32_t pid, std::string name, View view, std::string path = {},
                        std::vector<std::string> args = {}) {
    InventoriedProcess p;
    p.pid = pid;
    p.name = std::move(name);
    p.view = view;
    p.image_path = std::move(path);
    p.arguments = std::move(args);
    return p;
}

// Each entry but the last is dropped for a different reason: 10 could not be opened but has a
// harmless name, and 11 and 12 have a suspect name but belong to someone else or have ended. None
// of the three may turn into an error.
TEST(ProcessRecognition, InventorySkipsOtherUsersEndedAndUnsuspectProcesses) {
    platform::InventoryResult inventory(std::vector<InventoriedProcess>{
        seen(10, "svchost.exe", View::NotOpened),
        seen(11, "agy", View::OtherUser),
        seen(12, "agy", View::Ended),
        seen(13, "sh", View::Inspected, "/bin/sh", {"sh", "-c", "agy login"}),
    });
    auto listed = list_user_processes(inventory);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().pid, 13u);
    // The words of "agy login" are appended after the original arguments, which stay whole and in
    // order. That gives the reference check "agy" as an entry of its own.
    EXPECT_EQ(listed->front().arguments, (std::vector<std::string>{"sh", "-c", "agy login", "agy", "login"}));

    auto refused = ensure_no_agy_processes(*listed);
    ASSERT_FALSE(refused);
    // The refusal names the process as the inventory does, "sh", although it was an argument that
    // gave it away.
    EXPECT_EQ(refused.error().params(), (base::Params{{"proceso", "sh"}, {"pid", "13"}}));
}

// Both entries are suspect by name, so pid 7 in the error shows that the walk follows inventory
// order and stops at the first one. The reason text depends on the view, which is why it varies
// per case.
TEST(ProcessRecognition, TheFirstSuspectUninspectableProcessEndsTheInventory) {
    struct Case {
        View view;
        const char* reason;
    } cases[] = {
        {View::NotOpened, "No se pudo inspeccionar"},
        {View::OwnerUnknown, "No se pudo identificar al dueño"},
        {View::Unverifiable, "No se pudieron verificar la ruta y los argumentos"},
    };
    for (const auto& c : cases) {
        platform::InventoryResult inventory(std::vector<InventoriedProcess>{
            seen(7, "bash", c.view), seen(8, "agy_old", View::NotOpened)});
        auto listed = list_user_processes(inventory);
        ASSERT_FALSE(listed);
        EXPECT_EQ(param(listed.error(), "detalle"), c.reason);
        EXPECT_EQ(param(listed.error(), "pid"), "7");
    }
}

// With no process to blame, the message is just the reason and the advice, and "motivo" is the
// only parameter.
TEST(ProcessRecognition, AnInventoryThatFailedIsUnverified) {
    struct Case {
        platform::InventoryFailure failure;
        const char* reason;
    } cases[] = {
        {platform::InventoryFailure::NotListed, "No se pudo enumerar los procesos del equipo"},
        {platform::InventoryFailure::Incomplete, "La lista de procesos del equipo quedó incompleta"},
        {platform::InventoryFailure::UserUnknown, "No se pudo identificar al usuario actual"},
    };
    for (const auto& c : cases) {
        auto listed = list_user_processes(std::unexpected(c.failure));
        ASSERT_FALSE(listed);
        const auto message = std::string(c.reason) + "; cierra Antigravity y las otras instancias y reintenta";
        EXPECT_EQ(listed.error().code(), "AGY_EXCLUSION_UNVERIFIED");
        EXPECT_EQ(listed.error().message(), message);
        EXPECT_EQ(listed.error().params(), (base::Params{{"motivo", message}}));
    }
}

}  // namespace
}  // namespace savrun::auth
