// The pull-request tests' world: a test-only install folder holding a git
// wrapper (every call goes to Debian's git; "push" is carried out against a
// local bare repository that stands for GitHub and is recorded) and the fake
// gh, named to the code by injected tool places, never by PATH. origin is
// "https://github.com/owner/name.git" and is never contacted.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_process.h"
#include "workspace/gh_invoker.h"
#include "workspace/git_fixture.h"
#include "platform/folder_tree.h"

namespace savrun::testing {

inline constexpr const char* kOrigin = "https://github.com/owner/name.git";

class PrTest : public GitTest {
protected:
    void SetUp() override {
        GitTest::SetUp();
        fs::create_directories(tools_);
        ::chmod(tools_.c_str(), 0755);
        fs::copy_file(fake_binary("gh"), tools_ / "gh");
        ::chmod((tools_ / "gh").c_str(), 0755);
        const auto bare_text = bare_.string();
        write_file(tools_ / "git",
                   "#!/bin/sh\n"
                   "sub=''\nskip=0\n"
                   "for a in \"$@\"; do\n"
                   "  if [ $skip = 1 ]; then skip=0; continue; fi\n"
                   "  case \"$a\" in -c) skip=1 ;; --no-pager) ;; *) sub=\"$a\"; break ;; esac\n"
                   "done\n"
                   "if [ \"$sub\" = push ]; then\n"
                   "  printf '%s\\n' \"$*\" >> '" + (tools_ / "pushes").string() + "'\n"
                   "  if [ -e '" + (tools_ / "push-hang").string() + "' ]; then sleep 15; fi\n"
                   "  exec /usr/bin/git -c 'url." + bare_text + ".insteadOf=" + kOrigin + "' \"$@\"\n"
                   "fi\n"
                   "exec /usr/bin/git \"$@\"\n",
                   0755);
        places_.git = {{tools_.string(), platform::own_user_id()}};
        places_.gh = {{tools_.string(), platform::own_user_id()}};
        configure_gh({});
    }

    // The fake gh's answers (see tests/fakes/gh.cpp); "bare" is added.
    void configure_gh(nlohmann::json config) {
        config["bare"] = bare_.string();
        write_file(tools_ / "gh-fake.json", config.dump());
    }

    // A repository with origin set, main committed and (unless
    // `local_only_main`) pushed to the bare repository, then the branch
    // "feat" with `commits` commits of its own.
    fs::path make_pr_repo(int commits = 2, bool local_only_main = false) {
        git(outside_.path(), {"init", "-q", "--bare", bare_.string()});
        const auto dir = make_repo();
        git(dir, {"remote", "add", "origin", kOrigin});
        if (!local_only_main) git(dir, {"-c", "url." + bare_.string() + ".insteadOf=" + kOrigin, "push", "-q", "-u", "origin", "main"});
        git(dir, {"checkout", "-q", "-b", "feat"});
        for (int i = 1; i <= commits; ++i) {
            write_file(dir / ("f" + std::to_string(i)), std::to_string(i) + "\n");
            git(dir, {"add", "."});
            git(dir, {"commit", "-q", "-m", "cambio " + std::to_string(i)});
        }
        return dir;
    }

    // The fake gh's recorded calls, in order.
    std::vector<nlohmann::json> gh_calls() const {
        std::vector<nlohmann::json> calls;
        std::ifstream in(tools_ / "gh-calls.jsonl");
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) calls.push_back(nlohmann::json::parse(line));
        return calls;
    }
    // The first arguments of each gh call ("auth status", "pr view", …).
    std::vector<std::string> gh_commands() const {
        std::vector<std::string> out;
        for (const auto& call : gh_calls())
            if (call.contains("args") && call["args"].size() >= 2)
                out.push_back(call["args"][0].get<std::string>() + " " + call["args"][1].get<std::string>());
        return out;
    }
    std::string pushes() const { return slurp(tools_ / "pushes"); }
    std::string bare_ref(const std::string& ref) {
        auto run = run_program(kSystemGit, {"--git-dir", bare_.string(), "rev-parse", "--verify", "--quiet", ref}, {});
        std::string out = run.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    fs::path tools_ = outside_.path() / "tools";
    fs::path bare_ = outside_.path() / "github.git";
    workspace::ToolPlaces places_;
};

}  // namespace savrun::testing
