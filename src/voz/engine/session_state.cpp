#include "voz/engine/session_state.h"

#include <algorithm>

#include "base/text.h"

namespace savrun::voz {

namespace {

// A word shorter than this is measured as this long when matched to turns.
constexpr double kShortestUnit = 0.1;
// Turns this far outside the phrase are not considered.
constexpr double kCandidateMargin = 1.0;
// A unit that overlaps no turn takes the nearest one closer than this.
constexpr double kNearestTurn = 0.5;

using Person = std::optional<std::uint32_t>;

struct Unit {
    std::string_view text;
    double start = 0;
    double end = 0;
    Person person;
};

Person person_of(const Unit& unit, const std::vector<const SpeakerTurn*>& candidates) {
    if (candidates.empty()) return std::nullopt;
    const double s = unit.start;
    const double measured_end = unit.end <= s + kShortestUnit ? s + kShortestUnit : unit.end;
    const SpeakerTurn* best = nullptr;
    double best_overlap = 0;
    for (const auto* turn : candidates) {
        const double overlap = std::min(measured_end, turn->fin) - std::max(s, turn->inicio);
        if (overlap > 0 && (best == nullptr || overlap >= best_overlap)) {
            best = turn;
            best_overlap = overlap;
        }
    }
    if (best != nullptr) return best->persona;
    const SpeakerTurn* nearest = nullptr;
    double nearest_distance = 0;
    for (const auto* turn : candidates) {
        const double distance = std::max({turn->inicio - unit.end, s - turn->fin, 0.0});
        if (nearest == nullptr || distance < nearest_distance) {
            nearest = turn;
            nearest_distance = distance;
        }
    }
    if (nearest_distance < kNearestTurn) return nearest->persona;
    return std::nullopt;
}

}  // namespace

const PhraseRecord& add_phrase(SessionState& state, PhraseRecord phrase) {
    phrase.id = state.next_phrase_id++;
    auto place = std::upper_bound(state.frases.begin(), state.frases.end(), phrase.inicio,
                                  [](double inicio, const PhraseRecord& stored) { return inicio < stored.inicio; });
    return *state.frases.insert(place, std::move(phrase));
}

WordList::WordList(const std::vector<Word>& words) {
    std::size_t bytes = 0;
    for (const auto& word : words) bytes += word.text.size();
    texts_.reserve(bytes);
    ends_.reserve(words.size());
    times_.reserve(2 * words.size());
    for (const auto& word : words) {
        texts_ += word.text;
        ends_.push_back(static_cast<std::uint32_t>(texts_.size()));
        times_.push_back(word.start);
        times_.push_back(word.end);
    }
}

namespace {

std::vector<ParteFrase> attribute_units(std::string_view text, double inicio, double fin, std::vector<Unit> units,
                                        const std::vector<SpeakerTurn>& turnos) {
    if (units.empty()) units.push_back({text, inicio, fin, std::nullopt});
    std::vector<const SpeakerTurn*> candidates;
    for (const auto& turn : turnos)
        if (turn.fin > inicio - kCandidateMargin && turn.inicio < fin + kCandidateMargin) candidates.push_back(&turn);
    for (auto& unit : units) unit.person = person_of(unit, candidates);

    // Fill the gaps from the nearest earlier unit; the leading ones from the
    // first unit that has a person.
    Person last;
    for (auto& unit : units) {
        if (unit.person) last = unit.person;
        else unit.person = last;
    }
    auto first = std::find_if(units.begin(), units.end(), [](const Unit& unit) { return unit.person.has_value(); });
    if (first != units.end())
        for (auto it = units.begin(); it != first; ++it) it->person = first->person;

    for (std::size_t i = 1; i + 1 < units.size(); ++i)
        if (units[i - 1].person && units[i - 1].person == units[i + 1].person) units[i].person = units[i - 1].person;

    std::vector<ParteFrase> parts;
    for (std::size_t i = 0; i < units.size();) {
        std::size_t j = i;
        std::string joined;
        while (j < units.size() && units[j].person == units[i].person) joined += units[j++].text;
        const auto trimmed = base::trim_unicode_whitespace(joined);
        if (!trimmed.empty())
            parts.push_back({units[i].person, units[i].start, units[j - 1].end, std::string(trimmed)});
        i = j;
    }
    if (parts.empty())
        parts.push_back({std::nullopt, inicio, fin, std::string(base::trim_unicode_whitespace(text))});
    return parts;
}

}  // namespace

std::vector<ParteFrase> attribute_phrase(std::string_view text, double inicio, double fin,
                                         const std::vector<Word>& words, const std::vector<SpeakerTurn>& turnos) {
    std::vector<Unit> units;
    units.reserve(words.size());
    for (const auto& word : words) units.push_back({word.text, word.start, word.end, std::nullopt});
    return attribute_units(text, inicio, fin, std::move(units), turnos);
}

std::vector<ParteFrase> attribute_phrase(std::string_view text, double inicio, double fin, const WordList& words,
                                         const std::vector<SpeakerTurn>& turnos) {
    std::vector<Unit> units;
    units.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        units.push_back({words.text(i), words.start(i), words.end(i), std::nullopt});
    return attribute_units(text, inicio, fin, std::move(units), turnos);
}

evento::Frase phrase_event(const PhraseRecord& phrase) {
    return evento::Frase{phrase.id, phrase.canal, phrase.inicio, phrase.fin, phrase.partes};
}

}  // namespace savrun::voz
