// The body rules of the Docker API proxy: container creation, binds, exec
// creation, network and volume creation, network connection.
#include <array>
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "local_supabase/proxy_json.h"
#include "local_supabase/proxy_policy.h"

namespace savrun::local_supabase {

namespace {

constexpr std::string_view kBadBody = "cuerpo inválido";
constexpr std::size_t kBindQuoteChars = 120;

// A member that asks for something: present and neither null, false, "",
// [] nor {}.
bool asks_for_something(const nlohmann::json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    // A JSON string is a scalar to empty(), which is false even for "".
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return true;
}

struct HostOption {
    std::string_view member;
    std::string_view name;
};

// Host options a container of the project never needs; each one reaches
// past the container's walls.
constexpr std::array<HostOption, 13> kHostOptions = {{
    {"Privileged", "modo privilegiado"},
    {"CapAdd", "capacidades extra"},
    {"Devices", "dispositivos"},
    {"DeviceRequests", "dispositivos"},
    {"PidMode", "espacio de procesos del equipo"},
    {"IpcMode", "IPC del equipo"},
    {"UsernsMode", "espacio de usuarios"},
    {"UTSMode", "UTS del equipo"},
    {"SecurityOpt", "opciones de seguridad"},
    {"Sysctls", "sysctls"},
    {"CgroupParent", "cgroups"},
    {"VolumesFrom", "volúmenes de otros contenedores"},
    // With the engine's default CAP_MKNOD, device rules let a container
    // create and open the host's device nodes.
    {"DeviceCgroupRules", "reglas de dispositivos"},
}};

std::string refusal_of(std::string_view name) { return "no se permite " + std::string(name); }

std::optional<std::string> check_host_options(const nlohmann::json& host) {
    for (const auto& option : kHostOptions) {
        auto it = host.find(std::string(option.member));
        if (it != host.end() && asks_for_something(*it)) return refusal_of(option.name);
    }
    if (auto it = host.find("CgroupnsMode"); it != host.end() && it->is_string() && it->get<std::string>() == "host")
        return refusal_of("espacio de cgroups del equipo");
    if (auto it = host.find("Runtime"); it != host.end() && asks_for_something(*it) &&
                                        !(it->is_string() && it->get<std::string>() == "runc"))
        return refusal_of("otro entorno de ejecución");
    return std::nullopt;
}

std::string first_chars(std::string_view text, std::size_t count) {
    auto pieces = base::split_utf8_by_chars(text, count);
    return pieces.empty() ? std::string() : std::string(pieces.front());
}

// The bind's source: the text before its first ":", a drive letter and
// its ":" skipped.
std::string_view bind_source(std::string_view bind) {
    std::size_t from = 0;
    if (bind.size() >= 3 && bind[1] == ':' && (bind[2] == '\\' || bind[2] == '/') &&
        ((bind[0] >= 'a' && bind[0] <= 'z') || (bind[0] >= 'A' && bind[0] <= 'Z')))
        from = 2;
    const auto colon = bind.find(':', from);
    return bind.substr(0, colon);
}

bool is_named_volume(std::string_view source) {
    if (source.size() > 2 && source[1] == ':') return false;
    return source.find_first_of("/\\") == std::string_view::npos && !source.starts_with('.') &&
           !source.starts_with('~') && source.find("..") == std::string_view::npos;
}

bool has_parent_segment(std::string_view path) {
    for (;;) {
        const auto slash = path.find('/');
        if (path.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) return false;
        path.remove_prefix(slash + 1);
    }
}

// The folder as the system resolves it (links followed), or none when it
// does not exist yet.
std::optional<std::string> resolved(const std::string& path) {
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return normalize_host_path(real.string());
}

bool strictly_under(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

std::optional<nlohmann::json> parse_object(std::string_view body) {
    auto parsed = parse_proxy_json(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

std::string string_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void bind_ports_to_host_ip(nlohmann::json& host, const std::string& host_ip) {
    host["PublishAllPorts"] = false;
    auto bindings = host.find("PortBindings");
    if (bindings == host.end() || !bindings->is_object()) return;
    for (auto& [port, list] : bindings->items()) {
        if (!list.is_array()) continue;
        nlohmann::json kept = nlohmann::json::array();
        std::vector<std::string> seen;
        for (const auto& element : list) {
            std::string host_port;
            if (element.is_object()) {
                if (auto it = element.find("HostPort"); it != element.end() && it->is_string()) host_port = it->get<std::string>();
            }
            if (std::ranges::find(seen, host_port) != seen.end()) continue;
            seen.push_back(host_port);
            kept.push_back({{"HostIp", host_ip}, {"HostPort", host_port}});
        }
        list = std::move(kept);
    }
}

}  // namespace

std::string normalize_host_path(std::string_view path) {
    std::string out(path);
    for (auto& c : out) {
        if (c == '\\') c = '/';
    }
    while (out.ends_with('/')) out.pop_back();
    return out;
}

std::optional<std::string> check_bind(std::string_view bind, const ProxyScope& scope) {
    const auto source = bind_source(bind);
    const auto refusal = "no se permiten montajes de carpetas del equipo (" + first_chars(bind, kBindQuoteChars) + ")";
    if (source.empty()) return refusal;
    if (is_named_volume(source)) {
        if (!is_project_name(source, scope.project)) return std::string("ese volumen no es del proyecto");
        return std::nullopt;
    }
    if (!scope.project_dir) return refusal;
    const auto project = normalize_host_path(*scope.project_dir);
    if (project.empty()) return refusal;
    const auto folder = normalize_host_path(source);
    if (has_parent_segment(folder) || !strictly_under(folder, project)) return refusal;
    // Written under the project folder is not enough: a link in it may lead
    // anywhere. Both sides as the system resolves them.
    const auto real_project = resolved(project);
    const auto real_folder = resolved(folder);
    if (!real_project || !real_folder || !strictly_under(*real_folder, *real_project)) return refusal;
    return std::nullopt;
}

std::expected<std::string, std::string> check_container_create(std::string_view body, const ProxyScope& scope,
                                                               bool has_name) {
    auto parsed = parse_object(body);
    if (!parsed) return std::unexpected(std::string(kBadBody));
    auto& object = *parsed;

    auto image = object.find("Image");
    if (image == object.end() || !image->is_string()) return std::unexpected(std::string("falta la imagen"));
    if (!is_allowed_image(image->get_ref<const std::string&>()))
        return std::unexpected("imagen no permitida: " + image->get<std::string>());

    if (!has_name) {
        const auto labels = object.find("Labels");
        if (labels == object.end() || string_member(*labels, kProjectLabel.data()) != scope.project)
            return std::unexpected(std::string("el contenedor sin nombre debe llevar la etiqueta del proyecto"));
    }

    if (!object.contains("HostConfig")) object["HostConfig"] = nlohmann::json::object();
    auto& host = object["HostConfig"];
    if (!host.is_object()) return std::unexpected(std::string("HostConfig inválido"));
    if (auto refusal = check_host_options(host)) return std::unexpected(*refusal);
    if (string_member(host, "NetworkMode") != scope.network)
        return std::unexpected(std::string("el contenedor debe ir en la red del proyecto"));

    if (auto binds = host.find("Binds"); binds != host.end() && binds->is_array()) {
        for (const auto& bind : *binds) {
            if (!bind.is_string()) return std::unexpected(std::string("montaje inválido"));
        }
        for (const auto& bind : *binds) {
            if (auto refusal = check_bind(bind.get_ref<const std::string&>(), scope)) return std::unexpected(*refusal);
        }
    }
    if (auto mounts = host.find("Mounts"); mounts != host.end() && mounts->is_array() && !mounts->empty())
        return std::unexpected(std::string("no se permiten montajes avanzados"));

    bind_ports_to_host_ip(host, scope.host_ip);
    return compact_json(object);
}

std::optional<std::string> check_exec_create(std::string_view body) {
    auto parsed = parse_object(body);
    if (!parsed) return std::string(kBadBody);
    auto privileged = parsed->find("Privileged");
    if (privileged != parsed->end() && !privileged->is_null() && !(privileged->is_boolean() && !privileged->get<bool>()))
        return std::string("no se permite ejecutar con privilegios");
    return std::nullopt;
}

std::optional<std::string> check_network_or_volume_create(std::string_view body, bool network,
                                                          const ProxyScope& scope) {
    auto parsed = parse_proxy_json(body);
    if (!parsed) return std::string(kBadBody);
    const auto name = string_member(*parsed, "Name");
    const auto driver = string_member(*parsed, "Driver");
    if (network) {
        if (name != scope.network) return std::string("esa red no es del proyecto");
        if (!driver.empty() && driver != "bridge") return std::string("controlador de red no permitido");
        return std::nullopt;
    }
    if (!is_project_name(name, scope.project)) return std::string("ese volumen no es del proyecto");
    if (!driver.empty() && driver != "local") return std::string("controlador de volumen no permitido");
    if (parsed->is_object()) {
        auto options = parsed->find("DriverOpts");
        if (options != parsed->end() && options->is_object() && !options->empty())
            return std::string("controlador de volumen no permitido");
    }
    return std::nullopt;
}

std::optional<std::string> check_network_connect(std::string_view body, const ProxyScope& scope,
                                                 const DockerLookup& lookup) {
    auto parsed = parse_object(body);
    if (!parsed) return std::string(kBadBody);
    const auto container = parsed->find("Container");
    if (container == parsed->end() || !container->is_string() ||
        !container_owned(container->get_ref<const std::string&>(), scope, lookup))
        return std::string("ese contenedor no es del proyecto");
    return std::nullopt;
}

}  // namespace savrun::local_supabase
