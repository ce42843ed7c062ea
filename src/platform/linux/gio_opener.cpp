#include <gio/gio.h>

#include <filesystem>

#include "platform/opener.h"

namespace savrun::platform {

namespace {

Result<void> launch(const char* uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
    std::string text = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return std::unexpected(base::AppError::plain(std::move(text)));
}

}  // namespace

Result<void> open_with_desktop(const std::string& url) { return launch(url.c_str()); }

Result<void> reveal_in_file_manager(const std::string& path) {
    std::filesystem::path folder(path);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) folder = folder.parent_path();
    char* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri) return std::unexpected(base::AppError::plain("Ruta inválida: " + path));
    auto result = launch(uri);
    g_free(uri);
    return result;
}

}  // namespace savrun::platform
