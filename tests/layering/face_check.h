// The face check: what a subsystem's face (`src/<x>/<x>.h`, with the
// headers of its own that it includes) declares at namespace scope, and
// whether each of those names is used by a file of another subsystem that
// sees the face. A name the face reaches that no other subsystem uses
// belongs inside the subsystem.
#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace savrun::layering {

// The names a header declares at namespace scope: classes, structs, unions
// and enums that it defines, aliases, functions, variables and constants,
// and names re-exported by `using ns::name;`. Forward declarations, members
// and what function bodies hold are not counted. Comments, strings and
// preprocessor lines are left out first.
std::set<std::string> declared_names(const std::string& text);

// The identifiers of a file's code, comments and strings left out.
std::set<std::string> identifiers_of(const std::string& text);

struct FaceName {
    std::string folder;  // "mcp"
    std::string name;
    std::string header;  // where it is declared: "src/mcp/oauth_state.h"

    friend bool operator<(const FaceName& a, const FaceName& b) {
        return std::tie(a.folder, a.name, a.header) < std::tie(b.folder, b.name, b.header);
    }
};

// For `texts` (path -> text of every file under src/), every name a face of
// a folder outside `ground` reaches that no file outside its folder names
// while that file sees one of the folder's headers (itself or through the
// headers it includes).
std::vector<FaceName> unused_face_names(const std::map<std::string, std::string>& texts,
                                        const std::set<std::string>& ground);

}  // namespace savrun::layering
