#include "shell/markdown_save.h"

#include <cerrno>
#include <fstream>

#include "base/text.h"
#include "skills/records/proposals.h"

namespace savrun::shell {

namespace {

// The whole content as the file's content, the file created or emptied
// first. A plain write to the path the user chose.
Result<void> write_document(const std::string& path, const std::string& content) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (out) out.close();
    if (!out) return std::unexpected(base::AppError::plain(base::io_error_text(errno != 0 ? errno : EIO)));
    return {};
}

}  // namespace

Result<nlohmann::ordered_json> save_markdown(const HostChooser& chooser, const std::string& name,
                                             const std::string& content) {
    TRY(skills::records::check_markdown_size(content));
    platform::FileChoice choice;
    choice.save = true;
    choice.file_name = skills::records::markdown_file_name(name);
    choice.filters = {{"Markdown", {"md"}}};
    const auto paths = chooser.choose(std::move(choice));
    if (paths.empty()) return nullptr;
    // Nothing could name a path that is not UTF-8 back to the page.
    if (!base::is_valid_utf8(paths.front())) return std::unexpected(base::AppError::plain("Ruta inválida"));
    TRY(write_document(paths.front(), content));
    return paths.front();
}

}  // namespace savrun::shell
