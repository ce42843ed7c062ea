#include <gtest/gtest.h>

#include "voz/engine/session_state.h"

namespace savrun::voz {
namespace {

PhraseRecord phrase(Canal canal, double inicio, std::string text) {
    PhraseRecord record;
    record.canal = canal;
    record.inicio = inicio;
    record.fin = inicio + 1;
    record.text = std::move(text);
    return record;
}

TEST(AddPhrase, IdsFollowStoringOrderWhileTheListFollowsTheStart) {
    SessionState state;
    add_phrase(state, phrase(Canal::yo, 5.0, "después"));
    const auto& late = add_phrase(state, phrase(Canal::ellos, 2.0, "antes"));
    EXPECT_EQ(late.id, 1u);
    add_phrase(state, phrase(Canal::yo, 2.0, "mismo inicio"));
    ASSERT_EQ(state.frases.size(), 3u);
    EXPECT_EQ(state.frases[0].text, "antes");
    EXPECT_EQ(state.frases[1].text, "mismo inicio");
    EXPECT_EQ(state.frases[2].text, "después");
    EXPECT_EQ(state.frases[2].id, 0u);
    EXPECT_EQ(state.next_phrase_id, 3u);
}

struct AttributionCase {
    const char* name;
    std::vector<Word> words;
    std::vector<SpeakerTurn> turns;
    // (persona, texto) of each expected part
    std::vector<std::pair<std::optional<std::uint32_t>, std::string>> parts;
};

class Attribution : public ::testing::TestWithParam<AttributionCase> {};

TEST_P(Attribution, SplitsThePhraseBySpeaker) {
    const auto& c = GetParam();
    std::string text;
    for (const auto& w : c.words) text += w.text;
    const double inicio = c.words.empty() ? 0.0 : c.words.front().start;
    const double fin = c.words.empty() ? 1.0 : c.words.back().end;
    const auto parts = attribute_phrase(c.words.empty() ? " hola a todos " : text, inicio, fin, c.words, c.turns);
    ASSERT_EQ(parts.size(), c.parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].persona, c.parts[i].first) << i;
        EXPECT_EQ(parts[i].texto, c.parts[i].second) << i;
    }
    // The words as a phrase keeps them give the same parts, times too.
    const auto kept = attribute_phrase(c.words.empty() ? " hola a todos " : text, inicio, fin, WordList(c.words), c.turns);
    ASSERT_EQ(kept.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(kept[i].persona, parts[i].persona) << i;
        EXPECT_EQ(kept[i].texto, parts[i].texto) << i;
        EXPECT_EQ(kept[i].inicio, parts[i].inicio) << i;
        EXPECT_EQ(kept[i].fin, parts[i].fin) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Attribution,
    ::testing::Values(
        AttributionCase{"NoTurns", {}, {}, {{std::nullopt, "hola a todos"}}},
        AttributionCase{"NoTurnsWithWords",
                        {{" uno", 0.0, 0.5}, {" dos", 0.5, 1.0}},
                        {},
                        {{std::nullopt, "uno dos"}}},
        AttributionCase{"LoneWordBetweenOnePersonJoinsThem",
                        {{" a", 0.0, 1.0}, {" b", 1.0, 2.0}, {" c", 2.0, 3.0}},
                        {{0, 0.0, 1.0}, {1, 1.0, 2.0}, {0, 2.0, 3.0}},
                        {{0, "a b c"}}},
        AttributionCase{"TwoSpeakersTwoParts",
                        {{" a", 0.0, 1.0}, {" b", 1.0, 2.0}, {" c", 2.0, 3.0}, {" d", 3.0, 4.0}},
                        {{0, 0.0, 2.0}, {1, 2.0, 4.0}},
                        {{0, "a b"}, {1, "c d"}}},
        // A word 0.4 s before a turn takes its person.
        AttributionCase{"NearTurnTakesItsPerson", {{" cerca", 0.0, 1.0}}, {{3, 1.4, 2.0}}, {{3, "cerca"}}},
        // 0.5 s away is too far.
        AttributionCase{"FarTurnTakesNone", {{" lejos", 0.0, 1.0}}, {{3, 1.5, 2.0}}, {{std::nullopt, "lejos"}}},
        // A word of 0.02 s measured as 0.1 s: it overlaps the turn starting
        // 0.08 s after it rather than the one that ended 0.01 s before it.
        AttributionCase{"ShortWordMeasuredAsATenth", {{" sí", 1.0, 1.02}}, {{0, 0.0, 0.99}, {1, 1.08, 1.5}}, {{1, "sí"}}},
        // Gaps take the person of the unit before; leading ones the first one's.
        AttributionCase{"GapsFilledFromNeighbours",
                        {{" x", 0.0, 0.2}, {" y", 3.0, 3.2}, {" z", 6.0, 6.2}},
                        {{4, 3.0, 3.2}},
                        {{4, "x y z"}}},
        AttributionCase{"BlankWordsGiveNoPart",
                        {{" ", 0.0, 0.5}, {" hola", 0.5, 1.0}},
                        {{0, 0.0, 0.5}, {1, 0.5, 1.0}},
                        {{1, "hola"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AttributionParts, TakeTheRealEndsOfTheirWords) {
    const std::vector<Word> words = {{" a", 0.0, 0.05}, {" b", 2.0, 2.5}};
    const auto parts = attribute_phrase(" a b", 0.0, 2.5, words, {{0, 0.0, 0.5}, {1, 2.0, 2.5}});
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].fin, 0.05);
    EXPECT_EQ(parts[1].inicio, 2.0);
    EXPECT_EQ(parts[1].fin, 2.5);
}

}  // namespace
}  // namespace savrun::voz
