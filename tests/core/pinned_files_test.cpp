/*
 * These tests drive a pinned folder handle, and the free functions beneath it, against real files
 * in a temporary folder. The fixture opens the folder once. Each test then plants its entries by
 * ordinary paths, acts on them by bare name through the handle, and looks at the result again from
 * outside by path. Failures are compared by their exact text, so they tell refusals made by the
 * code from errors passed on by the system. Folder listings at the end of the writing tests show
 * that no helper file stays behind.
 */
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/pinned_dir.h"
#include "core/temp_folder.h"

namespace savrun::core {
namespace {

using savrun::testing::error_of;
using savrun::testing::names_in;
using savrun::testing::read_text;
using savrun::testing::TempFolder;
using savrun::testing::write_text;
namespace fs = std::filesystem;
using namespace std::string_literals;

// Both texts are matched in full, so changing the wording in the code under test means changing it
// here too.
constexpr std::string_view kTooLarge = "Archivo demasiado grande";
constexpr std::string_view kRegularOnly = "Solo se permiten archivos regulares sin enlaces";

// Each test gets a new fixture object, hence its own folder and its own handle; nothing carries
// over between tests.
class PinnedFiles : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so tests may dereference pinned
    // without checking it.
    void SetUp() override {
        auto opened = PinnedDir::open_root(tmp.path().string());
        ASSERT_TRUE(opened) << opened.error();
        pinned.emplace(std::move(*opened));
    }
    fs::path at(const std::string& name) const { return tmp.path() / name; }
    std::uintmax_t links(const std::string& name) const { return fs::hard_link_count(at(name)); }

    // Members are destroyed in reverse order, so the handle in pinned goes before the folder it
    // refers to.
    TempFolder tmp;
    std::optional<PinnedDir> pinned;
};

TEST_F(PinnedFiles, ReadsUpToTheLimit) {
    write_text(at("diez.txt"), "0123456789");
    // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9. The open applies
    // the same limit, before a byte is read.
    auto read = pinned->read_file("diez.txt", 10);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, "0123456789");
    EXPECT_EQ(error_of(pinned->read_file("diez.txt", 9)), kTooLarge);
    EXPECT_EQ(error_of(pinned->open_file("diez.txt", 9)), kTooLarge);

    write_text(at("vacio.txt"), "");
    // An empty file fits even a limit of zero. The fallback "x" keeps an error from passing as an
    // empty result.
    EXPECT_EQ(pinned->read_file("vacio.txt", 0).value_or("x"), "");
}

TEST_F(PinnedFiles, CapsAFileThatGrowsAfterTheSizeCheck) {
    write_text(at("crece.log"), std::string(10, 'a'));
    auto file = pinned->open_file("crece.log", 10);
    ASSERT_TRUE(file) << file.error();

    // The second descriptor appends by path while the first stays open, so the file grows to 11
    // bytes after the open accepted it at 10.
    const int writer = ::open(at("crece.log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "b", 1), 1);
    ::close(writer);

    // The cap holds for the bytes really read, not for the size seen at open: 11 bytes fail with
    // 10 and pass with 11. The second call still gets the whole file, so a read that failed before
    // it does no harm.
    EXPECT_EQ(error_of(read_capped(*file, 10)), kTooLarge);
    EXPECT_EQ(read_capped(*file, 11).value_or(""), std::string(10, 'a') + "b");
}

TEST_F(PinnedFiles, AReusedBufferReadsToTheRealEndWhateverSizeWasExpected) {
    write_text(at("datos.bin"), std::string(100'000, 'x') + "fin");
    // One descriptor serves all the cases below, so each read must begin at the start of the file
    // wherever the one before ended.
    auto file = pinned->open_file("datos.bin", 1'000'000);
    ASSERT_TRUE(file) << file.error();
    const std::string whole = std::string(100'000, 'x') + "fin";
    struct Case {
        const char* name;
        std::optional<std::uint64_t> size;
    };
    // The size a moment ago may be right, too small (the file grew) or too
    // large (it shrank): the bytes read are always the file's.
    const Case cases[] = {{"no size", std::nullopt}, {"right size", 100'003}, {"grew since", 10}, {"shrank since", 500'000}};
    // The buffer starts longer than the file's 100,003 bytes and full of another character, so old
    // contents or an old length left behind would break the comparison.
    std::string buffer(200'000, '?');
    for (const auto& c : cases) {
        ASSERT_TRUE(read_capped_into(*file, 1'000'000, buffer, {.size = c.size, .spare = 64})) << c.name;
        EXPECT_EQ(buffer, whole) << c.name;
        // The spare bytes are capacity past the end, not part of the contents: the size stays
        // 100,003 and at least 64 more fit without a reallocation.
        EXPECT_GE(buffer.capacity() - buffer.size(), 64u) << c.name;
    }
    // The limit is one byte under the file's size, and the expected size of 100,003 does not lift
    // it.
    EXPECT_EQ(error_of(read_capped_into(*file, 100'002, buffer, {.size = 100'003})), kTooLarge);
}

TEST_F(PinnedFiles, AFileReadByThreadsInSharesIsReadToItsRealEnd) {
    // Shares of a megabyte read at once land in their places; a size that
    // was too small or too large still gives the file's bytes.
    std::string whole;
    // Counting upwards makes the text differ from place to place, so a share written at the wrong
    // offset shows up; a single repeated letter would hide it.
    for (std::size_t i = 0; whole.size() < 1'000'000; ++i) whole += std::to_string(i) + ',';
    write_text(at("grande.bin"), whole);
    auto file = pinned->open_file("grande.bin", 2'000'000);
    ASSERT_TRUE(file) << file.error();
    struct Case {
        const char* name;
        std::uint64_t size;
    };
    // The sizes are about half of the file and 300,000 bytes beyond it. Both stay below the limit
    // of 2,000,000, so a wrong expectation alone must not cause a refusal.
    const Case cases[] = {{"right size", whole.size()}, {"grew since", whole.size() / 2}, {"shrank since", whole.size() + 300'000}};
    std::string buffer;
    for (const auto& c : cases) {
        ASSERT_TRUE(read_capped_into(*file, 2'000'000, buffer, {.size = c.size, .spare = 64, .threads = 4})) << c.name;
        EXPECT_EQ(buffer, whole) << c.name;
        EXPECT_GE(buffer.capacity() - buffer.size(), 64u) << c.name;
    }
}

TEST_F(PinnedFiles, RefusesLinksAndSpecialFilesWhenReading) {
    write_text(at("uno.txt"), "1");
    // A hard link gives both names a link count of 2, which is why uno.txt is refused below
    // although it was there first.
    fs::create_hard_link(at("uno.txt"), at("dos.txt"));
    write_text(at("destino.txt"), "d");
    fs::create_symlink(at("destino.txt"), at("enlace.txt"));
    fs::create_directory(at("carpeta"));

    EXPECT_EQ(error_of(pinned->read_file("uno.txt", 10)), kRegularOnly);
    EXPECT_EQ(error_of(pinned->read_file("enlace.txt", 10)), kRegularOnly);
    // Reading a folder gives the system's own error, whereas writing over one gives the text about
    // regular files.
    EXPECT_EQ(error_of(pinned->read_file("carpeta", 10)), "Is a directory (os error 21)");
    EXPECT_EQ(error_of(pinned->read_file("falta.txt", 10)), "No such file or directory (os error 2)");
}

TEST_F(PinnedFiles, RefusesAFifoWithoutBlocking) {
    ASSERT_EQ(::mkfifo(at("tubo").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer. The read runs on another thread so
    // that such a wait becomes a failure after five seconds and not a hung test.
    auto reading = std::async(std::launch::async, [&] { return pinned->read_file("tubo", 10); });
    // The future's destructor waits for its task, so leaving this branch with the read still
    // blocked would hang. Opening the other end for writing lets it go on.
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Release the blocked open so the test can end.
        const int fd = ::open(at("tubo").c_str(), O_WRONLY);
        ::close(fd);
        FAIL() << "reading a FIFO blocked";
    }
    EXPECT_EQ(error_of(reading.get()), kRegularOnly);
}

TEST_F(PinnedFiles, WriteFileCreatesAndReplacesWithoutLeftovers) {
    ASSERT_TRUE(pinned->write_file("nota.md", "primera", 100));
    EXPECT_EQ(read_text(at("nota.md")), "primera");
    struct stat st {};
    ASSERT_EQ(::stat(at("nota.md").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and set-id bits. A new file is open to
    // its owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_TRUE(pinned->write_file("nota.md", "segunda", 100));
    EXPECT_EQ(read_text(at("nota.md")), "segunda");
    ASSERT_TRUE(pinned->write_file("nota.md", "", 100));
    EXPECT_EQ(read_text(at("nota.md")), "");
    // The listing holds one name after a creation and two replacements, so no temporary file
    // remains.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"nota.md"});
}

// A replaced script stays executable; a shared file stays readable by others.
TEST_F(PinnedFiles, AReplacedFileKeepsItsPermissionBits) {
    auto mode_of = [&](const std::string& name) {
        struct stat st {};
        EXPECT_EQ(::stat(at(name).c_str(), &st), 0);
        return st.st_mode & 07777;
    };
    // Mode 0444 has no write bit, so replacing must not depend on the old file being writable, and
    // the new one must still end up read-only.
    for (mode_t mode : {0755, 0644, 0700, 0600, 0444}) {
        write_text(at("script.sh"), "#!/bin/sh\n");
        ASSERT_EQ(::chmod(at("script.sh").c_str(), mode), 0);
        ASSERT_TRUE(pinned->write_file("script.sh", "#!/bin/sh\necho hola\n", 100)) << std::oct << mode;
        EXPECT_EQ(read_text(at("script.sh")), "#!/bin/sh\necho hola\n");
        EXPECT_EQ(mode_of("script.sh"), static_cast<unsigned>(mode)) << std::oct << mode;
        fs::remove(at("script.sh"));
    }
    write_text(at("setid"), "x");
    ASSERT_EQ(::chmod(at("setid").c_str(), 04755), 0);
    ASSERT_TRUE(pinned->write_file("setid", "y", 100));
    // Of 04755 only 0755 survives.
    EXPECT_EQ(mode_of("setid"), 0755u) << "set-id bits are never carried over";
}

TEST_F(PinnedFiles, WriteFileNeverReplacesLinksOrFolders) {
    write_text(at("uno.txt"), "original");
    fs::create_hard_link(at("uno.txt"), at("dos.txt"));
    write_text(at("destino.txt"), "destino");
    fs::create_symlink(at("destino.txt"), at("enlace.txt"));
    fs::create_directory(at("carpeta"));

    EXPECT_EQ(error_of(pinned->write_file("uno.txt", "nuevo", 100)), kRegularOnly);
    EXPECT_EQ(read_text(at("uno.txt")), "original");
    EXPECT_EQ(read_text(at("dos.txt")), "original");
    // A count of 2 shows that both names still share one file, which a replacement under one of
    // the names would have ended.
    EXPECT_EQ(links("uno.txt"), 2u);

    EXPECT_EQ(error_of(pinned->write_file("enlace.txt", "nuevo", 100)), kRegularOnly);
    // Two things could go wrong with a symbolic link: the link itself being replaced, or the write
    // going through to its target. Both are checked.
    EXPECT_TRUE(fs::is_symlink(at("enlace.txt")));
    EXPECT_EQ(read_text(at("destino.txt")), "destino");

    EXPECT_EQ(error_of(pinned->write_file("carpeta", "nuevo", 100)), kRegularOnly);
    EXPECT_TRUE(fs::is_directory(at("carpeta")));

    // Refused writes must leave no temporary file either.
    EXPECT_EQ(names_in(tmp.path()),
              (std::vector<std::string>{"carpeta", "destino.txt", "dos.txt", "enlace.txt", "uno.txt"}));
}

TEST_F(PinnedFiles, SizeAndNameAreCheckedBeforeAnythingIsOpened) {
    // With the pinned folder gone, any open or create would fail with the
    // system's text: these failures come first.
    fs::create_directory(at("sub"));
    // The handle stays on the folder after its removal, so the name checks run against a folder in
    // which nothing can be created.
    ASSERT_TRUE(pinned->enter("sub", false));
    fs::remove(at("sub"));

    EXPECT_EQ(error_of(pinned->write_file("a.txt", "12345", 4)), kTooLarge);
    EXPECT_EQ(error_of(pinned->write_new_verified("a.txt", "12345", 4)), kTooLarge);
    // Names that Windows reserves or forbids are refused on this platform too, and the device name
    // is matched in lower case.
    for (std::string_view name : {"con", "a:b", "x."}) {
        const std::string expected =
            name == "con" ? "Nombre de dispositivo no permitido" : "Componente de ruta inválido";
        EXPECT_EQ(error_of(pinned->write_file(name, "1", 4)), expected);
        EXPECT_EQ(error_of(pinned->write_new_verified(name, "1", 4)), expected);
        EXPECT_EQ(error_of(pinned->read_file(name, 4)), expected);
        EXPECT_EQ(error_of(pinned->open_file(name, 4)), expected);
        EXPECT_EQ(error_of(pinned->delete_file(name)), expected);
        EXPECT_EQ(error_of(pinned->enter(name, true)), expected);
    }
    // And once past those checks, the system's text.
    EXPECT_EQ(error_of(pinned->write_file("a.txt", "1234", 4)),
              "Creación relativa: No such file or directory (os error 2)");
}

TEST_F(PinnedFiles, ReadersSeeTheOldOrTheNewContentNeverAMix) {
    // Each content is one repeated letter of equal length, so a torn read matches neither string
    // and the length gives no hint.
    const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
    ASSERT_TRUE(pinned->write_file("doc", a, a.size()));
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        // The writer opens its own handle, so the two threads meet only in the file system and not
        // in a shared object.
        auto own = PinnedDir::open_root(tmp.path().string());
        // The file starts with a, so round 0 writes b and each round after that changes the
        // content again.
        for (int i = 0; !stop && own; ++i) (void)own->write_file("doc", i % 2 ? a : b, a.size());
    });
    // The failure is stored and checked after the join. Returning from the test earlier would
    // destroy a thread that is still joinable, which ends the program.
    std::string failure;
    for (int i = 0; i < 100 && failure.empty(); ++i) {
        auto read = pinned->read_file("doc", a.size());
        if (!read) failure = read.error().into_string();
        else if (*read != a && *read != b) failure = "mixed content";
    }
    // The flag must be set before the join, because the writer loops until it sees it.
    stop = true;
    writer.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"doc"});
}

TEST_F(PinnedFiles, WriteNewVerifiedRefusesAnExistingName) {
    write_text(at("existe.txt"), "intacto");
    // The link points at a name that does not exist, so following it would look like a free name.
    fs::create_symlink(at("nada"), at("colgante"));

    EXPECT_EQ(error_of(pinned->write_new_verified("existe.txt", "otro", 100)), "File exists (os error 17)");
    EXPECT_EQ(read_text(at("existe.txt")), "intacto");
    // The link itself counts as taken. The target must not come into being through it, which the
    // last check confirms.
    EXPECT_EQ(error_of(pinned->write_new_verified("colgante", "otro", 100)), "File exists (os error 17)");
    EXPECT_TRUE(fs::is_symlink(at("colgante")));
    EXPECT_FALSE(fs::exists(at("nada")));
}

TEST_F(PinnedFiles, WriteNewVerifiedGivesADescriptorToExactlyTheBytesWritten) {
    // The s suffix keeps all 20 bytes. Without it the string would end at the zero byte, after 8.
    const std::string bytes = "contexto\0del agente\n"s;
    auto file = pinned->write_new_verified("contexto.md", bytes, bytes.size());
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(ensure_regular_file(*file));
    EXPECT_EQ(read_capped(*file, bytes.size()).value_or(""), bytes);
    // The descriptor starts at the beginning of the file.
    std::string plain(bytes.size() + 1, '\0');
    // A plain read uses the descriptor's own position, so the capped read above must have left it
    // at the start. Asking for one byte more than expected shows that nothing follows.
    EXPECT_EQ(::read(file->get(), plain.data(), plain.size()), static_cast<ssize_t>(bytes.size()));
    plain.resize(bytes.size());
    EXPECT_EQ(plain, bytes);
    EXPECT_EQ(read_text(at("contexto.md")), bytes);
}

TEST_F(PinnedFiles, DeleteRemovesFilesAndLinksButNotFolders) {
    write_text(at("borrar.txt"), "x");
    write_text(at("destino.txt"), "d");
    fs::create_symlink(at("destino.txt"), at("enlace"));
    fs::create_directory(at("carpeta"));

    EXPECT_TRUE(pinned->delete_file("borrar.txt"));
    // Deleting acts on the link and not on its target: destino.txt is still in the final listing.
    EXPECT_TRUE(pinned->delete_file("enlace"));
    EXPECT_EQ(error_of(pinned->delete_file("carpeta")), "Is a directory (os error 21)");
    EXPECT_EQ(error_of(pinned->delete_file("falta")), "No such file or directory (os error 2)");
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"carpeta", "destino.txt"}));
}

TEST(PinnedPrimitives, TemporaryCopyAndRenameInAHeldFolder) {
    TempFolder tmp;
    auto folder = open_dir_no_reparse(tmp.path().string());
    ASSERT_TRUE(folder) << folder.error();
    write_text(tmp.path() / "ocupado", "x");

    EXPECT_EQ(error_of(create_new_at(*folder, "ocupado")), "Creación relativa: File exists (os error 17)");
    auto created = create_new_at(*folder, "tmp");
    ASSERT_TRUE(created) << created.error();
    // The rename replaces an existing file: "ocupado" held "x" and is empty afterwards, like the
    // new file. That uses up the name "tmp", so the second rename finds nothing.
    EXPECT_TRUE(rename_at(*folder, "tmp", "ocupado"));
    EXPECT_EQ(read_text(tmp.path() / "ocupado"), "");
    EXPECT_EQ(error_of(rename_at(*folder, "tmp", "otro")),
              "Renombrado relativo: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace savrun::core
