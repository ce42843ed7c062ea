/*
 * Turns order lines into typed orders, and typed events into single JSON lines written to the
 * output. An incoming line passes depth and NUL checks, then a streaming scan for syntax faults
 * and repeated members, and only then is parsed into a tree whose "orden" member selects the order
 * to build. Every refusal goes through one error constructor, so callers see the same code with a
 * different reason. Outgoing events are visited into an insertion-ordered object, dumped compactly
 * and written under the writer's lock, which is the only state shared between threads here.
 */
#include "voz/engine/protocol.h"

#include <charconv>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "base/json_depth.h"
#include "base/json_reason.h"
#include "base/json_record.h"
#include "platform/pipe_io.h"

namespace savrun::voz {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Walks an order line once: the parser's own description of a fault, and
// the first member named twice in the outermost object.
class OrderScan : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> fault;
    std::optional<std::string> repeated;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        ++depth_;
        return true;
    }
    bool key(string_t& k) override {
        // Arrays count towards the depth too, so depth 1 here means the outermost object alone: in
        // {"orden":"grabar","x":{"orden":1}} the inner "orden" arrives at depth 2 and is no
        // repeat. The depth test comes first so that nested names never enter the set.
        if (depth_ == 1 && !keys_.insert(k).second && !repeated) repeated = k;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    // Returning false ends the scan, and sax_parse then returns false with the fault already
    // stored for parse_order.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        fault = std::string(base::json_library_message(error.what()));
        return false;
    }

private:
    std::size_t depth_ = 0;
    std::set<std::string> keys_;
};

// A member holding null counts as present and fails as a wrong type, not as missing. An empty
// string is accepted.
Result<std::string> text_member(const Json& object, std::string_view name) {
    auto found = object.find(name);
    if (found == object.end()) return std::unexpected(order_invalid(base::missing_field_reason(name)));
    if (!found->is_string()) return std::unexpected(order_invalid(base::invalid_type_reason(*found, "a string")));
    return found->get<std::string>();
}

// The two folders are required. The other members keep the struct's defaults (true and 30) when
// absent, but a present one of the wrong type, null included, refuses the whole order. Members not
// named here are ignored.
Result<Preparacion> read_preparation(const Json& object) {
    Preparacion preparation;
    preparation.modelos = TRY(text_member(object, "modelos"));
    preparation.carpeta = TRY(text_member(object, "carpeta"));
    if (auto found = object.find("guardar_audio"); found != object.end()) {
        if (!found->is_boolean())
            return std::unexpected(order_invalid(base::invalid_type_reason(*found, "a boolean")));
        preparation.guardar_audio = found->get<bool>();
    }
    if (auto found = object.find("paso_voces"); found != object.end()) {
        // Integers pass as well, so 30 and 30.0 give the same step.
        if (!found->is_number()) return std::unexpected(order_invalid(base::invalid_type_reason(*found, "f64")));
        preparation.paso_voces = found->get<double>();
    }
    return preparation;
}

// The shortest decimal form that reads back to the same single-precision
// value, held as the double of that form.
double single_precision_value(float value) {
    // Infinity and NaN have no JSON number form; left as they are, the library dumps them as null.
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[32];
    // Widening 0.1f directly would be dumped as 0.10000000149011612. Printing it as a float gives
    // "0.1", and reading that back as a double makes the dump write 0.1.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return static_cast<double>(value);
    double out = 0;
    std::from_chars(buffer, end, out);
    return out;
}

OrderedJson part_json(const ParteFrase& part) {
    OrderedJson out = OrderedJson::object();
    // The member is written as null when no speaker is assigned, so every part has the same four
    // members.
    out["persona"] = part.persona ? OrderedJson(*part.persona) : OrderedJson(nullptr);
    out["inicio"] = part.inicio;
    out["fin"] = part.fin;
    out["texto"] = part.texto;
    return out;
}

OrderedJson turn_json(const TurnoVoz& turn) {
    OrderedJson out = OrderedJson::object();
    out["persona"] = turn.persona;
    out["inicio"] = turn.inicio;
    out["fin"] = turn.fin;
    return out;
}

// Members are dumped in the order they are assigned, so moving an assignment changes the line on
// the wire.
OrderedJson event_json(const EngineEvent& event) {
    OrderedJson out = OrderedJson::object();
    std::visit(
        [&out](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, evento::Estado>) {
                out["evento"] = "estado";
                out["texto"] = e.texto;
            } else if constexpr (std::is_same_v<E, evento::Progreso>) {
                out["evento"] = "progreso";
                out["fase"] = e.fase;
                out["valor"] = e.valor;
            } else if constexpr (std::is_same_v<E, evento::Nivel>) {
                out["evento"] = "nivel";
                out["canal"] = canal_name(e.canal);
                out["valor"] = single_precision_value(e.valor);
            } else if constexpr (std::is_same_v<E, evento::Frase>) {
                out["evento"] = "frase";
                out["id"] = e.id;
                out["canal"] = canal_name(e.canal);
                out["inicio"] = e.inicio;
                out["fin"] = e.fin;
                out["partes"] = OrderedJson::array();
                for (const auto& part : e.partes) out["partes"].push_back(part_json(part));
            } else if constexpr (std::is_same_v<E, evento::Voces>) {
                out["evento"] = "voces";
                out["turnos"] = OrderedJson::array();
                for (const auto& turn : e.turnos) out["turnos"].push_back(turn_json(turn));
                out["definitiva"] = e.definitiva;
            } else if constexpr (std::is_same_v<E, evento::Aviso>) {
                out["evento"] = "aviso";
                out["texto"] = e.error.into_string();
            } else if constexpr (std::is_same_v<E, evento::TextoListo>) {
                out["evento"] = "texto_listo";
                out["duracion"] = e.duracion;
            } else if constexpr (std::is_same_v<E, evento::Error>) {
                out["evento"] = "error";
                out["texto"] = e.error.into_string();
            } else {
                // This last branch takes whatever the tests above did not match, today only Fin. A
                // new event type needs its own branch before it, or it would be treated as "fin".
                out["evento"] = "fin";
                out["duracion"] = e.duracion;
                out["carpeta"] = e.carpeta;
            }
        },
        event);
    return out;
}

}  // namespace

std::string_view canal_name(Canal canal) { return canal == Canal::yo ? "yo" : "ellos"; }

// The reason is stored twice: inside the readable message and alone as the parameter "motivo".
base::AppError order_invalid(std::string_view reason) {
    return base::AppError("VOZ_ORDER_INVALID", "Orden inválida: " + std::string(reason)).param("motivo", reason);
}

Result<Orden> parse_order(std::string_view line) {
    if (!base::json_nesting_within(line, kMaxOrderDepth))
        return std::unexpected(order_invalid("recursion limit exceeded"));
    // The JSON library takes a NUL byte for the end of input, so text after one would go unread
    // without this check. The column counts from 1: a NUL at index 4 is reported as column 5.
    if (base::json_text_holds_nul(line))
        return std::unexpected(order_invalid("unexpected NUL byte at column " + std::to_string(line.find('\0') + 1)));
    OrderScan scan;
    if (!Json::sax_parse(line.begin(), line.end(), &scan))
        return std::unexpected(order_invalid(scan.fault.value_or("invalid JSON")));
    // The tree parser silently keeps one value of a repeated name, so repeats have to be caught
    // from the scan.
    if (scan.repeated) return std::unexpected(order_invalid(base::duplicate_field_reason(*scan.repeated)));
    // With exceptions turned off, a failed parse gives a discarded value, which the next line
    // tests.
    Json object = Json::parse(line.begin(), line.end(), nullptr, false);
    if (object.is_discarded()) return std::unexpected(order_invalid("invalid JSON"));
    if (!object.is_object()) return std::unexpected(order_invalid(base::invalid_type_reason(object, "an order")));
    auto tag = object.find("orden");
    if (tag == object.end()) return std::unexpected(order_invalid(base::missing_field_reason("orden")));
    if (!tag->is_string()) return std::unexpected(order_invalid(base::invalid_type_reason(*tag, "a string")));
    const auto name = tag->get<std::string>();
    if (name == "detener") return OrdenDetener{};
    if (name == "grabar") return OrdenGrabar{TRY(read_preparation(object))};
    if (name == "importar") {
        // Read before the shared members, so when several are missing the fault names "archivo".
        auto archivo = TRY(text_member(object, "archivo"));
        return OrdenImportar{std::move(archivo), TRY(read_preparation(object))};
    }
    return std::unexpected(
        order_invalid("unknown variant `" + name + "`, expected one of `grabar`, `importar`, `detener`"));
}

std::string event_line(const EngineEvent& event) {
    std::string line;
    line.reserve(128);
    // Invalid UTF-8 in a text is replaced with U+FFFD; the default handler would throw. Line feeds
    // inside strings are escaped, so the one appended below is the only one in the line.
    line = event_json(event).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    line += '\n';
    return line;
}

void EventWriter::emit(const EngineEvent& event) {
    // Built before taking the lock, so threads wait for each other only during the write. The lock
    // then covers the whole write, which keeps lines from mixing.
    const std::string line = event_line(event);
    std::lock_guard lock(lock_);
    if (!out_) return;
    ignore_failure(platform::write_all_blocking(out_.get(), line), "a closed or failing output loses the event");
}

}  // namespace savrun::voz
