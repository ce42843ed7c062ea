// The body rules of the Docker API proxy: container creation, binds, exec
// creation, network and volume creation, network connection.
#include <array>
#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "local_supabase/docker_proxy/proxy_json.h"
#include "local_supabase/docker_proxy/proxy_members.h"
#include "local_supabase/docker_proxy/proxy_policy.h"

namespace savrun::local_supabase::docker_proxy {

namespace {

constexpr std::string_view kBadBody = "cuerpo inválido";
constexpr std::size_t kBindQuoteChars = 120;
constexpr std::string_view kVolumeDriverRefused = "controlador de volumen no permitido";
constexpr std::string_view kNetworkDriverRefused = "controlador de red no permitido";
constexpr std::string_view kOtherNetwork = "el contenedor debe ir en la red del proyecto";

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

std::optional<std::string> check_host_options(const ReadMembers& host) {
    for (const auto& option : kHostOptions) {
        const auto* value = host.find(option.member);
        if (value != nullptr && asks_for_something(*value)) return refusal_of(option.name);
    }
    if (const auto* mode = host.find("CgroupnsMode"); mode != nullptr && mode->is_string() && mode->get<std::string>() == "host")
        return refusal_of("espacio de cgroups del equipo");
    if (const auto* runtime = host.find("Runtime");
        runtime != nullptr && asks_for_something(*runtime) && !(runtime->is_string() && runtime->get<std::string>() == "runc"))
        return refusal_of("otro entorno de ejecución");
    // An empty list is not the absence of one: "MaskedPaths": [] unmasks
    // /proc's dangerous files (the engine's "systempaths=unconfined").
    if (const auto* masked = host.find("MaskedPaths"); masked != nullptr && !masked->is_null())
        return refusal_of("rutas del sistema sin ocultar");
    if (const auto* readonly = host.find("ReadonlyPaths"); readonly != nullptr && !readonly->is_null())
        return refusal_of("rutas del sistema con escritura");
    if (const auto* cgroup = host.find("Cgroup"); cgroup != nullptr && asks_for_something(*cgroup))
        return refusal_of("cgroups");
    // With no memory limit, a container the host's OOM killer may not pick
    // makes it pick the host's own processes.
    if (const auto* oom = host.find("OomKillDisable");
        oom != nullptr && !oom->is_null() && !(oom->is_boolean() && !oom->get<bool>()))
        return refusal_of("desactivar el OOM killer");
    if (const auto* driver = host.find("VolumeDriver"); driver != nullptr && asks_for_something(*driver) &&
                                                        !(driver->is_string() && driver->get<std::string>() == "local"))
        return std::string(kVolumeDriverRefused);
    return std::nullopt;
}

std::string first_chars(std::string_view text, std::size_t count) {
    return std::string(base::first_utf8_chars(text, count));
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

std::optional<std::string> bind_ports_to_host_ip(const nlohmann::json* bindings, const std::string& host_ip,
                                                 nlohmann::json& into) {
    into["PublishAllPorts"] = false;
    if (bindings == nullptr) return std::nullopt;
    into["PortBindings"] = *bindings;
    if (!bindings->is_object()) return std::nullopt;
    for (auto& [port, list] : into["PortBindings"].items()) {
        if (!list.is_array()) continue;
        nlohmann::json kept = nlohmann::json::array();
        std::vector<std::string> seen;
        for (const auto& element : list) {
            std::string host_port;
            if (element.is_object()) {
                // Every other member of a binding is dropped, so only the
                // port is read, in any letter case as the engine reads it.
                int ports = 0;
                for (const auto& [name, value] : element.items()) {
                    if (!base::ascii_iequals(name, "HostPort")) continue;
                    if (++ports > 1) return std::string(kBadBody);
                    if (value.is_string()) host_port = value.get<std::string>();
                }
            }
            if (std::ranges::find(seen, host_port) != seen.end()) continue;
            seen.push_back(host_port);
            kept.push_back({{"HostIp", host_ip}, {"HostPort", host_port}});
        }
        list = std::move(kept);
    }
    return std::nullopt;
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


namespace {

// The members each rule reads. A body is forwarded rebuilt from these alone:
// the ones a rule checks, and the ones it keeps as sent because the vendor's
// tool and the docker client send them (their zero values included, as Go
// writes every field of these structures) and none of them reaches past the
// container: its process, environment, health check, restart policy,
// resource limits, name servers and host names. The source is the Engine
// API's own structures (container.Config, HostConfig with its Resources,
// NetworkingConfig and EndpointSettings, ExecOptions, volume and network
// CreateOptions) and what the docker client 20.10 and the vendor's tool
// write into them.
namespace members {

constexpr std::array<std::string_view, 23> kConfigKept = {
    "Hostname", "Domainname",  "User",        "AttachStdin", "AttachStdout",    "AttachStderr", "ExposedPorts", "Tty",
    "OpenStdin", "StdinOnce",  "Env",         "Cmd",         "Healthcheck",     "ArgsEscaped",  "Volumes",      "WorkingDir",
    "Entrypoint", "NetworkDisabled", "MacAddress", "OnBuild", "StopSignal",     "StopTimeout",  "Shell"};
constexpr std::array<std::string_view, 4> kConfigChecked = {"Image", "Labels", "HostConfig", "NetworkingConfig"};

constexpr std::array<std::string_view, 46> kHostKept = {
    "ContainerIDFile",   "RestartPolicy",        "AutoRemove",          "ConsoleSize",          "CapDrop",
    "Dns",               "DnsOptions",           "DnsSearch",           "ExtraHosts",           "GroupAdd",
    "Links",             "OomScoreAdj",          "ReadonlyRootfs",      "Tmpfs",                "ShmSize",
    "Isolation",         "CpuShares",            "Memory",              "NanoCpus",             "BlkioWeight",
    "BlkioWeightDevice", "BlkioDeviceReadBps",   "BlkioDeviceWriteBps", "BlkioDeviceReadIOps",  "BlkioDeviceWriteIOps",
    "CpuPeriod",         "CpuQuota",             "CpuRealtimePeriod",   "CpuRealtimeRuntime",   "CpusetCpus",
    "CpusetMems",        "KernelMemory",         "KernelMemoryTCP",     "MemoryReservation",    "MemorySwap",
    "MemorySwappiness",  "PidsLimit",            "Ulimits",             "CpuCount",             "CpuPercent",
    "IOMaximumIOps",     "IOMaximumBandwidth",   "Init",                "Binds",                "NetworkMode",
    "CgroupnsMode"};
// Checked below; Binds, NetworkMode and CgroupnsMode are kept once checked,
// and so is OomKillDisable when it is false or null.
constexpr std::array<std::string_view, 11> kHostChecked = {
    "Runtime", "Mounts", "PortBindings", "PublishAllPorts", "MaskedPaths", "ReadonlyPaths", "Cgroup", "VolumeDriver",
    "LogConfig", "Privileged", "OomKillDisable"};

constexpr std::array<std::string_view, 2> kLogConfig = {"Type", "Config"};
// The engine's own writers of a container's output to its files.
constexpr std::array<std::string_view, 3> kLogTypes = {"", "json-file", "local"};

constexpr std::array<std::string_view, 1> kNetworking = {"EndpointsConfig"};
constexpr std::array<std::string_view, 13> kEndpointKept = {
    "IPAMConfig", "Links",       "Aliases",           "MacAddress",          "DNSNames", "GwPriority", "EndpointID",
    "Gateway",    "IPAddress",   "IPPrefixLen",       "IPv6Gateway",         "GlobalIPv6Address", "GlobalIPv6PrefixLen"};
constexpr std::array<std::string_view, 1> kEndpointChecked = {"DriverOpts"};

constexpr std::array<std::string_view, 11> kExecKept = {"User",      "Tty",          "ConsoleSize", "AttachStdin",
                                                        "AttachStderr", "AttachStdout", "Detach",      "DetachKeys",
                                                        "Env",       "WorkingDir",   "Cmd"};
constexpr std::array<std::string_view, 1> kExecChecked = {"Privileged"};

constexpr std::array<std::string_view, 1> kVolumeKept = {"Labels"};
constexpr std::array<std::string_view, 3> kVolumeChecked = {"Name", "Driver", "DriverOpts"};

constexpr std::array<std::string_view, 7> kNetworkKept = {"CheckDuplicate", "Scope",      "EnableIPv4", "EnableIPv6",
                                                          "Internal",       "Attachable", "Labels"};
constexpr std::array<std::string_view, 4> kNetworkChecked = {"Name", "Driver", "Options", "IPAM"};
// The address management of a network: its driver is checked, the rest kept.
constexpr std::array<std::string_view, 2> kIpamKept = {"Config", "Options"};
constexpr std::array<std::string_view, 1> kIpamChecked = {"Driver"};
// The engine's own address management; any other name is a plugin's.
constexpr std::array<std::string_view, 2> kIpamDrivers = {"", "default"};

constexpr std::array<std::string_view, 1> kConnectKept = {"Force"};
constexpr std::array<std::string_view, 2> kConnectChecked = {"Container", "EndpointConfig"};

}  // namespace members

template <std::size_t A, std::size_t B>
std::vector<std::string_view> joined(const std::array<std::string_view, A>& a, const std::array<std::string_view, B>& b) {
    std::vector<std::string_view> all(a.begin(), a.end());
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

template <std::size_t N>
std::vector<std::string_view> with_options(const std::array<std::string_view, N>& kept) {
    std::vector<std::string_view> all(kept.begin(), kept.end());
    for (const auto& option : kHostOptions) {
        if (std::ranges::find(all, option.member) == all.end()) all.push_back(option.member);
    }
    return all;
}

// Members every read table holds, built once.
const std::vector<std::string_view>& host_table() {
    static const auto table = [] {
        auto all = with_options(members::kHostKept);
        for (const auto name : members::kHostChecked) {
            if (std::ranges::find(all, name) == all.end()) all.push_back(name);
        }
        return all;
    }();
    return table;
}

std::string_view text_of(const nlohmann::json* value) {
    return value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                                  : std::string_view();
}

// One endpoint's settings, the project network's own or a connection's.
ProxyChecked<nlohmann::json> checked_endpoint(const nlohmann::json& settings) {
    if (settings.is_null()) return settings;
    static const auto table = joined(members::kEndpointKept, members::kEndpointChecked);
    auto read = TRY(read_members(settings, table));
    // Endpoint driver options set the container's interface sysctls on the host.
    if (const auto* options = read.find("DriverOpts"); options != nullptr && asks_for_something(*options))
        return std::unexpected(ProxyRefusal{std::string(kNetworkDriverRefused)});
    nlohmann::json out = nlohmann::json::object();
    read.copy(members::kEndpointKept, out);
    return out;
}

ProxyChecked<nlohmann::json> checked_networking(const nlohmann::json& networking,
                                                              const ProxyScope& scope) {
    if (networking.is_null()) return networking;
    auto read = TRY(read_members(networking, members::kNetworking));
    nlohmann::json out = nlohmann::json::object();
    const auto* endpoints = read.find("EndpointsConfig");
    if (endpoints == nullptr || endpoints->is_null()) return out;
    if (!endpoints->is_object()) return std::unexpected(ProxyRefusal{std::string(kBadBody)});
    // The project network is the only one a container may join; network
    // names are exact, as the engine keys this map.
    nlohmann::json kept = nlohmann::json::object();
    for (const auto& [network, settings] : endpoints->items()) {
        if (network != scope.network) return std::unexpected(ProxyRefusal{std::string(kOtherNetwork)});
        auto endpoint = TRY(checked_endpoint(settings));
        kept[network] = std::move(endpoint);
    }
    out["EndpointsConfig"] = std::move(kept);
    return out;
}

std::optional<std::string> check_log_config(const nlohmann::json* log) {
    if (log == nullptr || log->is_null()) return std::nullopt;
    auto read = read_members(*log, members::kLogConfig);
    if (!read) return read.error().text;
    const auto* type = read->find("Type");
    if (type != nullptr && !type->is_null() &&
        !(type->is_string() && std::ranges::find(members::kLogTypes, type->get<std::string>()) != members::kLogTypes.end()))
        return refusal_of("otro registro de salida");
    return std::nullopt;
}

}  // namespace

ProxyChecked<std::string> check_container_create(std::string_view body, const ProxyScope& scope,
                                                               bool has_name) {
    auto parsed = parse_object(body);
    if (!parsed) return std::unexpected(ProxyRefusal{std::string(kBadBody)});
    static const auto config_table = joined(members::kConfigKept, members::kConfigChecked);
    auto config = TRY(read_members(*parsed, config_table));

    const auto* image = config.find("Image");
    if (image == nullptr || !image->is_string()) return std::unexpected(ProxyRefusal{std::string("falta la imagen")});
    if (!is_allowed_image(image->get_ref<const std::string&>()))
        return std::unexpected(ProxyRefusal{"imagen no permitida: " + image->get<std::string>()});

    const auto* labels = config.find("Labels");
    if (!has_name && (labels == nullptr || string_member(*labels, kProjectLabel.data()) != scope.project))
        return std::unexpected(ProxyRefusal{std::string("el contenedor sin nombre debe llevar la etiqueta del proyecto")});

    const nlohmann::json no_host = nlohmann::json::object();
    const auto* host_sent = config.find("HostConfig");
    if (host_sent == nullptr) host_sent = &no_host;
    if (!host_sent->is_object()) return std::unexpected(ProxyRefusal{std::string("HostConfig inválido")});
    auto host = TRY(read_members(*host_sent, host_table()));
    if (auto refusal = check_host_options(host)) return std::unexpected(ProxyRefusal{*refusal});
    if (text_of(host.find("NetworkMode")) != scope.network) return std::unexpected(ProxyRefusal{std::string(kOtherNetwork)});

    if (const auto* binds = host.find("Binds"); binds != nullptr && binds->is_array()) {
        for (const auto& bind : *binds) {
            if (!bind.is_string()) return std::unexpected(ProxyRefusal{std::string("montaje inválido")});
        }
        for (const auto& bind : *binds) {
            if (auto refusal = check_bind(bind.get_ref<const std::string&>(), scope)) return std::unexpected(ProxyRefusal{*refusal});
        }
    }
    if (const auto* mounts = host.find("Mounts"); mounts != nullptr && mounts->is_array() && !mounts->empty())
        return std::unexpected(ProxyRefusal{std::string("no se permiten montajes avanzados")});
    if (auto refusal = check_log_config(host.find("LogConfig"))) return std::unexpected(ProxyRefusal{*refusal});

    std::optional<nlohmann::json> networking;
    if (const auto* sent = config.find("NetworkingConfig")) {
        auto checked = TRY(checked_networking(*sent, scope));
        networking = std::move(checked);
    }

    // What goes on: the members read above, as sent once they passed, but
    // the published ports, which are rebuilt; no other.
    nlohmann::json host_out = nlohmann::json::object();
    for (const auto name : host_table()) {
        if (name != "PortBindings" && name != "PublishAllPorts") host.copy(std::array{name}, host_out);
    }
    if (auto refusal = bind_ports_to_host_ip(host.find("PortBindings"), scope.host_ip, host_out))
        return std::unexpected(ProxyRefusal{*refusal});

    nlohmann::json out = nlohmann::json::object();
    config.copy(members::kConfigKept, out);
    out["Image"] = *image;
    if (labels != nullptr) out["Labels"] = *labels;
    out["HostConfig"] = std::move(host_out);
    if (networking) out["NetworkingConfig"] = std::move(*networking);
    return compact_json(out);
}

ProxyChecked<std::string> check_exec_create(std::string_view body) {
    auto parsed = parse_object(body);
    if (!parsed) return std::unexpected(ProxyRefusal{std::string(kBadBody)});
    static const auto table = joined(members::kExecKept, members::kExecChecked);
    auto read = TRY(read_members(*parsed, table));
    const auto* privileged = read.find("Privileged");
    if (privileged != nullptr && !privileged->is_null() && !(privileged->is_boolean() && !privileged->get<bool>()))
        return std::unexpected(ProxyRefusal{std::string("no se permite ejecutar con privilegios")});
    nlohmann::json out = nlohmann::json::object();
    read.copy(members::kExecKept, out);
    if (privileged != nullptr) out["Privileged"] = *privileged;
    return compact_json(out);
}

// A network's address management, rebuilt from what was read: an IPAM
// plugin, named by its driver, runs on the host with the engine's rights.
ProxyChecked<nlohmann::json> checked_ipam(const nlohmann::json& ipam) {
    static const auto table = joined(members::kIpamKept, members::kIpamChecked);
    auto read = TRY(read_members(ipam, table));
    nlohmann::json out = nlohmann::json::object();
    if (const auto* driver = read.find("Driver"); driver != nullptr && !driver->is_null()) {
        if (!driver->is_string() || std::ranges::find(members::kIpamDrivers, text_of(driver)) == members::kIpamDrivers.end())
            return std::unexpected(ProxyRefusal{std::string(kNetworkDriverRefused)});
        out["Driver"] = *driver;
    }
    read.copy(members::kIpamKept, out);
    return out;
}

ProxyChecked<std::string> check_network_or_volume_create(std::string_view body, bool network,
                                                                       const ProxyScope& scope) {
    auto parsed = parse_proxy_json(body);
    if (!parsed) return std::unexpected(ProxyRefusal{std::string(kBadBody)});
    const auto foreign = std::string(network ? "esa red no es del proyecto" : "ese volumen no es del proyecto");
    // A body that is not an object names nothing, so nothing of the project.
    if (!parsed->is_object()) return std::unexpected(ProxyRefusal{foreign});
    static const auto network_table = joined(members::kNetworkKept, members::kNetworkChecked);
    static const auto volume_table = joined(members::kVolumeKept, members::kVolumeChecked);
    auto read = TRY(read_members(*parsed, network ? network_table : volume_table));
    const auto name = text_of(read.find("Name"));
    const auto driver = text_of(read.find("Driver"));
    nlohmann::json out = nlohmann::json::object();
    if (network) {
        if (name != scope.network) return std::unexpected(ProxyRefusal{foreign});
        if (!driver.empty() && driver != "bridge") return std::unexpected(ProxyRefusal{std::string(kNetworkDriverRefused)});
        // A bridge's options can name a host interface or change how its
        // ports are published.
        if (const auto* options = read.find("Options"); options != nullptr && asks_for_something(*options))
            return std::unexpected(ProxyRefusal{std::string(kNetworkDriverRefused)});
        read.copy(members::kNetworkKept, out);
        if (const auto* ipam = read.find("IPAM"); ipam != nullptr && !ipam->is_null()) {
            auto checked = TRY(checked_ipam(*ipam));
            out["IPAM"] = std::move(checked);
        }
    } else {
        if (!is_project_name(name, scope.project)) return std::unexpected(ProxyRefusal{foreign});
        if (!driver.empty() && driver != "local") return std::unexpected(ProxyRefusal{std::string(kVolumeDriverRefused)});
        if (const auto* options = read.find("DriverOpts"); options != nullptr && options->is_object() && !options->empty())
            return std::unexpected(ProxyRefusal{std::string(kVolumeDriverRefused)});
        read.copy(members::kVolumeKept, out);
    }
    out["Name"] = std::string(name);
    if (!driver.empty()) out["Driver"] = std::string(driver);
    return compact_json(out);
}

ProxyChecked<std::string> check_network_connect(std::string_view body, const ProxyScope& scope,
                                                              const DockerLookup& lookup) {
    auto parsed = parse_object(body);
    if (!parsed) return std::unexpected(ProxyRefusal{std::string(kBadBody)});
    static const auto table = joined(members::kConnectKept, members::kConnectChecked);
    auto read = TRY(read_members(*parsed, table));
    const auto* container = read.find("Container");
    if (container == nullptr || !container->is_string() ||
        !container_owned(container->get_ref<const std::string&>(), scope, lookup))
        return std::unexpected(ProxyRefusal{std::string("ese contenedor no es del proyecto")});
    nlohmann::json out = nlohmann::json::object();
    read.copy(members::kConnectKept, out);
    out["Container"] = *container;
    if (const auto* endpoint = read.find("EndpointConfig")) {
        auto checked = TRY(checked_endpoint(*endpoint));
        out["EndpointConfig"] = std::move(checked);
    }
    return compact_json(out);
}

}  // namespace savrun::local_supabase::docker_proxy
