/*
 * Finds the names that a folder's face header, src/x/x.h, declares or brings in and that no file
 * of another folder mentions. It works on text alone: code_of strips what is not code,
 * declared_names follows the braces to collect what stands at namespace scope, and identifiers_of
 * collects every word. unused_face_names joins the two through the include graph, counting a word
 * as a use only in files that see the folder's headers. Names are compared by spelling and not
 * resolved, so an unrelated identifier of the same name counts as a use.
 */
#include "layering/face_check.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <functional>
#include <regex>
#include <sstream>

namespace savrun::layering {
namespace {

// The cast matters here and below: the <cctype> functions are undefined for negative values, which
// a plain char can hold for bytes outside ASCII.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text with comments, string and character literals (raw ones too) and
// preprocessor lines replaced by spaces; line ends stay.
std::string code_of(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    bool line_start = true;
    while (i < text.size()) {
        const char c = text[i];
        // Indentation leaves line_start set, so an indented # is still taken as a directive.
        if (line_start && (c == ' ' || c == '\t')) {
            out += c;
            ++i;
            continue;
        }
        // The loop stops on the line end without consuming it, so the next round copies it.
        // Reading text[i - 1] cannot go below zero, because the first character tested is the #
        // and not a line end.
        if (line_start && c == '#') {
            // The directive and its continued lines.
            while (i < text.size() && !(text[i] == '\n' && text[i - 1] != '\\')) ++i;
            continue;
        }
        line_start = false;
        if (c == '\n') {
            out += c;
            line_start = true;
            ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            auto end = text.find("*/", i + 2);
            end = end == std::string::npos ? text.size() : end + 2;
            for (; i < end; ++i)
                if (text[i] == '\n') out += '\n';
        } else if (c == 'R' && i + 1 < text.size() && text[i + 1] == '"' && (i == 0 || !ident_char(text[i - 1]))) {
            const auto open = text.find('(', i + 2);
            if (open == std::string::npos) break;
            // The closing mark repeats the delimiter between the quote and the parenthesis. For
            // R"re(x)re" that is two characters, so the search is for )re" and the end lies 2 + 2
            // past its start.
            const auto close = text.find(")" + text.substr(i + 2, open - i - 2) + "\"", open);
            const auto end = close == std::string::npos ? text.size() : close + (open - i - 2) + 2;
            out += "\"\"";
            for (; i < end; ++i)
                if (text[i] == '\n') out += '\n';
        } else if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
            // A quote after a digit is a digit separator (1'000).
            ++i;
            while (i < text.size() && text[i] != c) i += text[i] == '\\' ? 2 : 1;
            ++i;
            // An empty pair of quotes stays behind, so a linkage block such as extern "C" reaches
            // the patterns further down as extern "".
            out += c;
            out += c;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Words that can stand where declared_by expects a name. For a call operator, for instance, the
// word before the first parenthesis is "operator", which is no name to report.
const std::set<std::string>& keywords() {
    static const std::set<std::string> k = {
        "alignas", "alignof", "auto", "bool", "char", "class", "const", "consteval", "constexpr", "constinit",
        "decltype", "double", "enum", "explicit", "extern", "final", "float", "friend", "inline", "int", "long",
        "noexcept", "operator", "override", "requires", "return", "short", "signed", "sizeof", "static",
        "static_assert", "struct", "template", "thread_local", "typename", "union", "unsigned", "using", "virtual",
        "void", "volatile", "namespace", "typedef", "if", "for", "while", "switch", "do", "delete", "new", "co_await"};
    return k;
}

// Drops a leading `template <…>` (balanced) and attributes.
std::string without_template_head(std::string s) {
    static const std::regex kHead(R"(^\s*template\s*<)");
    // Repeats because a member template of a class template has two heads. Depth is counted so
    // that the inner > of a default such as std::vector<int> does not end the head.
    while (std::regex_search(s, kHead)) {
        auto at = s.find('<');
        int depth = 0;
        std::size_t i = at;
        for (; i < s.size(); ++i) {
            if (s[i] == '<') ++depth;
            else if (s[i] == '>' && --depth == 0) break;
        }
        // When the brackets never balance, i equals the size, and i + 1 would make substr throw;
        // the min leaves an empty string instead.
        s = s.substr(std::min(i + 1, s.size()));
    }
    return s;
}

// The name one namespace-scope statement declares; its text ends before the
// `;` or the `{` that ended it (`opens` says which).
std::optional<std::string> declared_by(std::string s, bool opens) {
    s = without_template_head(s);
    static const std::regex kAttr(R"(\[\[[^\]]*\]\])");
    s = std::regex_replace(s, kAttr, " ");
    // Matches a type with or without a base list. A name comes out only when a brace opened, so a
    // forward declaration, which ends in a semicolon, declares nothing here.
    static const std::regex kType(R"(^\s*(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(\w+)\s*(?:final\s*)?(?::[^()]*)?$)");
    static const std::regex kAlias(R"(^\s*using\s+(\w+)\s*=)");
    // A using declaration such as using a::b::Name makes Name available in this scope, so it
    // counts as declared.
    static const std::regex kExport(R"(^\s*using\s+(?:::)?(?:\w+::)+(\w+)\s*$)");
    static const std::regex kSkip(R"(^\s*(?:using\s+namespace|static_assert|typedef|friend|extern\s*""|namespace)\b)");
    std::smatch m;
    if (std::regex_search(s, kSkip)) return std::nullopt;
    if (std::regex_search(s, m, kType)) return opens ? std::optional(m[1].str()) : std::nullopt;
    if (std::regex_search(s, m, kAlias)) return m[1].str();
    if (!opens && std::regex_search(s, m, kExport)) return m[1].str();
    // The part before an initializer.
    std::size_t paren = std::string::npos;
    // Parentheses within angle brackets belong to a type. In std::function<void(int)> make(int)
    // the first one is passed over at depth 1, and the one after make is found.
    int angle = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '<') ++angle;
        else if (s[i] == '>' && angle > 0) --angle;
        else if (angle == 0 && s[i] == '(') {
            paren = i;
            break;
        } else if (angle == 0 && s[i] == '=' && (i + 1 >= s.size() || s[i + 1] != '=')) {
            // Cutting at the = keeps a call in the initializer from looking like a function: int
            // kMax = limit(3) becomes int kMax and yields kMax.
            s = s.substr(0, i);
            break;
        }
    }
    // A function: the identifier before the first parenthesis; a variable:
    // the last identifier.
    const auto head = paren == std::string::npos ? s : s.substr(0, paren);
    std::size_t end = head.find_last_not_of(" \t\n");
    if (end == std::string::npos) return std::nullopt;
    if (paren == std::string::npos && !opens && head.find_first_of("()") != std::string::npos) return std::nullopt;
    std::size_t begin = end + 1;
    while (begin > 0 && ident_char(head[begin - 1])) --begin;
    // begin is still end + 1 when the last character is not part of an identifier, as in operator+
    // or an array's closing bracket; there is no name to take then.
    if (begin > end || !ident_start(head[begin])) return std::nullopt;
    const auto name = head.substr(begin, end + 1 - begin);
    if (keywords().contains(name)) return std::nullopt;
    if (begin >= 2 && head.substr(begin - 2, 2) == "::") return std::nullopt;  // a member defined outside
    if (begin >= 1 && head[begin - 1] == '~') return std::nullopt;
    // A lone name is not a declaration (a macro's use, say).
    if (head.find_first_not_of(" \t\n") == begin) return std::nullopt;
    return name;
}

}  // namespace

// Splits the code at braces and semicolons and passes on only the pieces at namespace scope. From
// namespace a { struct B { int c; }; } it takes B alone: the first brace is transparent, the
// second is not, so c is never collected.
std::set<std::string> declared_names(const std::string& text) {
    const auto code = code_of(text);
    std::set<std::string> names;
    // Each open brace: true when it is a namespace's (its inside is still
    // namespace scope).
    std::vector<bool> open;
    auto at_namespace_scope = [&] {
        for (bool transparent : open)
            if (!transparent) return false;
        return true;
    };
    std::string statement;
    for (char c : code) {
        if (c == '{') {
            const bool scope = at_namespace_scope();
            static const std::regex kNamespace(R"(^\s*(?:inline\s+)?namespace\b[^=]*$|^\s*extern\s*""\s*$)");
            // A namespace-like brace inside a function or class does not count, since everything
            // around it must be transparent too.
            const bool transparent = scope && std::regex_search(statement, kNamespace);
            if (scope && !transparent)
                if (auto name = declared_by(statement, true)) names.insert(*name);
            // Every brace is pushed, those of bodies and initializers included, so that each
            // closing one removes its own entry.
            open.push_back(transparent);
            statement.clear();
        } else if (c == '}') {
            if (!open.empty()) open.pop_back();
            statement.clear();
        } else if (c == ';') {
            if (at_namespace_scope())
                if (auto name = declared_by(statement, false)) names.insert(*name);
            statement.clear();
        } else if (at_namespace_scope()) {
            statement += c;
        }
    }
    return names;
}

std::set<std::string> identifiers_of(const std::string& text) {
    const auto code = code_of(text);
    std::set<std::string> out;
    for (std::size_t i = 0; i < code.size();) {
        // A word must not continue an earlier one, so the letters in 0x1F or 10ms are not taken
        // for identifiers.
        if (ident_start(code[i]) && (i == 0 || !ident_char(code[i - 1]))) {
            auto j = i;
            while (j < code.size() && ident_char(code[j])) ++j;
            out.insert(code.substr(i, j - i));
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

namespace {

// "src/mcp/x.h" -> "mcp"; "src/main.cpp" -> "".
std::string folder_of_path(const std::string& path) {
    // Expects a path that begins with "src/", whose four characters are dropped; a shorter path
    // makes substr throw.
    auto rest = path.substr(4);
    auto slash = rest.find('/');
    return slash == std::string::npos ? std::string() : rest.substr(0, slash);
}

// Reads the raw text, because code_of removes the directives. Only quoted includes count, taken as
// relative to src.
std::vector<std::string> our_includes(const std::string& text) {
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, kInclude)) out.push_back("src/" + m[1].str());
    }
    return out;
}

}  // namespace

std::vector<FaceName> unused_face_names(const std::map<std::string, std::string>& texts,
                                        const std::set<std::string>& ground) {
    // Includes that are not among the given texts are dropped, so the walk below meets only files
    // whose text is at hand.
    std::map<std::string, std::vector<std::string>> includes;
    for (const auto& [path, text] : texts)
        for (auto& inc : our_includes(text))
            if (texts.contains(inc)) includes[path].push_back(inc);
    // The folders whose headers each file sees, itself or through what it includes.
    std::map<std::string, std::set<std::string>> sees;
    // Walks the includes depth first and keeps each file's result, so a header shared by many is
    // worked out once. Returning references is sound because std::map does not move its elements
    // when others are inserted.
    std::function<const std::set<std::string>&(const std::string&)> seen_by = [&](const std::string& path)
        -> const std::set<std::string>& {
        if (auto it = sees.find(path); it != sees.end()) return it->second;
        sees[path];  // empty while it is visited: a circle adds nothing
        std::set<std::string> all;
        for (const auto& inc : includes[path]) {
            all.insert(folder_of_path(inc));
            const auto& more = seen_by(inc);
            all.insert(more.begin(), more.end());
        }
        sees[path] = std::move(all);
        return sees[path];
    };
    // The identifiers named outside each folder by files that see it.
    std::map<std::string, std::set<std::string>> named_outside;
    for (const auto& [path, text] : texts) {
        const auto folder = folder_of_path(path);
        const auto& seen = seen_by(path);
        const auto ids = identifiers_of(text);
        for (const auto& other : seen)
            if (other != folder) named_outside[other].insert(ids.begin(), ids.end());
    }
    std::vector<FaceName> unused;
    for (const auto& [path, text] : texts) {
        const auto folder = folder_of_path(path);
        if (folder.empty() || ground.contains(folder) || path != "src/" + folder + "/" + folder + ".h") continue;
        // The face and the headers of its own folder it includes.
        std::set<std::string> reached{path};
        for (const auto& inc : includes[path])
            if (folder_of_path(inc) == folder) reached.insert(inc);
        // A folder that no outside file sees gets an empty set here, so all its names are
        // reported.
        const auto& outside = named_outside[folder];
        for (const auto& header : reached)
            for (const auto& name : declared_names(texts.at(header)))
                if (!outside.contains(name)) unused.push_back({folder, name, header});
    }
    // The result is gathered in path order; sorting makes it follow FaceName's own order instead.
    std::sort(unused.begin(), unused.end());
    return unused;
}

}  // namespace savrun::layering
