// The account's local copies of its organizations' skills:
// "skills-org/<user id>/<org id>/<slug>/" holds the files of one skill, and
// "skills-org-state-v1/<user id>/<org id>/<slug>.json" its state file, which
// proves the copy current: the version it was written from and the SHA-256
// of every file. "{}" there marks a copy being replaced (or whose
// replacement did not finish), never current. Only the organization sync
// writes here.
//
// Each step below holds the current account for reading from its start to
// its end and first checks that the account is still `identity`
// (IDENTITY_CHANGED otherwise, nothing touched). Every file is reached
// through pinned folders, created and removed relative to held descriptors.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "core/identity.h"
#include "core/pinned_dir.h"
#include "skills/org_files.h"

namespace savrun::skills {

// One organization skill's version as the backend lists it.
struct OrgVersion {
    std::string org_id;
    std::string slug;
    std::string updated_at;

    friend bool operator==(const OrgVersion&, const OrgVersion&) = default;
};

inline constexpr std::size_t kOrgStateMaxBytes = 65'536;

// <data folder>/skills-org-state-v1/<user id>/<org id>, all three levels
// made when missing.
Result<core::PinnedDir> org_state_dir(std::string_view user_id, std::string_view org_id);

// The state file's text for these files: {"updated_at":…,"files":[[[parts…],
// sha256 hex]…]}, compact.
std::string org_state_text(std::string_view updated_at, const std::vector<OrgFile>& files);

// Whether the copy is exactly what the state file says and the state file
// names this version; any doubt (no state, "{}", a foreign member, a FIFO or
// a link in its place, a file added, missing or changed) is false.
Result<bool> org_copy_is_current(const core::Identity& identity, const OrgVersion& row);

// Marks the copy "{}", replaces its whole folder with the files, then writes
// the new state. SKILLS_STATE_TOO_LARGE when the state text would pass
// 65,536 bytes, and a plain refusal when two files name one path (or one
// names a folder another needs): nothing written. Any later failure leaves
// the mark.
Result<void> commit_org_skill(const core::Identity& identity, const OrgVersion& row, const std::vector<OrgFile>& files);

// Removes every copy whose (org id, slug) is not in `keep`, then each
// organization folder left empty. Entries of the root that are not
// organization ids are left alone; the first failure ends the prune (what
// was removed stays removed). State files stay.
Result<void> prune_org_skills(const core::Identity& identity, const std::vector<OrgVersion>& keep);

// Writes the files as new files below the deepest folder of `folder`,
// making their sub-folders; each must not exist yet and is read back. The
// first failure ends the writing.
Result<void> write_org_files(core::PinnedDir& folder, const std::vector<OrgFile>& files);


}  // namespace savrun::skills
