// The Docker API proxy's request policy, one request at a time, in the order
// the proxy applies it: decode, path rule, classify, further step.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "local_supabase/docker_proxy/proxy_policy.h"
#include "support/temp_dir.h"

namespace savrun::local_supabase::docker_proxy {
namespace {

using savrun::testing::TempDir;
namespace fs = std::filesystem;
using json = nlohmann::json;

// Docker's answers by path; a path it does not know fails as an
// unreachable engine would.
struct FakeDocker {
    std::map<std::string, json> replies;
    mutable std::vector<std::string> asked;
    DockerLookup lookup() const {
        return [this](const std::string& path) -> std::expected<json, std::string> {
            asked.push_back(path);
            auto it = replies.find(path);
            if (it == replies.end()) return std::unexpected(std::string("Docker no responde"));
            return it->second;
        };
    }
};

struct Outcome {
    std::string refusal;  // empty when forwarded
    std::optional<std::string> filters;
    std::optional<std::string> body;
};

Outcome apply(const std::string& method, std::string_view target, std::string_view body, const ProxyScope& scope,
              const FakeDocker& docker = {}) {
    const auto question = target.find('?');
    const auto path = percent_decode_lossy(target.substr(0, question));
    if (!check_path(path)) return {.refusal = "ruta inválida", .filters = {}, .body = {}};
    PolicyRequest request{method, strip_api_version(path),
                          question == std::string_view::npos ? QueryPairs{} : parse_query(target.substr(question + 1))};
    const auto route = classify_request(request, scope.project);
    auto verdict = check_route(route, request, route_reads_body(route, request) ? std::optional(body) : std::nullopt,
                               scope, docker.lookup());
    return {.refusal = verdict.refusal.value_or(""), .filters = verdict.filters, .body = verdict.body};
}

std::string encoded(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
    }
    return out;
}

constexpr std::string_view kNotAllowed = "esa llamada a Docker no está permitida";
const std::string kOwnLabel = R"({"label":{"com.supabase.cli.project=savrun-local":true}})";

// A creation body the policy accepts, with `host` merged into its HostConfig.
std::string create_body(json host = json::object(), json top = json::object()) {
    json body = {{"Image", "public.ecr.aws/supabase/postgres:17.4.1"},
                 {"HostConfig", {{"NetworkMode", "supabase_network_savrun-local"}}}};
    for (auto& [k, v] : host.items()) body["HostConfig"][k] = v;
    for (auto& [k, v] : top.items()) body[k] = v;
    return body.dump();
}

TEST(ProxyPolicy, RoutesAndFilters) {
    const ProxyScope scope;
    struct Case {
        const char* method;
        std::string target;
        std::string refusal;
        std::optional<std::string> filters;
    };
    const std::vector<Case> cases = {
        {"HEAD", "/_ping", "", {}},
        {"GET", "/v1.47/_ping", "", {}},
        {"GET", "/v1.43/version", "", {}},
        {"POST", "/_ping", std::string(kNotAllowed), {}},
        {"HEAD", "/info", std::string(kNotAllowed), {}},
        {"GET", "/images/json", std::string(kNotAllowed), {}},
        {"GET", "/V1.43/info", std::string(kNotAllowed), {}},
        {"GET", "/v1.43", std::string(kNotAllowed), {}},
        {"get", "/version", std::string(kNotAllowed), {}},
        {"GET", "/containers/abc/json/extra", std::string(kNotAllowed), {}},
        {"POST", "/build", std::string(kNotAllowed), {}},
        {"POST", "/containers/supabase_db_savrun-local/update", std::string(kNotAllowed), {}},
        {"GET", "/containers/json", "", kOwnLabel},
        {"GET", "/v1.43/containers/json?all=1", "", kOwnLabel},
        {"GET", "/events?filters=" + encoded(R"({"type":["container"]})"), "",
         R"({"label":{"com.supabase.cli.project=savrun-local":true},"type":["container"]})"},
        {"POST", "/volumes/prune?filters=" + encoded(R"({"label":["com.supabase.cli.project=otro"]})"),
         "filtro de otro proyecto", {}},
        {"POST", "/networks/prune?filters=" + encoded(R"({"label":{"com.supabase.cli.project=otro":true}})"),
         "filtro de otro proyecto", {}},
        {"POST", "/containers/prune?filters=" + encoded(R"({"label":["a=b"]})"), "",
         R"({"label":["a=b","com.supabase.cli.project=savrun-local"]})"},
        {"GET", "/containers/json?filters=" + encoded(R"({"label":"com.supabase.cli.project=savrun-local"})"),
         "filtros inválidos", {}},
        {"GET", "/containers/json?filters=" + encoded("[1]"), "filtros inválidos", {}},
        {"GET", "/containers/json?filters=%7Bno", "filtros inválidos", {}},
        {"GET", "/containers/json?filters=" + encoded(std::string(10000, '[') + std::string(10000, ']')),
         "filtros inválidos", {}},
        // Decoded query values are UTF-8 already: a stray byte is U+FFFD.
        {"GET", "/containers/json?filters=" + encoded("{\"label\":{\"a\xff\":true}}"), "",
         "{\"label\":{\"a\xEF\xBF\xBD\":true,\"com.supabase.cli.project=savrun-local\":true}}"},
        {"GET", "/containers/json?filters=" + encoded(R"({"label":["x"],"label":{"com.supabase.cli.project=z":true}})"),
         "filtro de otro proyecto", {}},
        {"POST", "/images/create?fromImage=supabase%2Fpostgres&tag=17.4.1", "", {}},
        {"POST", "/images/create?fromImage=library%2Falpine", "solo se descargan imágenes de Supabase", {}},
        {"POST", "/images/create?tag=1", "solo se descargan imágenes de Supabase", {}},
        {"POST", "/images/create?fromImage=ghcr.io/supabase/gotrue", "", {}},
        {"POST", "/images/create?fromImage=ghcr.io.evil/supabase/gotrue", "solo se descargan imágenes de Supabase", {}},
        {"GET", "/images/sha256:" + std::string(64, 'a') + "/json", "", {}},
        {"GET", "/images/public.ecr.aws/supabase/postgres:17/json", "", {}},
        {"GET", "/images/alpine/json", "solo se consultan imágenes de Supabase", {}},
        {"GET", "/volumes/supabase_db_savrun-local", "", {}},
        {"DELETE", "/volumes/otro_datos", "ese volumen no es del proyecto", {}},
        {"POST", "/containers/create?name=mio", "el contenedor no es del proyecto", {}},
        {"GET", "/containers/%2F..%2F/json", "ruta inválida", {}},
        {"GET", "/containers/%2e%2e/json", "ruta inválida", {}},
        {"GET", "/containers//json", "ruta inválida", {}},
        {"GET", "/containers/a%00b/json", "ruta inválida", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto outcome = apply(c.method, c.target, "", scope);
        EXPECT_EQ(outcome.refusal, c.refusal);
        EXPECT_EQ(outcome.filters, c.filters);
    }
}

TEST(ProxyPolicy, DecodesTargetsAsTheEngineWould) {
    EXPECT_EQ(percent_decode_lossy("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode_lossy("a+b%2B%41"), "a b+A");
    EXPECT_EQ(percent_decode_lossy("%+A"), "\n");
    EXPECT_EQ(percent_decode_lossy("%FF"), "\xEF\xBF\xBD");
    EXPECT_EQ(parse_query("a=1&&b&c=x+y=z&a=2"),
              (QueryPairs{{"a", "1"}, {"b", ""}, {"c", "x y=z"}, {"a", "2"}}));
    EXPECT_EQ(find_query(parse_query("a=1&a=2"), "a"), "1");
    EXPECT_EQ(strip_api_version("/v1.43/containers/json"), "/containers/json");
    EXPECT_EQ(strip_api_version("/v/containers/json"), "/v/containers/json");
    EXPECT_EQ(strip_api_version("/v1.43"), "/v1.43");
    EXPECT_EQ(find_header(Headers{{"Content-Length", "3"}, {"content-length", "4"}}, "CONTENT-LENGTH"), "3");
}

TEST(ProxyPolicy, ChecksContainerCreation) {
    TempDir dir;
    const auto project = dir / "supabase-local";
    fs::create_directories(project / "supabase" / "functions");
    fs::create_directories(dir / "fuera");
    fs::create_symlink(dir / "fuera", project / "enlace");
    ProxyScope scope;
    scope.project_dir = project.string();

    const std::string named = "/containers/create?name=supabase_db_savrun-local";
    const std::string unnamed = "/containers/create";
    const json own_label = {{"Labels", {{"com.supabase.cli.project", "savrun-local"}}}};
    struct Case {
        const char* name;
        std::string target;
        std::string body;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"a plain creation", named, create_body({{"Privileged", false}, {"CapAdd", json::array()}}), ""},
        {"a CPU share of 0", named, create_body({{"CpuShares", 0}}), ""},
        {"the empty modes the docker client sends", named,
         create_body({{"PidMode", ""}, {"IpcMode", ""}, {"UTSMode", ""}, {"UsernsMode", ""}, {"CgroupParent", ""}}), ""},
        {"the runc runtime", named, create_body({{"Runtime", "runc"}}), ""},
        {"an unnamed creation with the label", unnamed, create_body({}, own_label), ""},
        {"one extra capability", named, create_body({{"CapAdd", {"NET_ADMIN"}}}), "no se permite capacidades extra"},
        {"the host's processes", named, create_body({{"PidMode", "host"}}), "no se permite espacio de procesos del equipo"},
        {"privileged", named, create_body({{"Privileged", true}}), "no se permite modo privilegiado"},
        {"a number for Devices", named, create_body({{"Devices", 0}}), "no se permite dispositivos"},
        {"device rules", named, create_body({{"DeviceCgroupRules", {"c 1:3 rwm"}}}), "no se permite reglas de dispositivos"},
        {"the host's cgroups", named, create_body({{"CgroupnsMode", "host"}}), "no se permite espacio de cgroups del equipo"},
        {"another runtime", named, create_body({{"Runtime", "kata"}}), "no se permite otro entorno de ejecución"},
        {"an unnamed creation without the label", unnamed, create_body(), "el contenedor sin nombre debe llevar la etiqueta del proyecto"},
        {"another network", named, create_body({{"NetworkMode", "host"}}), "el contenedor debe ir en la red del proyecto"},
        {"another image", named, create_body({}, {{"Image", "alpine"}}), "imagen no permitida: alpine"},
        {"no image", named, R"({"HostConfig":{}})", "falta la imagen"},
        {"a HostConfig that is no object", named, R"({"Image":"supabase/postgres","HostConfig":[]})", "HostConfig inválido"},
        {"advanced mounts", named, create_body({{"Mounts", {{{"Type", "bind"}}}}}), "no se permiten montajes avanzados"},
        {"a bind that is no text", named, create_body({{"Binds", {1}}}), "montaje inválido"},
        {"not JSON", named, "{", "cuerpo inválido"},
        {"an array", named, "[]", "cuerpo inválido"},
        {"nested 10,000 deep", named, std::string(10000, '[') + std::string(10000, ']'), "cuerpo inválido"},
        {"bytes that are not UTF-8", named, "{\"Image\":\"supabase/\xff\"}", "cuerpo inválido"},
        {"a repeated key, the last wins", named, R"({"Image":"supabase/postgres","Image":"alpine"})", "imagen no permitida: alpine"},
        {"1 MiB of JSON", named, create_body({}, {{"Env", json::array({std::string(1024 * 1024, 'e')})}}), ""},
        // Binds.
        {"the project's named volume", named, create_body({{"Binds", {"supabase_db_savrun-local:/var/lib/postgresql/data"}}}), ""},
        {"another named volume", named, create_body({{"Binds", {"otro_datos:/data"}}}), "ese volumen no es del proyecto"},
        {"a sub-folder of the project", named, create_body({{"Binds", {(project / "supabase" / "functions").string() + ":/f:ro"}}}), ""},
        {"a sub-folder written with backslashes", named,
         create_body({{"Binds", {(project / "supabase").string() + "\\functions\\:/f"}}}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apply("POST", c.target, c.body, scope).refusal, c.refusal);
    }

    const std::vector<std::string> refused_binds = {
        project.string() + ":/p",
        (project / "supabase" / ".." / "..").string() + ":/p",
        (project / "enlace").string() + ":/p",
        (project / "enlace" / "x").string() + ":/p",
        (project / "todavia-no").string() + ":/p",
        "./datos:/d",
        "~/datos:/d",
        "/etc:/etc",
        ":/d",
        (dir / "supabase-local-otro").string() + ":/d",
    };
    for (const auto& bind : refused_binds) {
        SCOPED_TRACE(bind);
        EXPECT_EQ(apply("POST", named, create_body({{"Binds", {bind}}}), scope).refusal,
                  "no se permiten montajes de carpetas del equipo (" + bind.substr(0, 120) + ")");
    }
    ProxyScope no_folder;
    EXPECT_EQ(check_bind((project / "supabase").string() + ":/s", no_folder),
              "no se permiten montajes de carpetas del equipo (" + (project / "supabase").string() + ":/s)");
}

// The engine reads member names in any letter case, and the later of two
// spellings wins: every rule reads them so, and what it forwards is built
// from what it read.
TEST(ProxyPolicy, MemberNamesAreReadInAnyLetterCase) {
    TempDir dir;
    ProxyScope scope;
    scope.project_dir = (dir / "supabase-local").string();
    FakeDocker docker;
    docker.replies["/containers/" + std::string(12, 'f') + "/json"] = {{"Config", {{"Labels", {{"com.supabase.cli.project", "otro"}}}}}};
    const std::string named = "/containers/create?name=supabase_x_savrun-local";
    const std::string exec = "/containers/supabase_db_savrun-local/exec";
    const std::string connect = "/networks/supabase_network_savrun-local/connect";
    const std::string net = "supabase_network_savrun-local";
    const json host = {{"NetworkMode", net}};
    auto with_host = [&](json extra, json top = json::object()) {
        json body = {{"Image", "supabase/postgres:15"}, {"HostConfig", host}};
        for (auto& [k, v] : extra.items()) body["HostConfig"][k] = v;
        for (auto& [k, v] : top.items()) body[k] = v;
        return body.dump();
    };
    struct Case {
        const char* name;
        std::string target;
        std::string body;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"privileged", named, with_host({{"privileged", true}}), "no se permite modo privilegiado"},
        {"PRIVILEGED", named, with_host({{"PRIVILEGED", true}}), "no se permite modo privilegiado"},
        {"hostConfig beside a clean HostConfig", named,
         with_host({}, {{"hostConfig", {{"Privileged", true}, {"Binds", {"/:/host"}}, {"NetworkMode", "host"}}}}),
         "cuerpo inválido"},
        {"hostConfig alone", named, R"({"Image":"supabase/postgres:15","hostConfig":{"NetworkMode":")" + net +
                                        R"(","Privileged":true}})",
         "no se permite modo privilegiado"},
        {"binds", named, with_host({{"binds", {"/:/host"}}}), "no se permiten montajes de carpetas del equipo (/:/host)"},
        {"mounts", named, with_host({{"mounts", {{{"Type", "bind"}, {"Source", "/"}, {"Target", "/h"}}}}}),
         "no se permiten montajes avanzados"},
        {"image beside Image", named, with_host({}, {{"image", "alpine"}}), "cuerpo inválido"},
        {"image alone", named, R"({"image":"alpine","HostConfig":{"NetworkMode":")" + net + R"("}})",
         "imagen no permitida: alpine"},
        {"capAdd", named, with_host({{"capAdd", {"ALL"}}}), "no se permite capacidades extra"},
        {"networkMode", named, R"({"Image":"supabase/postgres:15","HostConfig":{"networkMode":"host"}})",
         "el contenedor debe ir en la red del proyecto"},
        {"NetworkMode twice", named, with_host({{"networkmode", "host"}}), "cuerpo inválido"},
        {"pidMode", named, with_host({{"pidMode", "host"}}), "no se permite espacio de procesos del equipo"},
        {"ipcMode", named, with_host({{"ipcMode", "host"}}), "no se permite IPC del equipo"},
        {"usernsMode", named, with_host({{"usernsMode", "host"}}), "no se permite espacio de usuarios"},
        {"cgroupnsMode", named, with_host({{"cgroupnsMode", "host"}}), "no se permite espacio de cgroups del equipo"},
        {"securityOpt", named, with_host({{"securityOpt", {"seccomp=unconfined"}}}), "no se permite opciones de seguridad"},
        {"devices", named, with_host({{"devices", {{{"PathOnHost", "/dev/sda"}}}}}), "no se permite dispositivos"},
        {"deviceCgroupRules", named, with_host({{"deviceCgroupRules", {"a *:* rwm"}}}), "no se permite reglas de dispositivos"},
        {"sysctls", named, with_host({{"sysctls", {{"kernel.x", "1"}}}}), "no se permite sysctls"},
        {"volumesFrom", named, with_host({{"volumesFrom", {"otro"}}}), "no se permite volúmenes de otros contenedores"},
        {"runtime", named, with_host({{"runtime", "kata"}}), "no se permite otro entorno de ejecución"},
        {"a long s folds onto s for Go", named, with_host({{"Bind\u017f", {"/:/host"}}}),
         "no se permite la opción «Bind\u017f»"},
        // Published ports: read in any case, rebuilt on the loopback address.
        {"portBindings", named, with_host({{"portBindings", {{"5432/tcp", {{{"HostIp", "0.0.0.0"}, {"HostPort", "1"}}}}}}}), ""},
        // Host options no project container needs.
        {"MaskedPaths empty", named, with_host({{"MaskedPaths", json::array()}}), "no se permite rutas del sistema sin ocultar"},
        {"ReadonlyPaths empty", named, with_host({{"ReadonlyPaths", json::array()}}),
         "no se permite rutas del sistema con escritura"},
        {"another container's cgroup", named, with_host({{"Cgroup", "container:otro"}}), "no se permite cgroups"},
        {"a volume plugin", named, with_host({{"VolumeDriver", "evilplugin"}}), "controlador de volumen no permitido"},
        // Only false or null keeps the host's OOM killer free to pick the container.
        {"OomKillDisable", named, with_host({{"OomKillDisable", true}}), "no se permite desactivar el OOM killer"},
        {"oomKillDisable in any case", named, with_host({{"oomkilldisable", true}}), "no se permite desactivar el OOM killer"},
        {"OomKillDisable as a text", named, with_host({{"OomKillDisable", "true"}}), "no se permite desactivar el OOM killer"},
        {"OomKillDisable false", named, with_host({{"OomKillDisable", false}}), ""},
        {"OomKillDisable null", named, with_host({{"OomKillDisable", nullptr}}), ""},
        {"another network's endpoint", named,
         with_host({}, json::parse(R"({"NetworkingConfig":{"EndpointsConfig":{"bridge":{},"supabase_network_savrun-local":{}}}})")),
         "el contenedor debe ir en la red del proyecto"},
        {"endpoint driver options", named,
         with_host({}, json::parse(R"({"NetworkingConfig":{"EndpointsConfig":{"supabase_network_savrun-local":{"DriverOpts":{"x":"y"}}}}})")),
         "controlador de red no permitido"},
        {"annotations for the runtime", named, with_host({{"Annotations", {{"run.oci.x", "1"}}}}),
         "no se permite la opción «Annotations»"},
        {"another log writer", named, with_host({{"LogConfig", {{"Type", "syslog"}}}}), "no se permite otro registro de salida"},
        {"an unknown option at the top", named, with_host({}, {{"Platform", "linux"}}), "no se permite la opción «Platform»"},
        // Exec, volumes, networks, connections.
        {"exec privileged", exec, R"({"Cmd":["id"],"privileged":true})", "no se permite ejecutar con privilegios"},
        {"exec Privileged twice", exec, R"({"Cmd":["id"],"Privileged":false,"privileged":true})", "cuerpo inválido"},
        {"volume driverOpts", "/volumes/create",
         R"({"Name":"supabase_v_savrun-local","driverOpts":{"type":"none","o":"bind","device":"/"}})",
         "controlador de volumen no permitido"},
        {"volume driver", "/volumes/create", R"({"Name":"supabase_v_savrun-local","driver":"evil"})",
         "controlador de volumen no permitido"},
        {"volume name twice", "/volumes/create", R"({"Name":"supabase_v_savrun-local","name":"otro"})", "cuerpo inválido"},
        {"network driver", "/networks/create", R"({"Name":")" + net + R"(","driver":"macvlan"})",
         "controlador de red no permitido"},
        // The engine's own address management only: a plugin by name runs on the host.
        {"an IPAM plugin", "/networks/create", R"({"Name":")" + net + R"(","IPAM":{"Driver":"evilplugin"}})",
         "controlador de red no permitido"},
        {"an IPAM plugin in any case", "/networks/create", R"({"Name":")" + net + R"(","ipam":{"driver":"evilplugin"}})",
         "controlador de red no permitido"},
        {"IPAM driver twice", "/networks/create", R"({"Name":")" + net + R"(","IPAM":{"Driver":"default","driver":"evil"}})",
         "cuerpo inválido"},
        {"IPAM driver not a text", "/networks/create", R"({"Name":")" + net + R"(","IPAM":{"Driver":1}})",
         "controlador de red no permitido"},
        {"IPAM not an object", "/networks/create", R"({"Name":")" + net + R"(","IPAM":"default"})", "cuerpo inválido"},
        {"IPAM default", "/networks/create",
         R"({"Name":")" + net + R"(","IPAM":{"Driver":"default","Config":[{"Subnet":"10.9.0.0/24"}],"Options":{}}})", ""},
        {"IPAM without a driver", "/networks/create", R"({"Name":")" + net + R"(","IPAM":{"Driver":"","Config":[]}})", ""},
        {"network name twice", "/networks/create", R"({"Name":")" + net + R"(","name":"otra"})", "cuerpo inválido"},
        {"network options", "/networks/create", R"({"Name":")" + net + R"(","Options":{"com.docker.network.bridge.name":"docker0"}})",
         "controlador de red no permitido"},
        {"connect container twice", connect,
         R"({"Container":"supabase_db_savrun-local","container":")" + std::string(12, 'f') + R"("})", "cuerpo inválido"},
        {"connect container", connect, R"({"container":")" + std::string(12, 'f') + R"("})", "ese contenedor no es del proyecto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apply("POST", c.target, c.body, scope, docker).refusal, c.refusal);
    }
    auto ports = apply("POST", named, with_host({{"portBindings", {{"5432/tcp", {{{"hostIp", "0.0.0.0"}, {"hostPort", "1"}}}}}},
                                                 {"publishAllPorts", true}}),
                       scope);
    ASSERT_TRUE(ports.body);
    EXPECT_EQ(json::parse(*ports.body)["HostConfig"],
              json::parse(R"({"NetworkMode":")" + net +
                          R"(","PortBindings":{"5432/tcp":[{"HostIp":"127.0.0.1","HostPort":"1"}]},"PublishAllPorts":false})"));
    // What passed is forwarded under the engine's spellings, as sent.
    auto oom = apply("POST", named, with_host({{"oomKillDisable", false}}), scope);
    ASSERT_TRUE(oom.body);
    EXPECT_EQ(json::parse(*oom.body)["HostConfig"]["OomKillDisable"], false);
    auto ipam = apply("POST", "/networks/create",
                      R"({"Name":")" + net + R"(","ipam":{"driver":"default","config":[{"Subnet":"10.9.0.0/24"}]}})", scope);
    ASSERT_TRUE(ipam.body);
    EXPECT_EQ(json::parse(*ipam.body)["IPAM"], json::parse(R"({"Driver":"default","Config":[{"Subnet":"10.9.0.0/24"}]})"));
}

// What the docker client 20.10 sends (recorded from Debian's client against
// the engine stand-in) passes, and is forwarded with the same meaning: each
// member as sent, under its own name, but the zero values of members no rule
// reads.
TEST(ProxyPolicy, TheDockerClientsRequestsPassRebuilt) {
    ProxyScope scope;
    FakeDocker docker;
    std::ifstream recorded(std::filesystem::path(SAVRUN_SOURCE_DIR) / "tests/fakes/docker-engine/docker-20.10.24-client-requests.jsonl");
    std::string line;
    int seen = 0;
    while (std::getline(recorded, line)) {
        if (line.empty()) continue;
        ++seen;
        const auto request = json::parse(line);
        const auto target = request["target"].get<std::string>();
        SCOPED_TRACE(target);
        const auto sent = json::parse(request["body"].get<std::string>());
        const auto outcome = apply("POST", target, request["body"].get<std::string>(), scope, docker);
        ASSERT_EQ(outcome.refusal, "");
        ASSERT_TRUE(outcome.body);
        const auto forwarded = json::parse(*outcome.body);
        // Every forwarded member was sent, with the value sent (ports and
        // PublishAllPorts aside, which are rewritten).
        const auto forwarded_flat = forwarded.flatten();
        const auto sent_flat = sent.flatten();
        // (A flattened empty list or object reads as null.)
        for (const auto& [path, value] : forwarded_flat.items()) {
            if (path.find("/PortBindings/") != std::string::npos || path.ends_with("/PublishAllPorts")) continue;
            ASSERT_TRUE(sent.contains(json::json_pointer(path))) << path;
            EXPECT_EQ(sent[json::json_pointer(path)], forwarded[json::json_pointer(path)]) << path;
        }
        // And every member sent is forwarded unless the engine would read
        // it as absent anyway.
        for (const auto& [path, value] : sent_flat.items()) {
            if (forwarded.contains(json::json_pointer(path))) continue;
            const bool zero = value.is_null() || value == false || value == "" || value == 0 ||
                              value == json::object() || value == json::array();
            EXPECT_TRUE(zero) << path << " = " << value.dump();
        }
    }
    EXPECT_EQ(seen, 7);
}

TEST(ProxyPolicy, OnlyCurrentApiVersionsPass) {
    for (auto version : {"", "1.24", "1.41", "1.47", "1.24.0", "2"}) EXPECT_TRUE(api_version_allowed(version)) << version;
    // Before 1.24 a container's start takes a HostConfig that no rule reads.
    for (auto version : {"1.23", "1.12", "1", "0.9", "1..24", ".", "1.x", "99999999999999999999"})
        EXPECT_FALSE(api_version_allowed(version)) << version;
}

TEST(ProxyPolicy, BindsPublishedPortsToTheLoopbackAddressOnce) {
    ProxyScope scope;
    const auto body = create_body({{"PublishAllPorts", true},
                                   {"PortBindings",
                                    {{"5432/tcp", {{{"HostIp", "0.0.0.0"}, {"HostPort", "55322"}}, {{"HostIp", "::"}, {"HostPort", "55322"}}}},
                                     {"8000/tcp", {{{"HostPort", 8000}}, 7}},
                                     {"9000/tcp", "sin cambiar"}}}});
    auto outcome = apply("POST", "/containers/create?name=supabase_db_savrun-local", body, scope);
    ASSERT_EQ(outcome.refusal, "");
    ASSERT_TRUE(outcome.body);
    auto sent = json::parse(*outcome.body);
    EXPECT_EQ(sent["HostConfig"]["PublishAllPorts"], false);
    EXPECT_EQ(sent["HostConfig"]["PortBindings"]["5432/tcp"], json::parse(R"([{"HostIp":"127.0.0.1","HostPort":"55322"}])"));
    EXPECT_EQ(sent["HostConfig"]["PortBindings"]["8000/tcp"], json::parse(R"([{"HostIp":"127.0.0.1","HostPort":""}])"));
    EXPECT_EQ(sent["HostConfig"]["PortBindings"]["9000/tcp"], "sin cambiar");
    // Compact, members in byte order.
    EXPECT_TRUE(outcome.body->starts_with(R"({"HostConfig":{"NetworkMode":)")) << *outcome.body;
}

TEST(ProxyPolicy, ContainersAndNetworksByIdAreTheProjectsOnlyWhenDockerSaysSo) {
    const ProxyScope scope;
    const std::string own_id = "0123456789ab";
    const std::string other_id = "ba9876543210";
    const std::string net_id = std::string(64, 'c');
    FakeDocker docker;
    docker.replies["/containers/" + own_id + "/json"] = {{"Config", {{"Labels", {{"com.supabase.cli.project", "savrun-local"}}}}}};
    docker.replies["/containers/" + other_id + "/json"] = {{"Config", {{"Labels", {{"com.supabase.cli.project", "otro"}}}}}};
    docker.replies["/networks/" + net_id] = {{"Name", "supabase_network_savrun-local"}};

    struct Case {
        const char* method;
        std::string target;
        std::string body;
        std::string refusal;
        std::size_t lookups;
    };
    const std::vector<Case> cases = {
        {"DELETE", "/containers/" + own_id, "", "", 1},
        {"DELETE", "/containers/" + other_id, "", "ese contenedor no es del proyecto", 1},
        {"DELETE", "/containers/ffffffffffff", "", "ese contenedor no es del proyecto", 1},
        {"DELETE", "/containers/mycontainer", "", "ese contenedor no es del proyecto", 0},
        {"POST", "/containers/supabase_db_savrun-local/stop", "", "", 0},
        {"POST", "/containers/supabase_db_savrun-local/exec", R"({"Privileged":true,"Cmd":["psql"]})",
         "no se permite ejecutar con privilegios", 0},
        {"POST", "/containers/supabase_db_savrun-local/exec", R"({"Privileged":null,"Cmd":["psql"]})", "", 0},
        {"POST", "/containers/supabase_db_savrun-local/exec", "no json", "cuerpo inválido", 0},
        {"GET", "/networks/" + net_id, "", "", 1},
        {"DELETE", "/networks/bridge", "", "esa red no es del proyecto", 0},
        {"POST", "/networks/supabase_network_savrun-local/connect", R"({"Container":"supabase_db_savrun-local"})", "", 0},
        {"POST", "/networks/supabase_network_savrun-local/connect", R"({"Container":")" + other_id + R"("})",
         "ese contenedor no es del proyecto", 1},
        {"POST", "/networks/supabase_network_savrun-local/disconnect", R"({"Force":true})",
         "ese contenedor no es del proyecto", 0},
        {"POST", "/networks/create", R"({"Name":"supabase_network_savrun-local","Driver":"overlay"})",
         "controlador de red no permitido", 0},
        {"POST", "/networks/create", R"({"Name":"supabase_network_savrun-local","Driver":"bridge"})", "", 0},
        {"POST", "/networks/create", R"({"Name":"otra"})", "esa red no es del proyecto", 0},
        {"POST", "/volumes/create", R"({"Name":"supabase_db_savrun-local","DriverOpts":{}})", "", 0},
        {"POST", "/volumes/create", R"({"Name":"supabase_db_savrun-local","DriverOpts":{"type":"nfs"}})",
         "controlador de volumen no permitido", 0},
        {"POST", "/volumes/create", R"({"Name":"otro_datos"})", "ese volumen no es del proyecto", 0},
        {"POST", "/volumes/create", "[", "cuerpo inválido", 0},
        {"GET", "/exec/" + own_id + "/json", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
        docker.asked.clear();
        EXPECT_EQ(apply(c.method, c.target, c.body, scope, docker).refusal, c.refusal);
        EXPECT_EQ(docker.asked.size(), c.lookups);
    }
}

TEST(ProxyPolicy, ProjectNamesAndImages) {
    for (auto name : {"supabase_db_savrun-local", "supabase_storage_savrun-local", "supabase_savrun-local"})
        EXPECT_TRUE(is_project_name(name, "savrun-local")) << name;
    for (auto name : {"supabase_db_savrun-local2", "db_savrun-local", "supabase_db_savrun-local/x",
                      "supabase_dbsavrun-local", "savrun-local"})
        EXPECT_FALSE(is_project_name(name, "savrun-local")) << name;
    EXPECT_FALSE(is_project_name("supabase_" + std::string(80, 'a') + "_savrun-local", "savrun-local"));
    EXPECT_TRUE(is_allowed_image(" supabase/postgres:17 "));
    EXPECT_FALSE(is_allowed_image("supabase/post gres"));
    EXPECT_FALSE(is_allowed_image("docker.io/library/supabase/x"));
    EXPECT_FALSE(is_allowed_image("supabase/" + std::string(300, 'a')));
}

TEST(ProxyPolicy, DecodesChunkedReplies) {
    EXPECT_EQ(decode_chunked_body("4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n"), "Wikipedia");
    EXPECT_EQ(decode_chunked_body("4\r\nWi"), std::unexpected(std::string("respuesta de Docker incompleta")));
    EXPECT_EQ(decode_chunked_body("zz\r\n"), std::unexpected(std::string("chunk inválido")));
    EXPECT_EQ(decode_chunked_body("-1\r\n"), std::unexpected(std::string("chunk inválido")));
    EXPECT_EQ(decode_chunked_body("11111111111111111\r\n"), std::unexpected(std::string("chunk inválido")));
    EXPECT_EQ(decode_chunked_body("ffffffffffffffff\r\nabc\r\n"), std::unexpected(std::string("respuesta de Docker incompleta")));
    EXPECT_EQ(decode_chunked_body("4\r\nWiki\r\n"), std::unexpected(std::string("respuesta de Docker inválida")));
    EXPECT_EQ(decode_chunked_body("\xff\r\n"), std::unexpected(std::string("chunk inválido")));
}

}  // namespace
}  // namespace savrun::local_supabase::docker_proxy
