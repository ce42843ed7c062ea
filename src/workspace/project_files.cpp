/*
 * Copies files picked by the user into the project's attachment folder, and reads attachments, PNG
 * captures and the old brief back as JSON. Each operation on the project first takes the account
 * hold, then opens the project folder as a PinnedDir and enters its subfolders one by one, reading
 * or writing under a size limit. On the way in, attach_file replaces a bundled HTML page by the
 * design that extract_design_template finds inside it. On the way out, classify_attachment chooses
 * text or a data URL from the extension and checks the bytes against it. The path attach_file
 * answers with is the one read_attachment expects back, so both must agree on the folder layout.
 */
#include "workspace/project_files.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/json_limits.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/account_hold.h"
#include "core/pinned_dir.h"
#include "platform/random.h"

namespace savrun::workspace {

namespace {

using base::AppError;
using core::PinnedDir;

// These folder names are part of the paths handed to the window; changing one makes attachments
// already stored under it unreadable.
constexpr std::string_view kProjectFolder = ".savrun";
constexpr std::string_view kAttachments = "adjuntos";
constexpr std::string_view kCaptures = "capturas";
constexpr std::string_view kTemplateOpen = "<script type=\"__bundler/template\">";
constexpr std::string_view kScriptClose = "</script>";
constexpr std::string_view kFontFace = "@font-face";
constexpr std::uint64_t kGitignoreLimit = 100;
// The literal holds no NUL byte, so the view built from it covers the whole signature.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

std::unexpected<AppError> coded(std::string_view code, std::string_view message) {
    return std::unexpected(AppError(std::string(code), std::string(message)));
}
std::unexpected<AppError> plain(std::string text) { return std::unexpected(AppError::plain(std::move(text))); }
// "<prefix><the underlying failure's text>"
std::unexpected<AppError> wrapped(std::string_view prefix, const AppError& error) {
    return plain(std::string(prefix) + error.into_string());
}

// The identity guard, then the account held for reading for the rest of
// the work: a switch cannot complete while the project's files are touched.
Result<core::AccountHold> hold_account(const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    return core::AccountHold::acquire(account);
}

// An empty folder means the source had no separator; a file directly under the root has the folder
// "/".
struct SourceParts {
    std::string folder;
    std::string name;
};

// The folder and file name of `source`, as a path's last component is
// read: trailing separators and "." components do not count; "..", or
// nothing at all, leaves no name. A name holding "\" could never be read
// back (readers turn it into "/"), so it is refused here.
Result<SourceParts> split_source(std::string_view source) {
    std::string_view rest = source;
    // Strips one character per turn: "a/b/./" becomes "a/b/.", then "a/b/", then "a/b". A lone "/"
    // is kept, and "." shrinks to nothing; both end with an empty name and are refused below.
    for (;;) {
        if (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
        else if (rest == "." || rest.ends_with("/.")) rest.remove_suffix(1);
        else break;
    }
    const auto slash = rest.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (name.empty() || name == ".." || !base::is_valid_utf8(name) || name.find('\\') != std::string_view::npos)
        return coded("WORKSPACE_ATTACH_SOURCE_NAME_INVALID", "Adjunto · fuente: nombre de archivo inválido");
    if (slash == std::string_view::npos) return SourceParts{"", std::string(name)};
    // For "/a.txt" the slash is at 0, and cutting before it would lose the root, so the slash
    // itself is the folder.
    return SourceParts{std::string(slash == 0 ? rest.substr(0, 1) : rest.substr(0, slash)), std::string(name)};
}

// The size test comes first because the subtraction would wrap for a text shorter than the suffix.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && base::ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

// 16 random bytes give 32 hex digits. A fresh folder for each attachment lets files with the same
// name be attached again without meeting an earlier copy.
std::string new_load_folder_name() {
    return "carga-" + base::to_hex(platform::random_bytes(16));
}

// The parts of a relative path given by the window, "\" read as "/" and
// empty parts kept.
std::vector<std::string> path_parts(std::string_view path) {
    // Empty parts are kept so that callers can refuse them: "a//b" gives "a", "" and "b". The
    // result has at least one part, even for an empty path, so back() is valid.
    std::string normal(path);
    for (auto& c : normal)
        if (c == '\\') c = '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto slash = normal.find('/', start);
        parts.push_back(normal.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Expects the extension in lower case and without its dot.
std::optional<std::string_view> image_mime_by_extension(std::string_view extension) {
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    return std::nullopt;
}

// Looks at the leading bytes only; the image itself is not decoded, so a truncated file still
// matches.
std::optional<std::string_view> image_mime_by_signature(std::string_view content) {
    if (content.starts_with(kPngSignature)) return "image/png";
    if (content.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (content.starts_with("GIF87a") || content.starts_with("GIF89a")) return "image/gif";
    // A RIFF file carries a four-byte size after its tag, so the format name stands at offset 8
    // and 12 bytes are needed.
    if (content.size() >= 12 && content.starts_with("RIFF") && content.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

std::string data_url(std::string_view mime, std::string_view content) {
    return fmt::format("data:{};base64,{}", mime, base::base64_encode(content));
}

}  // namespace

// Finds the page stored as a JSON string in the bundler's template script and returns it without
// its @font-face blocks. An empty result means the HTML is not such a bundle, and attach_file then
// keeps the file as it was.
std::optional<std::string> extract_design_template(std::string_view html) {
    const auto open = html.find(kTemplateOpen);
    if (open == std::string_view::npos) return std::nullopt;
    const auto body_start = open + kTemplateOpen.size();
    // The first closing tag ends the script, as in an HTML parser. A page that itself contains
    // that tag must have it escaped in the literal, for instance with "\/"; otherwise the text is
    // cut there and does not parse.
    const auto close = html.find(kScriptClose, body_start);
    if (close == std::string_view::npos) return std::nullopt;
    const auto body = base::trim_unicode_whitespace(html.substr(body_start, close - body_start));
    // One JSON string literal and nothing else.
    if (!body.starts_with('"')) return std::nullopt;
    auto literal = base::parse_json_bounded(body);
    if (!literal || !literal->is_string()) return std::nullopt;
    const std::string page = literal->get<std::string>();

    std::string out;
    out.reserve(page.size());
    std::size_t pos = 0;
    for (;;) {
        // Copies the text between blocks and jumps past each one: "a@font-face{x}b" appends "a",
        // moves beyond the brace, and the tail adds "b". A block is taken to end at the first "}".
        const auto face = page.find(kFontFace, pos);
        if (face == std::string::npos) break;
        const auto brace = page.find('}', face);
        // A block that never closes stays, with all that follows it.
        if (brace == std::string::npos) break;
        out.append(page, pos, face - pos);
        pos = brace + 1;
    }
    // Adds what follows the last removed block, or the whole page when none was removed.
    out.append(page, pos, std::string::npos);
    return out;
}

// The extension decides the type and the content must then agree with it; the content never
// selects a type by itself.
Result<nlohmann::ordered_json> classify_attachment(std::string_view file_name, const std::string& content) {
    // read_attachment already reads under this limit; the test holds the rule for other callers
    // too.
    if (content.size() > kAttachmentLimit)
        return coded("WORKSPACE_ATTACH_READ_TOO_BIG", "Adjunto · lectura: archivo demasiado grande (máximo 20 MiB)");
    const auto unsupported = [] {
        return coded("WORKSPACE_ATTACH_VIEW_UNSUPPORTED",
                     "Adjunto · visualización: tipo no compatible; usa HTML, CSS, PNG, JPEG, GIF o WebP. El archivo "
                     "sigue disponible para los agentes");
    };
    const auto dot = file_name.rfind('.');
    // Refuses names without a dot and names that end in one, such as "notes."; neither has an
    // extension.
    if (dot == std::string_view::npos || dot + 1 == file_name.size()) return unsupported();
    const std::string extension = base::ascii_lower(file_name.substr(dot + 1));

    std::optional<std::string_view> text_mime;
    if (extension == "html" || extension == "htm") text_mime = "text/html";
    else if (extension == "css") text_mime = "text/css";
    if (text_mime) {
        // The text goes into a JSON string, which must be valid UTF-8; the JSON library throws by
        // default when it serialises other bytes.
        if (auto why = base::utf8_error(content))
            return plain("Adjunto · visualización: se requiere texto UTF-8: " + *why);
        nlohmann::ordered_json answer;
        answer["kind"] = "text";
        answer["mime"] = *text_mime;
        answer["text"] = content;
        return answer;
    }

    const auto mime = image_mime_by_extension(extension);
    if (!mime) return unsupported();
    // An unrecognised signature is empty and so differs as well. A PNG renamed to "photo.jpg" is
    // refused instead of being shown under the wrong type.
    if (image_mime_by_signature(content) != mime)
        return coded("WORKSPACE_ATTACH_VIEW_MIME_MISMATCH",
                     "Adjunto · visualización: la firma raster no coincide con el MIME de la extensión");
    nlohmann::ordered_json answer;
    answer["kind"] = "image";
    answer["mime"] = *mime;
    answer["dataUrl"] = data_url(*mime, content);
    return answer;
}

// The source is read, checked and converted before the project is touched, so a bad source leaves
// no folder behind. Failures after that point may leave an empty load folder.
Result<nlohmann::ordered_json> attach_file(const std::string& dir, const std::string& source,
                                           const std::optional<core::Identity>& identity) {
    // Not used again, but it must stay in scope: the account is held for as long as this object
    // lives.
    const auto hold = TRY(hold_account(identity));
    const auto parts = TRY(split_source(source));

    auto source_dir = PinnedDir::open_root(parts.folder);
    if (!source_dir) return wrapped("Adjunto · fuente: ", source_dir.error());
    auto bytes = source_dir->read_file(parts.name, kAttachmentLimit);
    if (!bytes) return wrapped("Adjunto · fuente (máximo 20 MiB): ", bytes.error());

    std::string stored = std::move(*bytes);
    std::string stored_name = parts.name;
    std::string kind = "file";
    if (ends_with_ascii_ci(parts.name, ".html") || ends_with_ascii_ci(parts.name, ".htm")) {
        // Applies to every .html or .htm source, even one that turns out to hold no template.
        if (auto why = base::utf8_error(stored)) return plain("Adjunto · extracción HTML: se requiere UTF-8: " + *why);
        if (auto page = extract_design_template(stored)) {
            stored = std::move(*page);
            // A dot is certain here because the name ends in .html or .htm. "page.v2.HTML" is
            // stored as "page.v2.design.html".
            const auto dot = parts.name.rfind('.');
            stored_name = parts.name.substr(0, dot) + ".design.html";
            kind = "design";
        }
    }
    if (stored.size() > kAttachmentLimit)
        return coded("WORKSPACE_ATTACH_EXTRACT_TOO_BIG", "Adjunto · extracción: archivo demasiado grande (máximo 20 MiB)");

    const std::string load = new_load_folder_name();
    auto target = PinnedDir::open_root(dir);
    if (!target) return wrapped("Adjunto · destino: ", target.error());
    // `target` moves down with each step and ends in the attachments folder. Passing true creates
    // what is missing; the readers below pass false.
    for (const auto folder : {kProjectFolder, kAttachments}) {
        if (auto entered = target->enter(folder, true); !entered)
            return plain(fmt::format("Adjunto · destino ({}): {}", folder, entered.error().into_string()));
    }
    // Keeps attachments out of the project's commits; an existing one is left as it is.
    ignore_failure(target->write_new_verified(".gitignore", "*\n", kGitignoreLimit), "written once, never replaced");
    // Entered only after .gitignore is written, so that file lands in the attachments folder and
    // its "*" covers every load folder beneath it.
    if (auto entered = target->enter(load, true); !entered) return wrapped("Adjunto · destino: ", entered.error());
    if (auto written = target->write_new_verified(stored_name, stored, kAttachmentLimit); !written)
        return wrapped("Adjunto · escritura (máximo 20 MiB): ", written.error());

    nlohmann::ordered_json answer;
    // The name the user knows; after an extraction it differs from the stored name that ends the
    // path.
    answer["name"] = parts.name;
    answer["path"] = fmt::format("{}/{}/{}/{}", kProjectFolder, kAttachments, load, stored_name);
    answer["kind"] = kind;
    return answer;
}

Result<nlohmann::ordered_json> read_attachment(const std::string& dir, const std::string& path,
                                               const std::optional<core::Identity>& identity) {
    const auto hold = TRY(hold_account(identity));
    const auto parts = path_parts(path);
    // The count is tested first so that parts[0] and parts[1] exist. Three parts name a file
    // directly in the attachments folder, four a file in a load folder. Empty, "." and ".." parts
    // are refused so the path cannot climb out.
    const bool shaped = (parts.size() == 3 || parts.size() == 4) && parts[0] == kProjectFolder &&
                        parts[1] == kAttachments &&
                        std::none_of(parts.begin(), parts.end(),
                                     [](const std::string& p) { return p.empty() || p == "." || p == ".."; });
    if (!shaped)
        return coded("WORKSPACE_ATTACH_PATH_INVALID",
                     "Adjunto · ruta: solo .savrun/adjuntos/<archivo> o <carga>/<archivo>");

    auto folder = PinnedDir::open_root(dir);
    if (!folder) return wrapped("Adjunto · ruta: ", folder.error());
    // Every part but the last is a folder, and none is created, so a wrong path leaves the project
    // unchanged.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (auto entered = folder->enter(parts[i], false); !entered) return wrapped("Adjunto · ruta: ", entered.error());
    }
    auto content = folder->read_file(parts.back(), kAttachmentLimit);
    if (!content) return wrapped("Adjunto · lectura (máximo 20 MiB): ", content.error());
    return classify_attachment(parts.back(), *content);
}

Result<nlohmann::ordered_json> read_capture(const std::string& dir, const std::string& path,
                                            const std::optional<core::Identity>& identity) {
    const auto hold = TRY(hold_account(identity));
    const auto parts = path_parts(path);
    // Exactly three parts, so no subfolders. The required ".png" ending, in lower case, already
    // rules out an empty name, "." and "..".
    if (parts.size() != 3 || parts[0] != kProjectFolder || parts[1] != kCaptures || parts[2].size() < 4 ||
        !parts[2].ends_with(".png"))
        return coded("PREVIEW_PATH_OUTSIDE", "Ruta fuera de las capturas");

    auto folder = TRY(PinnedDir::open_root(dir));
    TRY(folder.enter(kProjectFolder, false));
    TRY(folder.enter(kCaptures, false));
    const auto content = TRY(folder.read_file(parts[2], kCaptureLimit));
    // The name alone proves nothing about the content, and the data URL below declares it as PNG.
    if (!std::string_view(content).starts_with(kPngSignature)) return coded("PREVIEW_NOT_PNG", "La captura no es PNG");
    // The answer is a bare JSON string, not an object as for attachments.
    return nlohmann::ordered_json(data_url("image/png", content));
}

// Has no way to report an error: a refused identity, a missing file, one over the limit and one
// that is not UTF-8 all give null.
nlohmann::ordered_json read_legacy_brief(const std::string& dir, const std::optional<core::Identity>& identity) {
    // The lambda returns a Result so that TRY can leave early; the hold ends with it, once the
    // text has been read.
    auto read = [&]() -> Result<std::string> {
        const auto hold = TRY(hold_account(identity));
        auto folder = TRY(PinnedDir::open_root(dir));
        TRY(folder.enter(kProjectFolder, false));
        auto text = TRY(folder.read_file("brief.md", kLegacyBriefLimit));
        if (!base::is_valid_utf8(text)) return plain("not UTF-8");
        return text;
    };
    auto text = read();
    return text ? nlohmann::ordered_json(std::move(*text)) : nlohmann::ordered_json(nullptr);
}

}  // namespace savrun::workspace
