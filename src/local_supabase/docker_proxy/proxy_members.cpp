#include "local_supabase/docker_proxy/proxy_members.h"

#include "base/text.h"

namespace savrun::local_supabase::docker_proxy {

namespace {

constexpr std::string_view kBadBody = "cuerpo inválido";
constexpr std::size_t kQuotedNameChars = 60;

// Only ASCII names ever match: Go also folds a few other letters onto ASCII
// ones ("ſ" onto "s", the Kelvin sign onto "k"), so a name with any other
// byte is never taken for a member of the table, and holds a zero value or
// refuses the body.
std::optional<std::string_view> entry_of(std::string_view name, std::span<const std::string_view> known) {
    for (const auto candidate : known) {
        if (base::ascii_iequals(name, candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

bool is_zero_value(const nlohmann::json& value) {
    if (value.is_null()) return true;
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_number_integer()) return value.get<std::int64_t>() == 0;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 0;
    if (value.is_number_float()) return value.get<double>() == 0.0;
    return false;
}

const nlohmann::json* ReadMembers::find(std::string_view canonical) const {
    for (const auto& [name, value] : found_) {
        if (name == canonical) return value;
    }
    return nullptr;
}

void ReadMembers::copy(std::span<const std::string_view> names, nlohmann::json& into) const {
    for (const auto name : names) {
        if (const auto* value = find(name)) into[std::string(name)] = *value;
    }
}

ProxyChecked<ReadMembers> read_members(const nlohmann::json& object,
                                                     std::span<const std::string_view> known) {
    if (!object.is_object()) return std::unexpected(ProxyRefusal{std::string(kBadBody)});
    ReadMembers read;
    for (const auto& [name, value] : object.items()) {
        const auto entry = entry_of(name, known);
        if (!entry) {
            if (is_zero_value(value)) continue;
            const std::string quoted(base::first_utf8_chars(name, kQuotedNameChars));
            return std::unexpected(ProxyRefusal{"no se permite la opción «" + quoted + "»"});
        }
        if (read.find(*entry) != nullptr) return std::unexpected(ProxyRefusal{std::string(kBadBody)});
        read.found_.emplace_back(*entry, &value);
    }
    return read;
}

}  // namespace savrun::local_supabase::docker_proxy
