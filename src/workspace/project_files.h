// The project's own ".savrun" folder: attachments copied in by the user,
// PNG captures and the older per-project brief, read back for the window.
// Every access goes through pinned folders: nothing is written outside the
// attachment folder and nothing is read outside the named folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::workspace {

inline constexpr std::uint64_t kAttachmentLimit = 20 * 1024 * 1024;
inline constexpr std::uint64_t kCaptureLimit = 8 * 1024 * 1024;
inline constexpr std::uint64_t kLegacyBriefLimit = 1024 * 1024;

// Copies the file `source` (an absolute path) into a new load folder under
// "<dir>/.savrun/adjuntos"; an HTML design file is stored as the page it
// carries. {"name","path","kind"}.
Result<nlohmann::ordered_json> attach_file(const std::string& dir, const std::string& source,
                                           const std::optional<core::Identity>& identity);
// An attachment as the window shows it: {"kind":"image","mime","dataUrl"}
// or {"kind":"text","mime","text"}.
Result<nlohmann::ordered_json> read_attachment(const std::string& dir, const std::string& path,
                                               const std::optional<core::Identity>& identity);
// A PNG capture of ".savrun/capturas" as a data URL.
Result<nlohmann::ordered_json> read_capture(const std::string& dir, const std::string& path,
                                            const std::optional<core::Identity>& identity);
// The text of ".savrun/brief.md", or null for whatever keeps it from being read.
nlohmann::ordered_json read_legacy_brief(const std::string& dir, const std::optional<core::Identity>& identity);

// The page an HTML design file carries in its template script, without its
// "@font-face" blocks; none when the file carries none.
std::optional<std::string> extract_design_template(std::string_view html);

// The view answer for an attachment's bytes, by its file name's extension
// checked against the content's signature.
Result<nlohmann::ordered_json> classify_attachment(std::string_view file_name, const std::string& content);

}  // namespace savrun::workspace
