#include "voz/engine/diarization/tensor_files.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_depth.h"

namespace savrun::voz::diarization {
namespace {

base::AppError fault(std::string_view file, std::string_view what) {
    return base::AppError::plain(fmt::format("{}: {}", file, what));
}

// Element count of a shape, none when a dimension is negative or the
// product passes `max_count`.
std::optional<std::uint64_t> element_count(const std::vector<std::int64_t>& shape, std::uint64_t max_count) {
    std::uint64_t count = 1;
    for (auto dim : shape) {
        if (dim < 0) return std::nullopt;
        auto d = static_cast<std::uint64_t>(dim);
        if (d != 0 && count > max_count / d) return std::nullopt;
        count *= d;
    }
    return count;
}

float half_to_float(std::uint16_t h) {
    std::uint32_t sign = (h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1f;
    std::uint32_t mantissa = h & 0x3ff;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            int shift = 0;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                ++shift;
            }
            mantissa &= 0x3ff;
            bits = sign | (static_cast<std::uint32_t>(127 - 15 - shift + 1) << 23) | (mantissa << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

template <class T>
T load_le(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;  // the build targets little-endian machines only
}
static_assert(std::endian::native == std::endian::little);

struct DtypeInfo {
    std::string_view name;
    std::size_t bytes;
};
constexpr DtypeInfo kDtypes[] = {{"F32", 4}, {"F64", 8}, {"F16", 2}, {"BF16", 2}};

float convert(std::string_view dtype, const char* p) {
    if (dtype == "F32") return load_le<float>(p);
    if (dtype == "F64") return static_cast<float>(load_le<double>(p));
    if (dtype == "F16") return half_to_float(load_le<std::uint16_t>(p));
    return std::bit_cast<float>(static_cast<std::uint32_t>(load_le<std::uint16_t>(p)) << 16);  // BF16
}

struct Entry {
    std::string name;
    std::string_view dtype;
    std::size_t element_bytes = 0;
    std::vector<std::int64_t> shape;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

}  // namespace

Result<TensorTable> parse_safetensors(std::string_view bytes, std::string_view file_name) {
    if (bytes.size() < 8) return std::unexpected(fault(file_name, "archivo truncado"));
    auto header_len = load_le<std::uint64_t>(bytes.data());
    if (header_len > kMaxSafetensorsHeader) return std::unexpected(fault(file_name, "encabezado de más de 1 MiB"));
    if (header_len > bytes.size() - 8) return std::unexpected(fault(file_name, "el encabezado pasa el fin del archivo"));
    auto header_text = bytes.substr(8, header_len);
    std::optional<nlohmann::json> header;
    if (base::json_nesting_within(header_text, 8)) header = base::parse_json_unique_keys(header_text);
    if (!header || !header->is_object())
        return std::unexpected(fault(file_name, "el encabezado no es un objeto JSON válido o repite un nombre"));

    const std::uint64_t data_size = bytes.size() - 8 - header_len;
    std::vector<Entry> entries;
    for (auto& [name, info] : header->items()) {
        if (name == "__metadata__") continue;
        if (!info.is_object() || !info.contains("dtype") || !info.contains("shape") || !info.contains("data_offsets") ||
            !info["dtype"].is_string() || !info["shape"].is_array() || !info["data_offsets"].is_array() ||
            info["data_offsets"].size() != 2)
            return std::unexpected(fault(file_name, fmt::format("tensor «{}» mal descrito", name)));
        Entry entry;
        entry.name = name;
        auto dtype = info["dtype"].get<std::string>();
        auto known = std::find_if(std::begin(kDtypes), std::end(kDtypes),
                                  [&](const DtypeInfo& d) { return d.name == dtype; });
        if (known == std::end(kDtypes))
            return std::unexpected(fault(file_name, fmt::format("tensor «{}» de tipo desconocido {}", name, dtype)));
        entry.dtype = known->name;
        entry.element_bytes = known->bytes;
        if (info["shape"].size() > 8)
            return std::unexpected(fault(file_name, fmt::format("tensor «{}» con demasiadas dimensiones", name)));
        for (auto& dim : info["shape"]) {
            if (!dim.is_number_unsigned())
                return std::unexpected(fault(file_name, fmt::format("tensor «{}» con forma inválida", name)));
            auto value = dim.get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(fault(file_name, fmt::format("tensor «{}» con forma inválida", name)));
            entry.shape.push_back(static_cast<std::int64_t>(value));
        }
        auto& offsets = info["data_offsets"];
        if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned())
            return std::unexpected(fault(file_name, fmt::format("tensor «{}» con rango inválido", name)));
        entry.begin = offsets[0].get<std::uint64_t>();
        entry.end = offsets[1].get<std::uint64_t>();
        auto count = element_count(entry.shape, data_size);
        if (entry.begin > entry.end || entry.end > data_size || !count ||
            *count * entry.element_bytes != entry.end - entry.begin)
            return std::unexpected(
                fault(file_name, fmt::format("tensor «{}»: su forma no coincide con su rango de bytes", name)));
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    std::uint64_t cursor = 0;
    for (auto& entry : entries) {
        if (entry.begin < cursor)
            return std::unexpected(fault(file_name, fmt::format("tensor «{}» se encima con otro", entry.name)));
        if (entry.begin > cursor)
            return std::unexpected(fault(file_name, fmt::format("hueco de bytes antes del tensor «{}»", entry.name)));
        cursor = entry.end;
    }
    if (cursor != data_size)
        return std::unexpected(fault(file_name, "los tensores no ocupan exactamente el resto del archivo"));

    TensorTable table;
    const char* data = bytes.data() + 8 + header_len;
    for (auto& entry : entries) {
        Tensor tensor;
        tensor.shape = entry.shape;
        auto count = (entry.end - entry.begin) / entry.element_bytes;
        tensor.values.resize(count);
        for (std::uint64_t i = 0; i < count; ++i)
            tensor.values[i] = convert(entry.dtype, data + entry.begin + i * entry.element_bytes);
        table.emplace(entry.name, std::move(tensor));
    }
    return table;
}

namespace {

// The value of `key` in a .npy header dictionary (Python literal syntax),
// as its raw text; none when absent.
std::optional<std::string_view> npy_field(std::string_view header, std::string_view key) {
    auto quoted_single = fmt::format("'{}'", key);
    auto pos = header.find(quoted_single);
    if (pos == std::string_view::npos) return std::nullopt;
    pos = header.find(':', pos + quoted_single.size());
    if (pos == std::string_view::npos) return std::nullopt;
    ++pos;
    while (pos < header.size() && header[pos] == ' ') ++pos;
    if (pos >= header.size()) return std::nullopt;
    std::size_t end;
    if (header[pos] == '\'') {
        end = header.find('\'', pos + 1);
        if (end == std::string_view::npos) return std::nullopt;
        return header.substr(pos + 1, end - pos - 1);
    }
    if (header[pos] == '(') {
        end = header.find(')', pos);
        if (end == std::string_view::npos) return std::nullopt;
        return header.substr(pos + 1, end - pos - 1);
    }
    end = header.find_first_of(",}", pos);
    if (end == std::string_view::npos) return std::nullopt;
    return header.substr(pos, end - pos);
}

}  // namespace

Result<NpyArray> parse_npy(std::string_view bytes, std::string_view file_name) {
    static constexpr std::string_view kMagic = "\x93NUMPY";
    if (bytes.size() < 10 || bytes.substr(0, 6) != kMagic)
        return std::unexpected(fault(file_name, "no es un archivo .npy"));
    auto major = static_cast<unsigned char>(bytes[6]);
    std::size_t header_len;
    std::size_t header_start;
    if (major == 1) {
        header_len = load_le<std::uint16_t>(bytes.data() + 8);
        header_start = 10;
    } else if (major == 2 || major == 3) {
        if (bytes.size() < 12) return std::unexpected(fault(file_name, "archivo truncado"));
        header_len = load_le<std::uint32_t>(bytes.data() + 8);
        header_start = 12;
    } else {
        return std::unexpected(fault(file_name, "versión de .npy desconocida"));
    }
    if (header_len > bytes.size() - header_start)
        return std::unexpected(fault(file_name, "el encabezado pasa el fin del archivo"));
    auto header = bytes.substr(header_start, header_len);

    auto descr = npy_field(header, "descr");
    auto order = npy_field(header, "fortran_order");
    auto shape_text = npy_field(header, "shape");
    if (!descr || !order || !shape_text) return std::unexpected(fault(file_name, "encabezado de .npy incompleto"));
    std::size_t element_bytes;
    if (*descr == "<f4") element_bytes = 4;
    else if (*descr == "<f8") element_bytes = 8;
    else return std::unexpected(fault(file_name, fmt::format("tipo de datos no admitido ({})", *descr)));
    if (*order != "False") return std::unexpected(fault(file_name, "orden Fortran no admitido"));

    NpyArray array;
    std::string_view rest = *shape_text;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto item = rest.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) {
            if (item.size() > 12 || !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::unexpected(fault(file_name, "forma de .npy inválida"));
            array.shape.push_back(std::stoll(std::string(item)));
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (array.shape.size() > 8) return std::unexpected(fault(file_name, "forma de .npy inválida"));
    const std::uint64_t data_size = bytes.size() - header_start - header_len;
    auto count = element_count(array.shape, data_size);
    if (!count || *count * element_bytes != data_size)
        return std::unexpected(fault(file_name, "la forma no coincide con el tamaño de los datos"));
    const char* data = bytes.data() + header_start + header_len;
    array.values.resize(*count);
    for (std::uint64_t i = 0; i < *count; ++i)
        array.values[i] = element_bytes == 4 ? load_le<float>(data + i * 4) : load_le<double>(data + i * 8);
    return array;
}

}  // namespace savrun::voz::diarization
