// Repositories made in temporary folders for the git tests, with Debian's
// git, a test HOME whose global configuration names the author (and sets one
// key that the project screening would refuse in a local configuration), and
// a private TMPDIR in which the hook-less folders are made.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "workspace/git_invoker.h"

namespace savrun::workspace::test {

namespace fs = std::filesystem;
using savrun::test::slurp;
using savrun::test::write_file;

inline constexpr const char* kSystemGit = "/usr/bin/git";

inline const std::string kGlobalConfig =
    "[user]\n\tname = Prueba\n\temail = prueba@example.com\n"
    "[init]\n\tdefaultBranch = main\n"
    "[core]\n\tsshCommand = ssh -v\n"
    "[protocol \"file\"]\n\tallow = always\n"
    "[advice]\n\tdetachedHead = false\n";

class GitTest : public savrun::test::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        write_file(home_.path() / ".gitconfig", kGlobalConfig);
        // Made after every other folder, so only the code under test uses it.
        env_.set("HOME", home_.path().string()).set("TMPDIR", temp_.path().string());
        // git's own messages in English, whatever the machine's language.
        env_.set("LANG", "C").unset("LC_ALL");
    }

    // Runs the system's git as a user would, outside the code under test.
    std::string git(const fs::path& dir, const std::vector<std::string>& args, int expected_exit = 0) {
        std::vector<std::string> all{"-C", dir.string()};
        all.insert(all.end(), args.begin(), args.end());
        auto run = savrun::test::run_program(kSystemGit, all,
                                             {"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin", "LANG=C"});
        EXPECT_EQ(run.exit_code, expected_exit) << "git " << ::testing::PrintToString(args) << ": " << run.err;
        std::string out = run.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    // A new repository with one committed file.
    fs::path make_repo(const std::string& name = "repo", bool with_commit = true) {
        const auto dir = projects_ / name;
        fs::create_directories(dir);
        git(dir, {"init", "-q"});
        if (with_commit) {
            write_file(dir / "README", "hola\n");
            git(dir, {"add", "README"});
            git(dir, {"commit", "-q", "-m", "inicio"});
        }
        return dir;
    }

    // Hook-less folders still present in the private TMPDIR.
    std::vector<std::string> hookless_left() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(temp_.path()))
            if (entry.path().filename().string().starts_with(kHooklessPrefix)) out.push_back(entry.path().string());
        return out;
    }

    // A hook that records its own name in the marker file when git runs it.
    void plant_hook(const fs::path& hooks, const std::string& name) {
        write_file(hooks / name, "#!/bin/sh\necho " + name + " >> '" + marker().string() + "'\n", 0755);
    }
    fs::path marker() const { return outside_.path() / "marker"; }

    // A git along PATH that logs each call's arguments, then runs the real one.
    fs::path logging_git() {
        const auto bin = outside_.path() / "bin";
        write_file(bin / "git",
                   "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + git_log().string() + "'\nexec /usr/bin/git \"$@\"\n",
                   0755);
        env_.set("PATH", bin.string() + ":/usr/bin:/bin");
        return bin;
    }
    fs::path git_log() const { return outside_.path() / "git-calls"; }
    std::vector<std::string> git_calls() const {
        std::vector<std::string> lines;
        std::string text = slurp(git_log()), line;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }

    savrun::test::TempDir home_;
    savrun::test::TempDir outside_;
    savrun::test::TempDir temp_;
    fs::path projects_ = outside_.path() / "proyectos";
    savrun::test::ScopedEnv env_;
};

}  // namespace savrun::workspace::test
