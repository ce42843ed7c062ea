// Long values in the credential store. A value too long for one item is
// kept in parts "<name>__P0", "<name>__P1", … beside its main item, which
// then holds the marker "savrun-partes:<count>". Every writer and reader of
// that layout goes through these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace savrun::platform {

inline constexpr std::string_view kPartsMarkerPrefix = "savrun-partes:";

// What the text of a main item says about parts.
struct PartsMarker {
    enum class Kind {
        value,       // not a marker: the text is the value itself
        parts,       // a marker with its count
        unreadable,  // begins like a marker but holds no count
    };
    Kind kind = Kind::value;
    std::uint64_t count = 0;
};

// "savrun-partes:" then an optional "+" and decimal digits that fit 64 bits.
PartsMarker read_parts_marker(std::string_view text);
// "savrun-partes:<count>".
std::string parts_marker(std::uint64_t count);

// "<name>__P<index>".
std::string part_name(std::string_view name, std::uint64_t index);
// The index of `candidate` as a part of `name` (decimal digits without
// leading zeros, as part_name writes them); none for anything else.
std::optional<std::uint64_t> part_index(std::string_view name, std::string_view candidate);

}  // namespace savrun::platform
