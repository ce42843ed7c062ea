// The members of one Engine API object, read the way the engine reads them.
//
// The engine decodes a body with Go's encoding/json, which matches a member
// to a field whatever the letter case of its name ("privileged" sets
// Privileged), and lets the later of two such members win. A rule that looked
// a member up by its exact spelling would check one member and let the engine
// obey another. So every body rule reads its object through `read_members`:
// names match a table of the members it knows ignoring ASCII case, two
// members naming one entry refuse the body, and a member outside the table is
// dropped when it holds the engine's zero value and refuses the body when it
// holds anything else. What is forwarded is then built from what was read,
// under the table's spellings, never from the rest of the body.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_supabase/docker_proxy/proxy_refusal.h"

namespace savrun::local_supabase::docker_proxy {

class ReadMembers {
public:
    // The value of a member of the table, or nullptr when the body has none.
    const nlohmann::json* find(std::string_view canonical) const;
    // Each member of `names` present in the body, under its spelling in
    // `names`, with its value as sent.
    void copy(std::span<const std::string_view> names, nlohmann::json& into) const;

private:
    friend ProxyChecked<ReadMembers> read_members(const nlohmann::json&,
                                                                std::span<const std::string_view>);
    std::vector<std::pair<std::string_view, const nlohmann::json*>> found_;
};

// `object` read against `known` (the members a rule checks or keeps, in the
// spelling the engine documents). The refusal is "cuerpo inválido" for a
// value that is not an object or two members naming one entry, and
// "no se permite la opción «{}»" for an unknown member that asks for
// something.
ProxyChecked<ReadMembers> read_members(const nlohmann::json& object,
                                                     std::span<const std::string_view> known);

// The engine's zero value: null, false, "", or the number 0. An unknown
// member holding one is the same to the engine as no member at all.
bool is_zero_value(const nlohmann::json& value);

}  // namespace savrun::local_supabase::docker_proxy
