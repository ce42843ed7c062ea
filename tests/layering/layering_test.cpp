// The floor check: every include under src/ against the floor table, and no
// circle of files.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "layering/floor_table.h"

namespace savrun::layering {
namespace {

namespace fs = std::filesystem;

struct Include {
    std::string header;
    bool ours;  // "x/…" rather than <…>
};

// Reads line by line with no regard to #if, so the includes of every branch are returned, in file
// order and with repeats. A line that starts with // does not match, because only blanks may stand
// before the #.
std::vector<Include> includes_of(const std::string& text) {
    // Group 1 is the opening quote or angle bracket, which decides `ours`; group 2 is the path
    // between the delimiters. Being static, the pattern is compiled once and not for each file.
    static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, kInclude)) out.push_back({m[2].str(), m[1].str() == "\""});
    }
    return out;
}

// "src/core/x.cpp" -> "core"; "src/platform/linux/x.cpp" -> "platform";
// "src/main.cpp" -> "".
std::string folder_of(const std::string& path) {
    // Drops the leading "src/", so the path must start with it; a path shorter than four
    // characters would make substr throw.
    auto rest = path.substr(4);
    auto slash = rest.find('/');
    return slash == std::string::npos ? std::string() : rest.substr(0, slash);
}

// An entry matches in one of three ways. Any entry matches the identical header; one ending in a
// slash matches what lies under it, so "sys/" takes "sys/socket.h"; one with neither a final slash
// nor a dot is a plain prefix, so "glib" takes "glib.h" and "glib-object.h". An entry like
// "poll.h" therefore matches exactly that header. Entries must not be empty, because back() is
// called on them.
bool starts_with_any(const std::string& header, const std::vector<std::string>& prefixes) {
    for (const auto& p : prefixes)
        if (header == p || (p.back() == '/' && header.starts_with(p)) ||
            (p.back() != '/' && p.find('.') == std::string::npos && header.starts_with(p)))
            return true;
    return false;
}

// The rules one file breaks, each as "file: rule"; the exceptions used are
// added to `used`.
std::vector<std::string> check_file(const FloorTable& t, const std::string& path, const std::string& text,
                                    std::set<std::pair<std::string, std::string>>& used) {
    std::vector<std::string> broken;
    const auto folder = folder_of(path);
    const bool in_linux = path.starts_with("src/platform/linux/");
    // The bare file name, because gui_files lists names without their folder.
    const auto name = path.substr(path.rfind('/') + 1);
    // Every breach passes through here, so an exception can excuse any of the rules. It must match
    // both the file and the header as written in the include, and the use is recorded so that the
    // caller can find entries no longer needed.
    auto fail = [&](const std::string& header, const std::string& rule) {
        if (t.exceptions.contains({path, header})) {
            used.insert({path, header});
            return;
        }
        broken.push_back(path + ": includes " + header + ": " + rule);
    };
    // May be end() for a folder without a floor. That is reported only when the file includes
    // another folder, so the iterator is not followed before the test below.
    auto allowed = t.may_include.find(folder);
    for (const auto& inc : includes_of(text)) {
        if (inc.ours) {
            auto slash = inc.header.find('/');
            // A quoted name without a slash names no folder, so there is no floor to hold it to.
            if (slash == std::string::npos) continue;
            const auto target = inc.header.substr(0, slash);
            // The slash after the entry keeps a folder whose name merely begins the same from
            // counting as sealed.
            const auto sealed = std::find_if(t.sealed.begin(), t.sealed.end(), [&](const std::string& s) {
                return path.starts_with("src/" + s + "/");
            });
            // This comes before the same-folder shortcut below, which would let it through. For
            // src/voz/engine/x.cpp, "voz/meetings.h" fails here, while
            // "voz/engine/diarization/gemm.h" goes on and is accepted as the folder's own.
            // Includes of other folders go on to the ordinary floor rules.
            if (sealed != t.sealed.end() && target == folder && !inc.header.starts_with(*sealed + "/")) {
                fail(inc.header, "a file under " + *sealed + "/ includes of " + folder + " only " + *sealed +
                                     "/ (it runs as a process of its own)");
                continue;
            }
            if (target == folder) continue;
            if (allowed == t.may_include.end()) {
                // Tested first because the following branches follow `allowed`.
                fail(inc.header, "the folder " + folder + " has no floor in the floor table");
            } else if (!allowed->second.contains(target)) {
                fail(inc.header, "the floor " + (folder.empty() ? std::string("src") : folder) +
                                     " may not include " + target + " (tests/layering/floor_table.h)");
            } else if (inc.header == target + "/commands.h" && folder != "shell" && !folder.empty()) {
                // Comes before the face rule, which would also refuse a commands.h but with a less
                // exact message. The shell and files directly under src/, whose folder is empty,
                // are exempt from both.
                fail(inc.header, "only the shell includes another subsystem's commands.h");
            } else if (!t.ground.contains(target) && folder != "shell" && !folder.empty() &&
                       inc.header != target + "/" + target + ".h") {
                // Folders of the ground have no face rule, so "core/identity.h" may be included
                // directly, whereas "mcp/oauth_state.h" must be reached through "mcp/mcp.h".
                fail(inc.header, "another subsystem is included only through its face " + target + "/" + target +
                                     ".h (move what is called into the face, or keep it inside " + target + ")");
            }
            continue;
        }
        // The GUI prefixes are in platform_only too, so <gtk/gtk.h> outside the Linux folder gets
        // this message, and only inside it does the second rule decide. An empty gui_files turns
        // that second rule off. Headers in neither list, such as <string>, pass.
        if (starts_with_any(inc.header, t.platform_only) && !in_linux)
            fail(inc.header, "operating-system and library headers belong in src/platform/linux/");
        else if (starts_with_any(inc.header, t.gui_only) && in_linux && !t.gui_files.contains(name) &&
                 !t.gui_files.empty())
            fail(inc.header, "GUI headers belong in the GUI files of src/platform/linux/");
    }
    return broken;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The files each file of ours includes: "src/x/y.h" -> {"src/z/w.h", …},
// from `#include "z/w.h"` lines naming a file among `texts`.
using IncludeGraph = std::map<std::string, std::set<std::string>>;

// Edges lead only to files in `texts`, and every one of those is a node, so the functions below
// can call at() on any target without it throwing.
IncludeGraph include_graph(const std::map<std::string, std::string>& texts) {
    IncludeGraph graph;
    for (const auto& [path, text] : texts) {
        // Creates the node even when the file includes nothing.
        auto& out = graph[path];
        for (const auto& inc : includes_of(text)) {
            if (!inc.ours) continue;
            // Quoted paths are taken from src/, not from the folder of the including file.
            const auto target = "src/" + inc.header;
            if (texts.contains(target)) out.insert(target);
        }
    }
    return graph;
}

// The shortest way from `start` back to itself among `members`.
std::vector<std::string> way_round(const IncludeGraph& g, const std::string& start,
                                   const std::set<std::string>& members) {
    // Maps each file reached to the file it was reached from. It doubles as the visited set, so a
    // file is queued once, and the first arrival, which is by a shortest way, is the one kept.
    std::map<std::string, std::string> before;
    std::deque<std::string> queue{start};
    while (!queue.empty()) {
        const auto node = queue.front();
        queue.pop_front();
        for (const auto& to : g.at(node)) {
            // Files outside the group cannot lead back to start, so following them would be wasted
            // work.
            if (!members.contains(to)) continue;
            if (to == start) {
                std::vector<std::string> way{start};
                // Walks back from the last file, inserting each just after start so that the way
                // reads forwards. For a -> b -> c -> a, node is c: [a] becomes [a, c], then [a, b,
                // c], and start is added at the end. When a file includes itself the loop does not
                // run and the result is [a, a].
                for (auto at = node; at != start; at = before.at(at)) way.insert(way.begin() + 1, at);
                way.push_back(start);
                return way;
            }
            if (before.emplace(to, node).second) queue.push_back(to);
        }
    }
    // Reached only if no way leads back. The groups circles_of passes always have one.
    return {start, start};
}

// Every group of files that include one another round, one line each naming
// one way round (from the first file by name) and the rest of the group.
std::vector<std::string> circles_of(const IncludeGraph& g) {
    // Tarjan's strongly connected components.
    std::map<std::string, int> index, low;
    // Holds the same files as `stack`, for a quick membership test; the two must be changed
    // together.
    std::set<std::string> on_stack;
    std::vector<std::string> stack;
    std::vector<std::set<std::string>> groups;
    int counter = 0;
    // A std::function, so that the lambda can call itself by name. `index` is the order of first
    // visit, and `low` the smallest index found to be reachable among files still on the stack.
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        on_stack.insert(v);
        for (const auto& w : g.at(v)) {
            if (!index.contains(w)) {
                visit(w);
                low[v] = std::min(low[v], low[w]);
            } else if (on_stack.contains(w)) {
                // A visited file that has left the stack belongs to a finished group and must not
                // lower `low`, or separate groups would run together.
                low[v] = std::min(low[v], index[w]);
            }
        }
        // Equal values mark v as the first file visited of its group, and the group is everything
        // above it on the stack. With a.h and b.h including each other, a gets 0 and b gets 1; b
        // sees a and its low falls to 0, so b returns here and a collects both.
        if (low[v] != index[v]) return;
        std::set<std::string> group;
        std::string w;
        do {
            w = stack.back();
            stack.pop_back();
            on_stack.erase(w);
            group.insert(w);
        } while (w != v);
        // A file in no circle forms a group of one, so a lone file is kept only if it includes
        // itself.
        if (group.size() > 1 || g.at(v).contains(v)) groups.push_back(group);
    };
    // Not every file can be reached from the first, so each one still unvisited starts a walk of
    // its own.
    for (const auto& [v, _] : g)
        if (!index.contains(v)) visit(v);
    std::vector<std::string> out;
    for (const auto& group : groups) {
        // The group is a sorted set, so its first member, and with it the message, does not depend
        // on where the walk began.
        const auto way = way_round(g, *group.begin(), group);
        std::string line = "a circle of files: ";
        for (std::size_t i = 0; i < way.size(); ++i) line += (i ? " -> " : "") + way[i];
        std::string rest;
        // The shortest way can miss members: in a -> b -> c -> a with b and d including each
        // other, d is named here.
        for (const auto& member : group)
            if (std::find(way.begin(), way.end(), member) == way.end()) rest += (rest.empty() ? "" : ", ") + member;
        if (!rest.empty()) line += "; in the same circle: " + rest;
        out.push_back(line);
    }
    // Groups are finished in the order of the walk; sorting makes the report follow its text
    // instead.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FloorCheck, EverySourceFileKeepsToItsFloor) {
    const fs::path root = SAVRUN_SOURCE_DIR;
    const auto table = floor_table();
    // Shared by all the files, since an exception counts as stale only once the whole tree has
    // been checked.
    std::set<std::pair<std::string, std::string>> used;
    std::vector<std::string> broken;
    std::size_t files = 0;
    std::map<std::string, std::string> texts;
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        ++files;
        const auto rel = fs::relative(entry.path(), root).generic_string();
        // The text is kept in the map because circles can be looked for only after every file is
        // read. References into a std::map stay valid as more files are added.
        const auto& text = texts[rel] = read_all(entry.path());
        for (auto& b : check_file(table, rel, text, used)) broken.push_back(b);
    }
    // Guards against a walk that finds next to nothing and so reports no breach.
    EXPECT_GT(files, 100u);
    for (const auto& circle : circles_of(include_graph(texts))) ADD_FAILURE() << circle;
    for (const auto& b : broken) ADD_FAILURE() << b;
    for (const auto& e : table.exceptions)
        if (!used.contains(e))
            ADD_FAILURE() << e.first << ": the exception for " << e.second
                          << " is no longer needed: remove it from tests/layering/floor_table.h";
}

TEST(FloorCheck, RefusesWhatTheFloorsForbid) {
    FloorTable t = floor_table();
    // Exceptions in the real table could otherwise excuse one of the cases below.
    t.exceptions.clear();
    struct Case {
        const char* path;
        const char* text;
        const char* rule;  // empty: allowed
    } cases[] = {
        {"src/core/x.cpp", "#include \"auth/logins.h\"\n", "the floor core may not include auth"},
        {"src/core/x.h", "  #  include \"shell/events.h\"\n", "the floor core may not include shell"},
        {"src/base/x.cpp", "#include \"platform/random.h\"\n", "the floor base may not include platform"},
        {"src/platform/x.h", "#include \"core/identity.h\"\n", "the floor platform may not include core"},
        {"src/account/x.cpp", "#include <unistd.h>\n", "belong in src/platform/linux/"},
        {"src/shell/x.cpp", "#include <sys/socket.h>\n", "belong in src/platform/linux/"},
        {"src/platform/x.h", "#include <gtk/gtk.h>\n", "belong in src/platform/linux/"},
        {"src/agents/x.cpp", "#include \"acp/commands.h\"\n", "only the shell includes"},
        {"src/newthing/x.cpp", "#include \"core/identity.h\"\n", "has no floor"},
        {"src/platform/linux/x.cpp", "#include <unistd.h>\n#include \"base/error.h\"\n", ""},
        {"src/platform/linux/keyring_secret.cpp", "#include <webkit2/webkit2.h>\n", "GUI headers belong in the GUI files"},
        {"src/platform/linux/gtk_window.cpp", "#include <gtk/gtk.h>\n", ""},
        {"src/shell/x.cpp", "#include \"acp/commands.h\"\n#include \"auth/logins.h\"\n", ""},
        {"src/main.cpp", "#include \"shell/startup.h\"\n", ""},
        {"src/agents/x.cpp", "#include \"mcp/mcp.h\"\n#include <string>\n#include <nlohmann/json.hpp>\n", ""},
        {"src/agents/x.cpp", "#include \"mcp/oauth_state.h\"\n", "only through its face mcp/mcp.h"},
        // A sub-folder is its subsystem's: inside it, the subsystem's own headers; from
        // another subsystem, only the face.
        {"src/agents/x.cpp", "#include \"skills/dornell/dornell_export.h\"\n", "only through its face skills/skills.h"},
        {"src/skills/dornell/x.cpp", "#include \"skills/skill_store_internal.h\"\n", ""},
        {"src/local_supabase/docker_proxy/x.cpp", "#include \"auth/auth.h\"\n", "the floor local_supabase may not include auth"},
        {"src/account/x.h", "#include \"usage/usage_cache.h\"\n", "only through its face usage/usage.h"},
        {"src/agents/x.cpp", "#include \"agents/run_files.h\"\n#include \"core/identity.h\"\n", ""},
        {"src/shell/x.cpp", "#include \"mcp/oauth_http.h\"\n", ""},
        {"src/voz/engine/x.cpp", "#include \"voz/meetings.h\"\n", "includes of voz only voz/engine/"},
        {"src/voz/engine/diarization/x.h", "#include \"voz/voz.h\"\n", "includes of voz only voz/engine/"},
        {"src/voz/engine/x.cpp", "#include \"shell/events.h\"\n", "the floor voz may not include shell"},
        {"src/voz/engine/x.cpp", "#include \"voz/engine/diarization/gemm.h\"\n#include \"core/identity.h\"\n", ""},
        {"src/voz/meetings.cpp", "#include \"voz/engine/line_reader.h\"\n", ""},
    };
    for (const auto& c : cases) {
        // Required by check_file but not looked at, as there are no exceptions to use.
        std::set<std::pair<std::string, std::string>> used;
        auto broken = check_file(t, c.path, c.text, used);
        if (std::string(c.rule).empty()) {
            EXPECT_TRUE(broken.empty()) << c.path << ": " << (broken.empty() ? "" : broken[0]);
        } else {
            // Each refused case must break exactly one rule. An ASSERT is used because the next
            // lines read broken[0], which needs an element.
            ASSERT_EQ(broken.size(), 1u) << c.path << " " << c.text;
            EXPECT_TRUE(broken[0].starts_with(std::string(c.path) + ":")) << broken[0];
            // The rule is only a fragment of the message, so rewording a message in check_file may
            // mean changing the cases.
            EXPECT_NE(broken[0].find(c.rule), std::string::npos) << broken[0];
        }
    }
}

// The cases go through include_graph as well, so they also cover which includes become edges:
// <string> and "core/gone.h", which is not among the texts, add none.
TEST(FloorCheck, RefusesEveryCircleOfFilesNamingItsFiles) {
    using Texts = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Texts texts;
        std::vector<std::string> circles;
    } cases[] = {
        {"two headers",
         {{"src/core/a.h", "#include \"core/b.h\"\n"}, {"src/core/b.h", "#include \"core/a.h\"\n"}},
         {"a circle of files: src/core/a.h -> src/core/b.h -> src/core/a.h"}},
        {"a file that includes itself", {{"src/base/a.h", "#include \"base/a.h\"\n"}},
         {"a circle of files: src/base/a.h -> src/base/a.h"}},
        {"three files in two folders, with the rest of a larger group named",
         {{"src/core/a.h", "#include \"shell/b.h\"\n"},
          {"src/shell/b.h", "#include \"core/c.h\"\n#include \"shell/d.h\"\n"},
          {"src/core/c.h", "#include \"core/a.h\"\n"},
          {"src/shell/d.h", "#include \"shell/b.h\"\n"}},
         {"a circle of files: src/core/a.h -> src/shell/b.h -> src/core/c.h -> src/core/a.h; in the same circle: "
          "src/shell/d.h"}},
        {"a source file and its header one way, outside headers, unknown files",
         {{"src/core/a.cpp", "#include \"core/a.h\"\n#include <string>\n#include \"core/gone.h\"\n"},
          {"src/core/a.h", "#include \"base/b.h\"\n"},
          {"src/base/b.h", "#include <vector>\n"}},
         {}},
    };
    for (const auto& c : cases) EXPECT_EQ(circles_of(include_graph(c.texts)), c.circles) << c.name;
}

TEST(FloorCheck, TheFloorsFormNoCycle) {
    const auto t = floor_table();
    // Every folder's allowed set, followed transitively, never reaches itself.
    for (const auto& [start, _] : t.may_include) {
        // The shell's allowed set holds the shell itself, so it would always be reported. The
        // empty name stands in no allowed set, so nothing can lead back to it.
        if (start.empty() || start == "shell") continue;
        std::set<std::string> seen;
        // Begins with what start may include and not with start itself, so meeting start later
        // means that a cycle exists.
        std::vector<std::string> todo(t.may_include.at(start).begin(), t.may_include.at(start).end());
        while (!todo.empty()) {
            auto f = todo.back();
            todo.pop_back();
            // Skipping folders already seen keeps the walk finite even when the table does hold a
            // cycle.
            if (!seen.insert(f).second) continue;
            EXPECT_NE(f, start) << start << " reaches itself";
            // A folder that has no row of its own ends the trail here.
            if (auto it = t.may_include.find(f); it != t.may_include.end())
                todo.insert(todo.end(), it->second.begin(), it->second.end());
        }
    }
}

}  // namespace
}  // namespace savrun::layering
