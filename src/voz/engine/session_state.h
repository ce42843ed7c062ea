// The record of one run of the voice engine: the phrases it transcribed,
// the speaker turns it found, and the rule that splits a phrase into parts
// by speaker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "voz/engine/protocol.h"

namespace savrun::voz {

// A recognized word; times in seconds on the meeting's timeline. The text
// keeps its leading blank.
struct Word {
    std::string text;
    double start = 0;
    double end = 0;
};

using SpeakerTurn = TurnoVoz;

// A phrase's words as it keeps them until the last speaker pass: their
// texts joined in one string, each one's end there and its two times, a
// third of the bytes of as many Words for short words.
class WordList {
public:
    WordList() = default;
    explicit WordList(const std::vector<Word>& words);
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view text(std::size_t i) const {
        const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(texts_).substr(begin, ends_[i] - begin);
    }
    double start(std::size_t i) const { return times_[2 * i]; }
    double end(std::size_t i) const { return times_[2 * i + 1]; }

private:
    std::string texts_;
    std::vector<std::uint32_t> ends_;
    std::vector<double> times_;  // start, end of each word
};

struct PhraseRecord {
    std::uint64_t id = 0;
    Canal canal = Canal::yo;
    double inicio = 0;
    double fin = 0;
    std::string text;  // trimmed, never empty
    WordList words;
    std::vector<ParteFrase> partes;
};

// Shared by the engine's threads under one lock in a live recording (the
// caller's), used on one thread by an import.
struct SessionState {
    std::vector<PhraseRecord> frases;  // ordered by inicio, ties in storing order
    std::vector<SpeakerTurn> turnos;   // ordered by inicio
    std::uint64_t next_phrase_id = 0;
    std::uint64_t next_person = 0;
};

// Gives the phrase the next id and stores it after every phrase that does
// not start later; answers the stored record.
const PhraseRecord& add_phrase(SessionState& state, PhraseRecord phrase);

// The phrase's parts by speaker: each word (or the whole text, without
// words) takes the person of the turn it overlaps most, or of a turn less
// than 0.5 s away; gaps take their neighbours' person, a lone word between
// two words of one person takes that person, and runs of one person make
// one part. Never empty.
std::vector<ParteFrase> attribute_phrase(std::string_view text, double inicio, double fin,
                                         const std::vector<Word>& words, const std::vector<SpeakerTurn>& turnos);
std::vector<ParteFrase> attribute_phrase(std::string_view text, double inicio, double fin, const WordList& words,
                                         const std::vector<SpeakerTurn>& turnos);

// The "frase" event of a stored phrase.
evento::Frase phrase_event(const PhraseRecord& phrase);

}  // namespace savrun::voz
