// An organization skill as the backend carries it: the `files` column of
// "savrun_org_skills", a JSON array of {"path", "b64"} (the path relative
// to the skill folder with "/" separators, the bytes in standard Base64
// with "=" padding). Every downloaded array is checked here before anything
// of it reaches the disk.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace savrun::skills {

struct OrgFile {
    std::vector<std::string> parts;  // the path's components
    std::string bytes;

    friend bool operator==(const OrgFile&, const OrgFile&) = default;
};

// The decoded files, in array order (two elements of one path both kept),
// or the first fault met, element after element: not an array
// (SKILLS_ORG_NO_FILES), over 60 elements (SKILLS_ORG_TOO_MANY_FILES), no
// string "path" (SKILLS_ORG_FILE_NO_PATH), a path of over 20 components or a
// component that is empty, ".", "..", holds a backslash or is no file name
// (SKILLS_PATH_DENIED, param "path"), no string "b64"
// (SKILLS_ORG_FILE_NO_CONTENT), Base64 that is not canonical
// (SKILLS_CONTENT_INVALID, param "path"), over 5,242,880 decoded bytes in all
// (SKILLS_ORG_TOO_LARGE, at the element that crossed), no top-level
// "SKILL.md" (SKILLS_ORG_MANIFEST_MISSING). Holds at most the decoded total
// and one file being decoded.
Result<std::vector<OrgFile>> validate_org_files(const nlohmann::json& files);

// The path of an OrgFile, its components joined with "/".
std::string org_file_path(const OrgFile& file);

}  // namespace savrun::skills
