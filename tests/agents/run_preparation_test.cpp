/*
 * Drives execute_run from a request to its result, with services and routes replaced by functions
 * that record what reaches them. A request passes checks that can refuse it with an error, may get
 * a private folder with copies of skills, has its prompt extended, and is then handed to a route.
 * Some situations, such as a missing key or a cancellation, end as a successful call whose result
 * carries a failure. Many tests finish by checking that the temporary folder and both run tables
 * are empty again. Others call the skill, capability and citation checks directly.
 */
#include "agents/run_preparation.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "acp/muse.h"
#include "agents/commands.h"
#include "agents/run_preparation_internal.h"
#include "core/agy_owner.h"
#include "agents/recording_sink.h"
#include "base/text.h"
#include "support/scoped_env.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::agents {
namespace {

namespace fs = std::filesystem;
using core::AgentKind;

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps byte counts exact, which the size-limit tests depend on.
    std::ofstream(path, std::ios::binary) << content;
}

// A SKILL.md for `agents` whose whole text has `size` bytes.
std::string skill_md(const std::string& name, const std::string& agents, std::size_t size = 0) {
    std::string text = "---\nname: \"" + name + "\"\ndescription: \"Cuándo usar " + name + "\"\nagents: [" + agents +
                       "]\n---\n\n";
    if (text.size() < size) text += std::string(size - text.size(), 'x');
    return text;
}

// A signed-in account with a data folder, a project, a temporary folder of
// its own, and routes that record what they were handed.
class RunPreparation : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        fs::create_directories(tmp_.data());
        fs::create_directories(project());
        fs::create_directories(temp());
        // Points temporary files at a folder of the test's own, so that finding it empty later
        // proves the run cleaned up after itself.
        env_.set("TMPDIR", temp().string());
        // Counting the calls lets a test tell how far a refused run got: 0 before the session
        // step, 1 after it.
        services_.backend_session = [this](const core::Identity&) -> Result<void> {
            ++sessions_;
            return {};
        };
        // Returns rows_ as it is at the time of the call, so a test can change the answer between
        // calls without setting the service again.
        services_.read_rows = [this](const core::Identity&, const std::string&, const std::string& query)
            -> Result<nlohmann::json> {
            queries_.push_back(query);
            return rows_;
        };
    }

    fs::path project() const { return dir_.path() / "proyecto"; }
    fs::path temp() const { return dir_.path() / "tmp"; }
    fs::path account_skill(const std::string& name) const {
        return tmp_.data() / "skills-cuentas" / testing::kTestUser / name;
    }

    RunRequest request(AgentKind agent, std::string prompt = "Revisa el módulo") const {
        RunRequest req;
        req.identity = me_;
        req.run_id = "run-1";
        req.agent = agent;
        req.cwd = project().string();
        req.prompt = std::move(prompt);
        return req;
    }

    Result<RunResult> run(RunRequest req) {
        // runs_ and routes_ live in the fixture, so successive runs in a test share the registry,
        // and whatever an earlier one left in it would show.
        return execute_run(RunEnvironment{runs_, sink_, services_, routes_}, std::move(req));
    }

    // A run core that records the completed request and whether its private
    // folder and code map were there while it ran.
    void record_run_core(std::function<Result<RunResult>(const RouteCall&)> answer = {}) {
        // Attaching again takes the place of the earlier row, which lets a test go from a
        // succeeding core to a failing one. The observations are made inside the call because the
        // private folder is gone once the run returns.
        routes_.attach(RouteKind::RunCore, CoreLaunch([this, answer](const RouteCall& call) -> Result<RunResult> {
                           seen_prompt_ = call.request.prompt;
                           seen_private_ = call.private_dir;
                           seen_map_ = call.code_map != nullptr;
                           // Without a private folder the listing of an earlier run stays, so look
                           // at seen_private_ to learn whether there was one.
                           if (call.private_dir) seen_files_ = listing(*call.private_dir);
                           if (answer) return answer(call);
                           RunResult result;
                           result.stdout_text = "hecho";
                           return result;
                       }));
    }

    static std::vector<std::string> listing(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), dir).string());
        std::ranges::sort(out);
        return out;
    }

    bool temp_is_empty() const { return fs::is_empty(temp()); }
    bool registry_is_empty() {
        // A run may be in either table, and one left in either counts as not cleaned up. The
        // tables are looked at one after the other, so ask when no run is active.
        return runs_.registered.with_lock([](auto& t) { return t.empty(); }) &&
               runs_.preparing.with_lock([](auto& t) { return t.empty(); });
    }

    testing::TempDir dir_;
    testing::ScopedEnv env_;
    Runs runs_;
    std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
    RunServices services_;
    RouteTable routes_;
    int sessions_ = 0;
    nlohmann::json rows_ = nlohmann::json::array();
    std::vector<std::string> queries_;
    // Absent means the run core was not reached since the last reset.
    std::optional<std::string> seen_prompt_;
    std::optional<std::string> seen_private_;
    std::vector<std::string> seen_files_;
    bool seen_map_ = false;
};

TEST_F(RunPreparation, CandidateAgentsAreRefusedBeforeAnythingIsRegistered) {
    record_run_core();
    for (auto [agent, name] : {std::pair{AgentKind::Kimi, "Kimi Code"}, std::pair{AgentKind::Grok, "Grok Build"}}) {
        const auto refused = run(request(agent));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().into_string(),
                  std::string("[AGENTS_PROVIDER_PENDING] ") + name +
                      " bloqueado: faltan pruebas de ACL, aislamiento de credenciales y permisos del CLI en Windows. "
                      "Todavía no se puede usar en Savrun.");
    }
    // No session was asked for, so the refusal comes before the session step.
    EXPECT_EQ(sessions_, 0);
    EXPECT_TRUE(registry_is_empty());
    EXPECT_FALSE(seen_prompt_);
}

TEST_F(RunPreparation, CodeMapMustBeTheProjectsOwnAndWithinItsSize) {
    record_run_core();
    const fs::path map = project() / ".savrun" / "graphify-out" / "graph.json";
    write_file(map, "{\"nodes\":[],\"edges\":[]}");
    const fs::path elsewhere = project() / "docs" / "graph.json";
    write_file(elsewhere, "{}");
    const fs::path other = dir_.path() / "otro" / ".savrun" / "graphify-out" / "graph.json";
    write_file(other, "{}");

    // One path has the right tail but belongs to another project; the other is in the project but
    // not at .savrun/graphify-out/graph.json. Both files exist, so it is their location that gets
    // them refused.
    for (const auto& graph : {other.string(), elsewhere.string()}) {
        auto req = request(AgentKind::Claude);
        req.graph = graph;
        const auto refused = run(req);
        ASSERT_FALSE(refused) << graph;
        EXPECT_EQ(refused.error().into_string(), "[AGENTS_MAP_FOREIGN] El mapa no pertenece a la carpeta del proyecto");
    }
    EXPECT_FALSE(seen_prompt_);

    // Either separator and a trailing one name the same file.
    auto req = request(AgentKind::Claude);
    std::string windows_form = map.string() + "/";
    std::ranges::replace(windows_form, '/', '\\');
    req.graph = windows_form;
    ASSERT_TRUE(run(req));
    EXPECT_TRUE(seen_map_);

    // Cleared because the successful run above filled it, and the check below needs to know that
    // the core was not reached again.
    seen_prompt_.reset();
    // One byte over 32 MiB (33,554,432), on a path already accepted in its other form, so the size
    // is the cause of the refusal.
    fs::resize_file(map, 33'554'433);  // sparse
    req.graph = map.string();
    const auto too_big = run(req);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().into_string(), "Archivo demasiado grande");
    EXPECT_FALSE(seen_prompt_);
    EXPECT_TRUE(registry_is_empty());
}

TEST_F(RunPreparation, RoutesWithoutARowAreRefusedNotAnswered) {
    // No row is attached, so the run gets through the session step, sessions_ becoming 1, and is
    // then refused; its registration must be undone.
    const auto refused = run(request(AgentKind::Codex));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "AGENTS_ROUTE_UNAVAILABLE");
    EXPECT_EQ(refused.error().params(), (base::Params{{"agente", "Codex"}}));
    EXPECT_EQ(sessions_, 1);
    EXPECT_TRUE(registry_is_empty());
}

TEST_F(RunPreparation, AcpAdapterAndMuseRefuseTeamsAndMissingKeysOrInstalls) {
    auto team = request(AgentKind::Qwen);
    // Even an empty grant counts as a team, since what matters is that the field is set.
    team.team = TeamGrant{};
    auto refused = run(team);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().into_string(),
              base::AppError("AGENTS_ACP_NO_TEAM", "Qwen Code no puede ser el motor de un agente de equipo")
                  .param("agente", "Qwen Code")
                  .into_string());
    team.agent = AgentKind::Muse;
    refused = run(team);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "AGENTS_ACP_NO_TEAM");
    EXPECT_EQ(refused.error().message(), "Muse Code no puede ser el motor de un agente de equipo");

    const auto no_key = run(request(AgentKind::Opencode));
    // Not an error but a result with a failure: no program ran, so there is no exit code, and the
    // explanation is in stderr_text.
    ASSERT_TRUE(no_key) << no_key.error();
    EXPECT_EQ(no_key->failure, RunFailure::Auth);
    EXPECT_EQ(no_key->stderr_text, "OpenCode necesita tu API key. Agrégala en Agentes → OpenCode → API propia.");
    EXPECT_EQ(no_key->stdout_text, "");
    EXPECT_EQ(no_key->exit_code, std::nullopt);

    const auto muse = run(request(AgentKind::Muse));
    ASSERT_TRUE(muse) << muse.error();
    EXPECT_EQ(muse->failure, RunFailure::Error);
    EXPECT_EQ(muse->stderr_text, "Muse Code todavía no está instalado: instálalo desde Agentes → Muse Code.");
    EXPECT_TRUE(registry_is_empty());
}

TEST_F(RunPreparation, MuseWithoutItsSignInEndsAsAuthBeforeItsRoute) {
    const auto folder = acp::muse_install_dir().value();
    // These files are enough to pass the install check that ended the Muse run in the previous
    // test, which lets this one reach the sign-in step.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "muse") << "#!/bin/sh\n";
    std::ofstream(folder / ".completo") << "1\n";
    bool asked = false;
    services_.muse_signed_in = [&](const core::Identity& who) {
        asked = who == me_;
        return false;
    };
    const auto muse = run(request(AgentKind::Muse));
    ASSERT_TRUE(muse) << muse.error();
    EXPECT_TRUE(asked);
    // No route is attached for Muse, so getting Auth instead of AGENTS_ROUTE_UNAVAILABLE shows
    // that the sign-in is checked first.
    EXPECT_EQ(muse->failure, RunFailure::Auth);
    EXPECT_EQ(muse->stderr_text, "Muse Code necesita tu cuenta de Meta. Conéctala en Agentes → Muse Code.");
    EXPECT_TRUE(registry_is_empty());
}

TEST_F(RunPreparation, RunCancelledBeforeItArrivedEndsCancelledWithoutLaunching) {
    // Cancelling a run that is not known yet succeeds and is remembered under its id until the run
    // arrives.
    ASSERT_TRUE(cancel_run(runs_, "run-1", me_));
    auto req = request(AgentKind::Ollama);
    req.model = "qwen3:8b";
    const auto result = run(req);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->failure, RunFailure::Cancelled);
    EXPECT_EQ(result->exit_code, std::nullopt);
    EXPECT_EQ(result->stderr_text, "No se lanzó: se detuvo el trabajo antes de empezar.");
    EXPECT_EQ(result->stdout_text, "");
    // The arrival uses up the remembered cancellation; nothing stays behind in either table.
    EXPECT_TRUE(registry_is_empty());
    EXPECT_TRUE(sink_->events().empty());
}

TEST_F(RunPreparation, OllamaModelIsRequiredAndChecked) {
    // Absent, empty, with a space and non-ASCII all get the same refusal. The general model-name
    // check lets an empty name through, so Ollama needs this stricter one.
    for (std::optional<std::string> model : {std::optional<std::string>(), std::optional<std::string>(""),
                                             std::optional<std::string>("qwen 3"), std::optional<std::string>("qwén3")}) {
        auto req = request(AgentKind::Ollama);
        req.model = model;
        const auto refused = run(req);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().into_string(),
                  "[AGENTS_OLLAMA_MODEL_REQUIRED] Ollama necesita un modelo (por ejemplo qwen3:8b)");
    }
    EXPECT_TRUE(ollama_model("qwen3:8b"));
    EXPECT_TRUE(registry_is_empty());
}

TEST_F(RunPreparation, PrivateSkillsAreResolvedByCanonicalNameAndAgent) {
    write_file(account_skill("review") / "SKILL.md", skill_md("Review", "claude, codex"));
    write_file(account_skill("solo-codex") / "SKILL.md", skill_md("Solo Codex", "codex"));
    struct Case {
        std::vector<std::string> entries;
        AgentKind agent;
        std::vector<std::string> kept;
    };
    // Entries that cannot be used are dropped without an error: a name not in folder form, an
    // empty name, the team and org entries shown, an unknown skill, or a skill meant for other
    // agents. A repeated entry is kept once.
    const std::vector<Case> cases = {
        {{"me:My Skill"}, AgentKind::Claude, {}},
        {{"me:review", "me:review"}, AgentKind::Claude, {"review"}},
        {{"me:solo-codex", "me:review"}, AgentKind::Claude, {"review"}},
        {{"me:solo-codex"}, AgentKind::Codex, {"solo-codex"}},
        {{"me:", "team:review", "org:nope:review", "me:ausente"}, AgentKind::Claude, {}},
    };
    for (const auto& c : cases) {
        const auto resolved = resolve_private_skills(c.entries, c.agent, me_);
        ASSERT_TRUE(resolved) << resolved.error();
        std::vector<std::string> kept;
        for (const auto& skill : *resolved) kept.push_back(skill.folder_name);
        EXPECT_EQ(kept, c.kept) << c.entries.front();
    }
    sign_in(testing::kTestOther);
    // An identity from an earlier generation is an error, not an empty list, so a caller can tell
    // a changed account from one without skills.
    EXPECT_EQ(resolve_private_skills(std::vector<std::string>{"me:review"}, AgentKind::Claude,
                                     core::Identity{testing::kTestUser, me_.generation - 1})
                  .error()
                  .code(),
              "IDENTITY_CHANGED");
}

TEST_F(RunPreparation, AccountSkillsAreCopiedUpToTwentyMillionBytes) {
    record_run_core();
    std::vector<std::string> entries;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "skill-" + std::to_string(i);
        const std::string md = skill_md("Skill " + std::to_string(i), "claude");
        write_file(account_skill(name) / "SKILL.md", md);
        // Fills the skill up to 4,500,000 bytes, SKILL.md included. Four make 18,000,000; the
        // fifth would bring the sum to 22,500,000 and pass the limit of 20,000,000.
        write_file(account_skill(name) / "datos" / "grande.bin", std::string(4'500'000 - md.size(), 'd'));
        entries.push_back("me:" + name);
    }
    auto req = request(AgentKind::Claude);
    req.private_skills = entries;
    const auto result = run(req);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(seen_private_);
    // The fifth skill is left out whole, with neither its small SKILL.md nor a partial copy, and
    // the run goes on.
    EXPECT_EQ(seen_files_, (std::vector<std::string>{"skill-1/SKILL.md", "skill-1/datos/grande.bin",
                                                     "skill-2/SKILL.md", "skill-2/datos/grande.bin",
                                                     "skill-3/SKILL.md", "skill-3/datos/grande.bin",
                                                     "skill-4/SKILL.md", "skill-4/datos/grande.bin"}));
    ASSERT_TRUE(seen_prompt_);
    EXPECT_TRUE(seen_prompt_->starts_with("Revisa el módulo\n\n# Skills de tu cuenta y de tu organización\n"));
    EXPECT_NE(seen_prompt_->find("- Skill 4 — Cuándo usar Skill 4 · `" + *seen_private_ + "/skill-4/SKILL.md`"),
              std::string::npos);
    EXPECT_EQ(seen_prompt_->find("Skill 5"), std::string::npos);
    EXPECT_EQ(seen_prompt_->find("Contenido de su SKILL.md"), std::string::npos);  // not for Claude
    EXPECT_TRUE(temp_is_empty());
    EXPECT_TRUE(registry_is_empty());
}

TEST_F(RunPreparation, AntigravityInlinesTwentyThousandCharactersOfSkills) {
    claim_antigravity();
    ASSERT_TRUE(core::load_agy_owner());  // the owner this run starts with
    record_run_core();
    std::vector<std::string> entries;
    std::vector<std::string> texts;
    for (const char* name : {"uno", "dos", "tres"}) {
        // 15,000 characters, the ones past the front matter of two bytes.
        std::string md = skill_md(name, "antigravity");
        // The loop counts characters while each pass adds two bytes, so a budget counted in bytes
        // would cut at another place.
        for (std::size_t n = base::utf8_char_count(md).value(); n < 15'000; ++n) md += "ñ";
        write_file(account_skill(name) / "SKILL.md", md);
        entries.push_back(std::string("me:") + name);
        texts.push_back(md);
    }
    auto req = request(AgentKind::Antigravity);
    req.private_skills = entries;
    const auto result = run(req);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(seen_prompt_);
    const std::string header(kInlineSkillHeader);
    std::size_t blocks = 0;
    for (auto at = seen_prompt_->find(header); at != std::string::npos; at = seen_prompt_->find(header, at + 1)) ++blocks;
    // The first text uses 15,000 characters, which leaves 5,000 of the 20,000 for the second and
    // none for the third.
    EXPECT_EQ(blocks, 2u);
    EXPECT_NE(seen_prompt_->find(header + texts[0] + "\n"), std::string::npos);
    // The second: its front matter and the rest up to 5,000 characters.
    const auto front = skill_md("dos", "antigravity");
    const auto front_chars = base::utf8_char_count(front).value();
    // The cut is worked out in bytes: the front matter has 74 characters in 75 bytes, "á" taking
    // two, and the remaining 4,926 characters are "ñ", so the piece is 75 + 9,852 = 9,927 bytes
    // long.
    std::string cut = texts[1].substr(0, front.size() + (5'000 - front_chars) * 2);
    EXPECT_NE(seen_prompt_->find(header + cut + "\n"), std::string::npos);
    // Past the budget a skill is still listed, with the path to its copy.
    EXPECT_NE(seen_prompt_->find("- tres — Cuándo usar tres · `"), std::string::npos);
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(RunPreparation, PrivateFolderAndRegistrationGoOnEveryWayOut) {
    write_file(account_skill("review") / "SKILL.md", skill_md("Review", "claude, antigravity"));
    auto req = request(AgentKind::Claude);
    req.private_skills = {"me:review"};

    // Success, and a route that fails.
    record_run_core();
    ASSERT_TRUE(run(req));
    EXPECT_EQ(seen_files_, std::vector<std::string>{"review/SKILL.md"});
    EXPECT_TRUE(temp_is_empty() && registry_is_empty());
    record_run_core([](const RouteCall&) -> Result<RunResult> { return std::unexpected(base::AppError::plain("roto")); });
    // The route's error comes back unchanged, and the clean-up still happens.
    EXPECT_EQ(run(req).error().into_string(), "roto");
    EXPECT_TRUE(temp_is_empty() && registry_is_empty());

    // A refusal after the folder was made: an adapter agent with a team.
    auto team = request(AgentKind::Qwen);
    team.team = TeamGrant{{TeamSkill{"review", "---\nname: review\n---\nRevisa."}}, false};
    EXPECT_EQ(run(team).error().code(), "AGENTS_ACP_NO_TEAM");
    EXPECT_TRUE(temp_is_empty() && registry_is_empty());

    // Antigravity through its ACP server: a cancellation, then an account
    // switch while the route runs.
    write_file(tmp_.data() / "agy-acp" / "activo", "1");
    auto agy = request(AgentKind::Antigravity);
    agy.private_skills = {"me:review"};
    // The route holds a reference to this and calls it in mid-run, so it must be set before a run
    // starts; calling an empty std::function throws.
    std::function<void()> during;
    routes_.attach(RouteKind::AgyAcp, InProcessLaunch([&](const RouteCall& call) -> Result<RouteOutcome> {
                       EXPECT_TRUE(call.private_dir && fs::exists(*call.private_dir));
                       during();
                       return RouteOutcome{"parcial", std::nullopt, std::nullopt, std::nullopt};
                   }));
    during = [&] { ASSERT_TRUE(cancel_run(runs_, "run-1", me_)); };
    const auto cancelled = run(agy);
    ASSERT_TRUE(cancelled) << cancelled.error();
    // The route reported no failure of its own; the cancellation noted during the call decides the
    // outcome, and the text produced so far is kept.
    EXPECT_EQ(cancelled->failure, RunFailure::Cancelled);
    EXPECT_EQ(cancelled->stdout_text, "parcial");
    EXPECT_TRUE(temp_is_empty() && registry_is_empty());

    during = [&] { sign_in(testing::kTestOther); };
    // After an account switch the route's text is withheld: the caller gets the error instead of a
    // result.
    EXPECT_EQ(run(agy).error().into_string(), testing::kIdentityChangedText);
    EXPECT_TRUE(temp_is_empty() && registry_is_empty());
}

TEST_F(RunPreparation, TeamSkillsAreWrittenAndInlinedForClaudeWithoutRead) {
    record_run_core();
    auto req = request(AgentKind::Claude);
    req.team = TeamGrant{{TeamSkill{"review", "Revisa con calma."}}, false};
    ASSERT_TRUE(run(req));
    // Team skills go in a folder named skill- plus the id, where an account skill uses its folder
    // name alone.
    EXPECT_EQ(seen_files_, std::vector<std::string>{"skill-review/SKILL.md"});
    ASSERT_TRUE(seen_prompt_);
    EXPECT_NE(seen_prompt_->find("\n\n# Skills de este agente\n"), std::string::npos);
    EXPECT_NE(seen_prompt_->find("Revisa con calma."), std::string::npos);

    // An empty grant makes no folder.
    req.team = TeamGrant{};
    ASSERT_TRUE(run(req));
    EXPECT_FALSE(seen_private_);
    EXPECT_EQ(*seen_prompt_, "Revisa el módulo");
}

TEST(TeamSkills, AreCheckedInOrder) {
    auto grant = [](std::vector<std::string> ids, std::size_t size = 10) {
        TeamGrant g;
        for (auto& id : ids) g.skills.push_back({id, std::string(size, 'x')});
        return g;
    };
    // Holds s0 to s100; dropping the last one gives the hundred that just pass.
    std::vector<std::string> hundred_and_one;
    for (int i = 0; i < 101; ++i) hundred_and_one.push_back("s" + std::to_string(i));
    std::vector<std::string> hundred(hundred_and_one.begin(), hundred_and_one.end() - 1);
    struct Case {
        TeamGrant grant;
        std::string refusal;  // empty: passes
    };
    // An id starts with a lower-case letter, has single hyphens between its parts and at most 64
    // characters. A longer one is cut to 64 in the message, as the one of 65 shows. A text of
    // 1,048,577 bytes is one over the limit for a single skill.
    const std::vector<Case> cases = {
        {grant(hundred), ""},
        {grant({"review", "review-2", "a1-b2"}), ""},
        {grant(hundred_and_one), "Un agente de equipo recibe como máximo 100 skills."},
        {grant({"re--view"}),
         "La skill «re--view» no tiene un id válido (minúsculas, números y guiones, hasta 64 caracteres)."},
        {grant({"2fast"}), "La skill «2fast» no tiene un id válido (minúsculas, números y guiones, hasta 64 caracteres)."},
        {grant({"Review"}), "La skill «Review» no tiene un id válido (minúsculas, números y guiones, hasta 64 caracteres)."},
        {grant({"review-"}), "La skill «review-» no tiene un id válido (minúsculas, números y guiones, hasta 64 caracteres)."},
        {grant({std::string(65, 'a')}), "La skill «" + std::string(64, 'a') +
                                            "» no tiene un id válido (minúsculas, números y guiones, hasta 64 caracteres)."},
        {grant({"review", "review"}), "La skill «review» viene repetida."},
        {grant({"grande"}, 1'048'577), "La skill «grande» pesa más de 1048576 bytes."},
    };
    for (const auto& c : cases) {
        const auto checked = validate_team_skills(c.grant);
        if (c.refusal.empty()) EXPECT_TRUE(checked) << checked.error();
        else EXPECT_EQ(checked ? std::string() : checked.error().into_string(), c.refusal);
    }
    // Twenty skills of 1,000,000 bytes, each under its own limit, reach the total of 20,000,000
    // exactly and pass; one more byte does not.
    TeamGrant heavy = grant({}, 0);
    for (int i = 0; i < 20; ++i) heavy.skills.push_back({"s" + std::to_string(i), std::string(1'000'000, 'x')});
    EXPECT_TRUE(validate_team_skills(heavy));
    heavy.skills.push_back({"extra", "x"});
    EXPECT_EQ(validate_team_skills(heavy).error().into_string(),
              "Las skills del agente pesan más de 20000000 bytes en total.");
}

TEST(AcpCandidateCapabilities, RefuseWhatTheAdapterHasNotVerified) {
    RunRequest base;
    base.agent = AgentKind::Kimi;
    // Exactly 4 MiB, the longest prompt accepted; one byte more is refused with an error that
    // shows no code.
    base.prompt = std::string(4'194'304, 'p');
    EXPECT_TRUE(check_acp_candidate_capabilities(base, std::nullopt));
    auto longer = base;
    longer.prompt += "p";
    EXPECT_EQ(check_acp_candidate_capabilities(longer, std::nullopt).error().into_string(),
              "El prompt excede el límite del adaptador ACP");

    struct Case {
        std::function<void(RunRequest&)> change;
        std::optional<std::string> private_dir;
        std::string capability;
    };
    // Each row turns on a single feature and names the capability to be blamed. A team that is set
    // but empty counts, and so does the bare text "savrun-artifact:" with no id after it.
    const std::vector<Case> cases = {
        {[](RunRequest& r) { r.model = "k2"; }, std::nullopt, "selección de modelos"},
        {[](RunRequest& r) { r.effort = "high"; }, std::nullopt, "selección de esfuerzo"},
        {[](RunRequest& r) { r.resume = "s1"; }, std::nullopt, "reanudación de sesiones"},
        {[](RunRequest& r) { r.graph = "/p/graph.json"; }, std::nullopt, "MCP por ejecución"},
        {[](RunRequest& r) { r.team = TeamGrant{}; }, std::nullopt, "agentes de equipo"},
        {[](RunRequest& r) { r.allow_edits = true; }, std::nullopt, "permisos de escritura y terminal"},
        {[](RunRequest& r) { r.terminal = "project"; }, std::nullopt, "permisos de escritura y terminal"},
        {[](RunRequest&) {}, std::string("/tmp/x"), "acceso a copias y skills privadas"},
        {[](RunRequest& r) { r.prompt = "lee savrun-artifact:"; }, std::nullopt, "acceso a copias y skills privadas"},
    };
    for (const auto& c : cases) {
        RunRequest req;
        req.agent = AgentKind::Grok;
        // A blank model counts as none; otherwise the rows after the first would be blamed on the
        // choice of model.
        req.model = "  ";
        c.change(req);
        const auto refused = check_acp_candidate_capabilities(req, c.private_dir);
        ASSERT_FALSE(refused) << c.capability;
        EXPECT_EQ(refused.error().into_string(),
                  base::AppError("AGENTS_CAPABILITY_UNVERIFIED",
                                 "Grok Build: " + c.capability + " todavía no está verificado en el adaptador ACP de Savrun.")
                      .param("agente", "Grok Build")
                      .param("capacidad", c.capability)
                      .into_string());
    }
}

}  // namespace
}  // namespace savrun::agents

namespace savrun::agents {
namespace {

TEST(CitedResultIds, AreTheFirstTwelveDistinctValidOnes) {
    // Neither of these has the form of an id: one is too short, the other has letters that are not
    // hexadecimal.
    std::string prompt = "savrun-artifact:corto savrun-artifact:zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz ";
    std::vector<std::string> expected;
    for (int i = 0; i < 13; ++i) {
        // For i = 10 this gives 0000000a-0000-4000-8000-00000000000a. Thirteen ids appear twice
        // each; repeats do not use up the twelve places, and the thirteenth is dropped.
        const auto id = fmt::format("{:08x}-0000-4000-8000-00000000000{:x}", i, i % 16);
        prompt += "savrun-artifact:" + id + " savrun-artifact:" + id + "\n";
        if (i < 12) expected.push_back(id);
    }
    EXPECT_EQ(cited_result_ids(prompt), expected);
    EXPECT_TRUE(cited_result_ids("SAVRUN-ARTIFACT:00000000-0000-4000-8000-000000000000").empty());
}

class CitedCopies : public RunPreparation {};

TEST_F(CitedCopies, ProjectAndContentAreChecked) {
    const std::string id = "0b6f1c2a-3b4d-4e5f-8a6b-7c8d9e0f1a2b";
    const std::string prompt = "lee savrun-artifact:" + id;
    const std::string cwd = project().string();
    PrivateCopiesInput input{prompt, std::nullopt, cwd, me_, {}, false};
    EXPECT_EQ(prepare_private_copies(input, services_.read_rows).error().into_string(),
              "[WORKSPACE_CITED_PROJECT_MISSING] Falta el proyecto de los resultados citados");
    input.project_id = "proyecto";
    // A project id that is not a UUID is treated like a missing one.
    EXPECT_EQ(prepare_private_copies(input, services_.read_rows).error().code(), "WORKSPACE_CITED_PROJECT_MISSING");

    input.project_id = "11111111-2222-4333-8444-555555555555";
    const std::string exactly(2'000'000, 'c');
    // The row "otro" was not asked for and comes first, and the answer is still accepted, so an
    // extra row does no harm. The cited content has exactly the largest size allowed.
    rows_ = nlohmann::json::array({{{"id", "otro"}, {"content", "x"}}, {{"id", id}, {"content", exactly}}});
    auto made = prepare_private_copies(input, services_.read_rows);
    ASSERT_TRUE(made) << made.error();
    // The query filters by project as well as by id, so a result of another project is not asked
    // for.
    EXPECT_EQ(queries_.back(), "select=id,content&project_id=eq.11111111-2222-4333-8444-555555555555&id=in.(" + id + ")");
    // Lets go of the copies now, because the last check of the test needs the temporary folder
    // empty.
    made->reset();

    // Row 1 is the cited one; a single byte over 2,000,000 gets it refused.
    rows_[1]["content"] = exactly + "c";
    EXPECT_EQ(prepare_private_copies(input, services_.read_rows).error().into_string(),
              "[WORKSPACE_ARTIFACT_CONTENT_TOO_BIG] Resultado privado supera 2 000 000 bytes");
    rows_[1]["content"] = 7;
    EXPECT_EQ(prepare_private_copies(input, services_.read_rows).error().code(), "WORKSPACE_ARTIFACT_CONTENT_INVALID");
    rows_ = nlohmann::json::object();
    EXPECT_EQ(prepare_private_copies(input, services_.read_rows).error().code(), "WORKSPACE_ARTIFACT_RESPONSE_INVALID");
    EXPECT_TRUE(temp_is_empty());
}

}  // namespace
}  // namespace savrun::agents
