// The code map's file: its validation rule by rule, its compact form, and its
// reading without links, traversal or unbounded data.
#include "graph/graph_file_internal.h"
#include "graph/map_reads.h"
#include "graph/map_text_reader.h"
#include "graph/queries.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json_limits.h"
#include "base/text.h"
#include "support/case_outcome.h"
#include "support/temp_dir.h"

namespace savrun::graph {
namespace {

namespace fs = std::filesystem;

// `count` nodes {"id":"n<i>","label":""}, without brackets.
std::string nodes_text(std::size_t count) {
    std::string out;
    out.reserve(count * 26);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        out += R"({"id":"n)" + std::to_string(i) + R"(","label":""})";
    }
    return out;
}

std::string map_text(const std::string& nodes, const std::string& edges) {
    return R"({"nodes":[)" + nodes + R"(],"edges":[)" + edges + "]}";
}

TEST(ValidateGraphJson, RulesInOrder) {
    struct Case {
        const char* name;
        std::string text;
        const char* code;  // "" for the syntax text, nullptr for a valid map
    };
    const std::string long_text(4097, 'x');
    const std::vector<Case> cases = {
        {"empty file", "", ""},
        {"top-level array", "[]", "GRAPH_NO_NODES"},
        {"nodes not an array", R"({"nodes":{},"edges":[]})", "GRAPH_NO_NODES"},
        {"no edges", R"({"nodes":[]})", "GRAPH_NO_EDGES"},
        {"empty lists", R"({"nodes":[],"edges":[]})", nullptr},
        {"files list", R"({"nodes":[],"edges":[],"extracted_sources":[1,{"a":[2]},[3]]})", nullptr},
        {"files null", R"({"nodes":[],"edges":[],"extracted_sources":null})", "GRAPH_FILES_INVALID"},
        {"empty label", map_text(R"({"id":"a","label":""})", ""), nullptr},
        {"empty id", map_text(R"({"id":"","label":""})", ""), "GRAPH_NODE_ID_INVALID"},
        {"numeric id", map_text(R"({"id":7,"label":""})", ""), "GRAPH_NODE_ID_INVALID"},
        {"node not an object", map_text("5", ""), "GRAPH_NODE_ID_INVALID"},
        {"long community", map_text(R"({"id":"a","label":"","community":")" + long_text + R"("})", ""),
         "GRAPH_TOO_COMPLEX"},
        {"numeric community", map_text(R"({"id":"a","label":"","community":3})", ""), nullptr},
        {"label of 4096 bytes", map_text(R"({"id":"a","label":")" + std::string(4096, 'x') + R"("})", ""),
         nullptr},
        {"long label before a missing one", map_text(R"({"id":"a","label":")" + long_text + R"("})", ""),
         "GRAPH_TOO_COMPLEX"},
        {"duplicate before label", map_text(R"({"id":"a","label":""},{"id":"a"})", ""),
         "GRAPH_NODE_IDS_DUPLICATED"},
        {"label before duplicate", map_text(R"({"id":"a"},{"id":"a","label":""})", ""),
         "GRAPH_NODE_LABEL_INVALID"},
        {"edge to an unknown id", map_text(R"({"id":"a","label":""})", R"({"source":"a","target":"zz","relation":"calls"})"),
         nullptr},
        {"edge without relation", map_text("", R"({"source":"a","target":"b"})"), "GRAPH_EDGE_RELATION_INVALID"},
        {"empty relation", map_text("", R"({"source":"a","target":"b","relation":""})"), nullptr},
        {"edge not an object", map_text("", R"(["a","b"])"), "GRAPH_EDGE_ENDS_INVALID"},
        {"empty target", map_text("", R"({"source":"a","target":"","relation":""})"), "GRAPH_EDGE_ENDS_INVALID"},
        {"long edge end", map_text("", R"({"source":"a","target":")" + long_text + R"(","relation":""})"),
         "GRAPH_TOO_COMPLEX"},
        {"nodes before edges", map_text(R"({"id":"a","label":""},{"label":""})", R"({"source":"a","relation":""})"),
         "GRAPH_NODE_ID_INVALID"},
        {"nodes before edges, edges first in the file",
         R"({"edges":[{"source":"a"}],"nodes":[{"id":"a","label":""},{"label":""}]})", "GRAPH_NODE_ID_INVALID"},
        {"nodes before files", R"({"nodes":[7],"edges":[],"extracted_sources":null})", "GRAPH_NODE_ID_INVALID"},
        {"a repeated key counts with its last value", R"({"nodes":5,"edges":[],"nodes":[]})", nullptr},
        {"a repeated key may also spoil", R"({"nodes":[],"edges":[],"nodes":7})", "GRAPH_NO_NODES"},
        {"a repeated node member", map_text(R"({"id":"a","label":7,"label":""})", ""), nullptr},
        {"a repeated list forgets its failures", R"({"nodes":[3],"edges":[],"nodes":[{"id":"a","label":""}]})",
         nullptr},
        {"other keys are walked, not read", R"({"x":{"nodes":7},"nodes":[],"edges":[],"y":[[{"id":1}]]})", nullptr},
        {"a fault after every rule broke", R"({"nodes":5,"edges":7,)", ""},
        {"trailing text", R"({"nodes":[],"edges":[]} x)", ""},
        {"a NUL byte after a valid map", std::string(R"({"nodes":[],"edges":[]})") + '\0' + "x", ""},
        {"a NUL byte and a broken rule after a valid map", std::string(R"({"nodes":[],"edges":[]})") + '\0' + "[]", ""},
        {"a NUL byte inside a label", map_text(std::string(R"({"id":"a","label":"a)") + '\0' + R"("})", ""), ""},
        {"invalid UTF-8", "{\"nodes\":[],\"edges\":[],\"x\":\"\xff\xfe\"}", ""},
        {"100,000 brackets", std::string(100'000, '['), ""},
        {"deep inside a node", map_text(R"({"id":"a","label":"","x":)" + std::string(100'000, '['), ""), ""},
        {"a number of 10,000 digits", R"({"nodes":[],"edges":[],"n":)" + std::string(10'000, '9') + "}", ""},
    };
    for (const auto& c : cases) {
        auto checked = validate_graph_json(c.text);
        EXPECT_TRUE(testing::ends_as(checked, c.code)) << c.name;
        if (!checked && c.code && std::string_view(c.code).empty()) {
            const auto& text = checked.error().message();
            EXPECT_TRUE(text.starts_with("Mapa JSON inválido: ")) << c.name << ": " << text;
            EXPECT_GT(text.size(), std::string_view("Mapa JSON inválido: ").size()) << c.name;
            // The reader's description is shown to the user: short and whole UTF-8.
            EXPECT_LT(text.size(), 1'000u) << c.name;
            EXPECT_TRUE(base::is_valid_utf8(text)) << c.name;
        }
    }
}

TEST(ValidateGraphJson, KeepsWhatTheReadersUse) {
    const auto document = validate_graph_json(
        R"j({"nodes":[{"id":"a","label":"run()","source_file":"src\\x.py","source_location":"L4","file_type":"code",)j"
        R"("_callable":true,"_callable_class":1,"extra":{"id":"no"}},)"
        R"({"id":"b","label":"B","source_file":7,"file_type":"Code","_callable_class":true}],)"
        R"("edges":[{"source":"a","target":"b","relation":"calls","w":[1]}],"extracted_sources":["x","y"]})");
    ASSERT_TRUE(document) << document.error();
    ASSERT_EQ(document->nodes.size(), 2u);
    EXPECT_EQ(document->nodes[0], (GraphDocument::Node{"a", "run()", "src\\x.py", "L4", true, false, true}));
    EXPECT_EQ(document->nodes[1], (GraphDocument::Node{"b", "B", std::nullopt, std::nullopt, false, true, false}));
    EXPECT_EQ(document->edges, (std::vector<GraphDocument::Edge>{{"a", "b", "calls"}}));
    EXPECT_EQ(document->files, 2u);
}

TEST(ValidateGraphJson, TextsTheFastReaderRefusesAreJudgedByTheStrictOne) {
    // Large maps are read by simdjson; these few are JSON that it refuses
    // (or reads otherwise), and must get the verdict they always had.
    const std::string map = R"({"nodes":[{"id":"a","label":"A"}],"edges":[{"source":"a","target":"a","relation":"r"}]})";
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"byte-order mark", "\xEF\xBB\xBF" + map, true},
        {"integer beyond 64 bits", R"({"n":123456789012345678901234567890,)" + map.substr(1), true},
        {"negative integer beyond 64 bits", R"({"nodes":[{"id":"a","label":"A","w":-99999999999999999999}],"edges":[]})",
         true},
        {"number out of range", R"({"nodes":[{"id":"a","label":"A","w":1e400}],"edges":[]})", false},
        {"lone surrogate", R"({"nodes":[{"id":"\ud800","label":"A"}],"edges":[]})", false},
        {"deeper than simdjson reads", R"({"nodes":[],"edges":[],"x":)" + std::string(2000, '[') + std::string(2000, ']') + "}",
         false},
    };
    for (const auto& c : cases) {
        const auto document = validate_graph_json(c.text);
        EXPECT_EQ(document.has_value(), c.valid) << c.name << ": " << (document ? "" : document.error().into_string());
        if (!c.valid && !document) {
            EXPECT_TRUE(document.error().into_string().starts_with("Mapa JSON inválido: ")) << c.name;
        }
        if (c.valid && document) {
            ASSERT_EQ(document->nodes.size(), 1u) << c.name;
            EXPECT_EQ(document->nodes[0].label, "A") << c.name;
        }
    }
}

TEST(ValidateGraphJson, BothReadersJudgeAlike) {
    // simdjson's tree and the strict reader's events must come to the same
    // verdict and the same map; a byte-order mark sends a text to the strict
    // reader alone.
    const auto nested = [](std::size_t depth) {
        return R"({"nodes":[{"id":"a","label":"","x":)" + std::string(depth - 3, '[') + std::string(depth - 3, ']') +
               R"(}],"edges":[]})";
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a full map",
         R"({"x":{"nodes":1},"nodes":[{"id":"a","label":"L","source_file":"f","source_location":7,"file_type":"code",)"
         R"("_callable":true,"_callable":false,"_callable_class":true,"community":{"a":[1]}},{"id":"b","label":"",)"
         R"("id":"c"}],"edges":[{"source":"a","target":"c","relation":"calls","source":"b"},{"source":"zz",)"
         R"("target":"a","relation":""}],"extracted_sources":[1,[2],{"a":3},null]})"},
        {"repeated lists",
         R"({"edges":5,"nodes":[7],"edges":[],"nodes":[{"id":"a","label":""}],"extracted_sources":{}})"},
        {"a node with an array for an id", map_text(R"({"id":["a"],"label":""})", "")},
        {"a true label", map_text(R"({"id":"a","label":true})", "")},
        {"an edge with an object for a relation", map_text("", R"({"source":"a","target":"b","relation":{}})")},
        {"escaped texts", map_text(R"({"id":"é
","label":""q""})", R"({"source":"é
","target":"a","relation":"r"})")},
        {"nested to the limit", nested(base::kMaxJsonDepth)},
        {"nested past the limit", nested(base::kMaxJsonDepth + 1)},
        {"top-level string", R"("nodes")"},
    };
    for (const auto& [name, text] : cases) {
        const auto fast = validate_graph_json(text);
        const auto strict = validate_graph_json("\xEF\xBB\xBF" + text);
        ASSERT_EQ(fast.has_value(), strict.has_value()) << name;
        if (fast) {
            EXPECT_EQ(fast->nodes, strict->nodes) << name;
            EXPECT_EQ(fast->edges, strict->edges) << name;
            EXPECT_EQ(fast->files, strict->files) << name;
            EXPECT_EQ(fast->files_listed, strict->files_listed) << name;
        } else {
            EXPECT_EQ(fast.error().into_string(), strict.error().into_string()) << name;
        }
    }
    EXPECT_TRUE(validate_graph_json(nested(base::kMaxJsonDepth)));
    EXPECT_EQ(validate_graph_json(nested(base::kMaxJsonDepth + 1)).error().into_string(),
              "Mapa JSON inválido: nesting deeper than 512 levels");
}

// `read` (of `text`) and the strict reader's verdict (a byte-order mark
// first) agree: the same map, or the same rule broken.
void expect_judged_as_the_strict_reader(const Result<GraphDocument>& read, const std::string& text,
                                        const std::string& name) {
    const auto strict = validate_graph_json("\xEF\xBB\xBF" + text);
    ASSERT_EQ(read.has_value(), strict.has_value()) << name << ": " << text;
    if (read) {
        EXPECT_EQ(read->nodes, strict->nodes) << name;
        EXPECT_EQ(read->edges, strict->edges) << name;
        EXPECT_EQ(read->files, strict->files) << name;
        EXPECT_EQ(read->files_listed, strict->files_listed) << name;
    } else {
        EXPECT_EQ(read.error().code(), strict.error().code()) << name << ": " << text;
        EXPECT_EQ(read.error().message().starts_with("Mapa JSON inválido: "),
                  strict.error().message().starts_with("Mapa JSON inválido: "))
            << name << ": " << text;
    }
}

// A map read as a large one is: in parts where its layout allows.
Result<GraphDocument> read_in_parts(const std::string& text, std::size_t* parts = nullptr) {
    ReaderRoom room;
    room.parts_from = 1;
    auto view = read_map_text(text, false, room, EdgeEnds::left_out);
    if (parts) *parts = room.parts_read;
    if (!view) return std::unexpected(view.error());
    return document_of(*view);
}

TEST(ValidateGraphJson, EveryCutAndChangedByteIsJudgedAsTheStrictReaderJudgesIt) {
    // The fast reader walks the text once and must refuse whatever the
    // strict reader refuses (the words may differ in the column a
    // byte-order mark shifts): a few faults a walk could pass over, each
    // prefix of a map holding every kind of value, and the map with each
    // byte in turn replaced.
    const std::string map =
        R"j({"x":{"k":[1,-2.5e3,true,false,null,"\u00e9\"",{}]},"nodes":[{"id":"a","label":"r\\n()",)j"
        R"("source_file":"s/f.py","file_type":"code","_callable":true,"community":0},{"id":"b","label":"",)"
        R"("\u0069d":"c"}],"edges":[{"source":"a","target":"c","relation":"calls","w":[[]]}],)"
        R"("extracted_sources":["s/f.py",7]})";
    // The map itself is read by the fast reader, not handed on.
    ReaderRoom room;
    bool fast = false;
    ASSERT_TRUE(read_map_text(map, false, room, EdgeEnds::resolved, &fast));
    EXPECT_TRUE(fast);
    const auto judge_alike = [](const std::string& text, const std::string& name) {
        expect_judged_as_the_strict_reader(validate_graph_json(text), text, name);
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"top-level array of maps", R"([{"nodes":[],"edges":[]}])"},
        {"a lone low surrogate", map_text(R"({"id":"a","label":"\udc00"})", "")},
        {"an unknown escape", map_text(R"({"id":"a","label":"\x41"})", "")},
        {"an escaped key", map_text(R"({"\u0069d":"a","label":""})", "")},
        {"a control character in a skipped text", R"({"nodes":[],"edges":[],"x":")" + std::string("\x01") + R"("})"},
        {"a word that is almost a literal", R"({"nodes":[],"edges":[],"x":[nul]})"},
        {"a literal run on", R"({"nodes":[],"edges":[],"x":truex})"},
        {"a number with a leading zero", R"({"nodes":[],"edges":[],"x":01})"},
        {"a missing colon", R"({"nodes":[],"edges" []})"},
        {"a missing comma", R"({"nodes":[] "edges":[]})"},
        {"a trailing comma", R"({"nodes":[1,],"edges":[]})"},
        {"an unclosed map", R"({"nodes":[],"edges":[])"},
        {"a bracket after the map", R"({"nodes":[],"edges":[]}])"},
        {"a second map", R"({"nodes":[],"edges":[]} {})"},
    };
    for (const auto& [name, text] : cases) judge_alike(text, name);
    for (std::size_t cut = 0; cut < map.size(); ++cut) judge_alike(map.substr(0, cut), fmt::format("cut at {}", cut));
    for (std::size_t at = 0; at < map.size(); ++at)
        for (const char byte : std::string_view("\"\\{}[],:0e-x \x01\x7f\xc3\xff")) {
            std::string text = map;
            text[at] = byte;
            judge_alike(text, fmt::format("byte {} as {:#x}", at, static_cast<unsigned char>(byte)));
        }
    // A NUL byte anywhere is refused with its place, by either reader.
    for (std::size_t at = 0; at < map.size(); ++at) {
        std::string text = map;
        text[at] = '\0';
        const std::string expected = fmt::format("Mapa JSON inválido: unexpected NUL byte at byte {}", at + 1);
        const auto one_pass = validate_graph_json(text);
        ASSERT_FALSE(one_pass) << at;
        EXPECT_EQ(one_pass.error().message(), expected);
        const auto in_parts = read_in_parts(text);
        ASSERT_FALSE(in_parts) << at;
        EXPECT_EQ(in_parts.error().message(), expected);
    }
}

void expect_parts_judge_alike(const std::string& text, const std::string& name) {
    expect_judged_as_the_strict_reader(read_in_parts(text), text, name);
}

TEST(ValidateGraphJson, AMapReadInPartsIsJudgedAsTheStrictReaderJudgesIt) {
    // The cuts between parts are found by looking at the bytes; whatever
    // they land on, the verdict is the strict reader's, and a plain layout
    // is read in parts.
    const std::string n6 = R"({"id":"a","label":"A","file_type":"code"},{"id":"b","label":""},{"id":"c","label":"",)"
                           R"("source_file":"f.py"},{"id":"d","label":"d_"},{"id":"e","label":"","community":-10,"_callable":true,)"
                           R"("w":null,"_callable_class":false},{"id":"f","label":""})";
    const std::string e6 = R"({"source":"a","target":"b","relation":"calls"},{"source":"b","target":"zz","relation":""},)"
                           R"({"source":"c","target":"a","relation":"x"},{"source":"d","target":"e","relation":""},)"
                           R"({"source":"e","target":"f","relation":""},{"source":"f","target":"a","relation":""})";
    struct Case {
        const char* name;
        std::string text;
        bool in_parts;  // read in parts (else by the one-pass reader, or either)
    };
    const std::vector<Case> cases = {
        {"plain", map_text(n6, e6), true},
        {"edges first, files last",
         R"({"edges":[)" + e6 + R"(],"nodes":[)" + n6 + R"(],"extracted_sources":["f.py"]})", true},
        {"files between", R"({"nodes":[)" + n6 + R"(],"extracted_sources":[1,2],"edges":[)" + e6 + "]}", true},
        {"blanks everywhere", "{ \"nodes\" :\n[ {\"id\":\"a\",\"label\":\"\"} ,\t{\"id\":\"b\",\"label\":\"\"} ] ,"
                              " \"edges\" : [ {\"source\":\"a\",\"target\":\"b\",\"relation\":\"\"} ] }\n",
         true},
        {"empty lists", R"({"nodes":[],"edges":[]})", true},
        {"cuts' bytes inside texts",
         map_text(R"({"id":"a","label":"},{"},{"id":"b","label":"\"},{\"","k":[{"a":1},{"b":2}]},{"id":"c","label":""})",
                  R"({"source":"a","target":"b","relation":"},{"},{"source":"c","target":"a","relation":"","w":{"v":[{},{}]}})"),
         false},
        {"a nested nodes list first",
         R"({"x":{"nodes":[{"id":"q"}],"edges":[]},"nodes":[)" + n6 + R"(],"edges":[)" + e6 + "]}", false},
        {"nested lists that look whole",
         R"({"g":{"nodes":[)" + n6 + R"(],"edges":[)" + e6 + R"(],"extracted_sources":[]},"nodes":[],"edges":[]})",
         false},
        {"nodes named twice", R"({"nodes":[)" + n6 + R"(],"edges":[)" + e6 + R"(],"nodes":[{"id":"z","label":""}]})",
         false},
        {"another key between", R"({"nodes":[)" + n6 + R"(],"m":[1,{"a":[]}],"edges":[)" + e6 + "]}", false},
        {"a list that is no list", R"({"nodes":[)" + n6 + R"(],"edges":{"edges":[]}})", false},
        {"a duplicate id in another part", map_text(n6 + R"(,{"id":"a","label":""})", e6), false},
        {"a broken rule in the last part", map_text(n6, e6 + R"(,{"source":"a","target":"b"})"), false},
        {"a node not an object", map_text(n6 + ",7", e6), false},
        {"a fault in a part", map_text(n6, e6 + R"(,{"source":"a","target":"b","relation":tru})"), false},
        {"a NUL in a part", map_text(n6, e6 + R"(,{"source":"a","target":"b","relation":")" + std::string(1, '\0') + "\"}"),
         false},
        {"a fault after the lists", map_text(n6, e6) + "]", false},
    };
    for (const auto& c : cases) {
        expect_parts_judge_alike(c.text, c.name);
        std::size_t parts = 0;
        (void)read_in_parts(c.text, &parts);
        if (c.in_parts) EXPECT_GT(parts, 0u) << c.name;
    }
    // Each byte of the plain map changed, and each cut of it.
    const std::string plain = cases[0].text;
    for (std::size_t cut = 0; cut < plain.size(); ++cut)
        expect_parts_judge_alike(plain.substr(0, cut), fmt::format("cut at {}", cut));
    for (std::size_t at = 0; at < plain.size(); ++at)
        for (const char byte : std::string_view("\"\\{}[],:0 x\x01\xff")) {
            std::string text = plain;
            text[at] = byte;
            expect_parts_judge_alike(text, fmt::format("byte {} as {:#x}", at, static_cast<unsigned char>(byte)));
        }
}

TEST(ValidateGraphJson, ALargeMapIsReadInPartsOnThreadsAndItsBufferIsGivenBackAsItWas) {
    // Parts of several KiB, read at once: the map, its resolved ends and
    // the caller's text are what the one-pass reader gives and had; a
    // duplicate id in the last part is found all the same.
    std::string n, e;
    constexpr std::size_t kNodes = 3'000, kEdges = 9'000;
    for (std::size_t i = 0; i < kNodes; ++i)
        n += fmt::format(R"({}{{"id":"n{}","label":"l{}","source_location":"L{}"}})", i ? "," : "", i, i, i % 7);
    for (std::size_t i = 0; i < kEdges; ++i)
        e += fmt::format(R"({}{{"source":"n{}","target":"{}{}","relation":"r"}})", i ? "," : "", (i * 13) % kNodes,
                         i % 9 ? "n" : "none", (i * 7) % kNodes);
    for (const bool duplicated : {false, true}) {
        std::string text = map_text(n + (duplicated ? R"(,{"id":"n5","label":""})" : ""), e);
        const std::string before = text;
        text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
        ReaderRoom parts_room, one_pass_room;
        parts_room.parts_from = 1;
        one_pass_room.parts_from = SIZE_MAX;
        const auto in_parts = read_map_text(text, true, parts_room, EdgeEnds::resolved);
        EXPECT_EQ(text, before) << duplicated;
        const auto one_pass = read_map_text(before, false, one_pass_room, EdgeEnds::resolved);
        ASSERT_EQ(in_parts.has_value(), one_pass.has_value()) << duplicated;
        if (duplicated) {
            EXPECT_EQ(in_parts.error().code(), "GRAPH_NODE_IDS_DUPLICATED");
            EXPECT_EQ(parts_room.parts_read, 0u);
            continue;
        }
        EXPECT_GE(parts_room.parts_read, 4u);
        EXPECT_EQ(one_pass_room.parts_read, 0u);
        EXPECT_EQ(document_of(*in_parts).nodes, document_of(*one_pass).nodes);
        EXPECT_EQ(document_of(*in_parts).edges, document_of(*one_pass).edges);
        EXPECT_EQ(in_parts->ends, one_pass->ends);
        EXPECT_EQ(in_parts->edge_count, kEdges);
    }
}

TEST(ValidateGraphJson, AMapReadInPartsIntoTheListsOfAnEarlierOneHoldsItsOwnElementsAlone) {
    // The join writes over the lists the last read handed back: a smaller
    // map after a larger one, then a larger one, and a refused one between,
    // each read as the one-pass reader reads it.
    const auto map_of = [](std::size_t nodes, std::size_t edges, const char* prefix) {
        std::string n, e;
        for (std::size_t i = 0; i < nodes; ++i)
            n += fmt::format(R"({}{{"id":"{}{}","label":"l{}"}})", i ? "," : "", prefix, i, i);
        for (std::size_t i = 0; i < edges; ++i)
            e += fmt::format(R"({}{{"source":"{}{}","target":"{}{}","relation":"r{}"}})", i ? "," : "", prefix,
                             (i * 13) % nodes, prefix, (i * 7) % (nodes + 50), i % 3);
        return map_text(n, e);
    };
    ReaderRoom room;
    room.parts_from = 1;
    const std::vector<std::string> texts = {map_of(3'000, 9'000, "a"), map_of(1'000, 2'000, "b"),
                                            map_of(2'000, 4'000, "c") + "x", map_of(5'000, 12'000, "d")};
    for (const auto& text : texts) {
        auto view = read_map_text(text, false, room, EdgeEnds::resolved);
        ReaderRoom one_pass_room;
        one_pass_room.parts_from = SIZE_MAX;
        const auto one_pass = read_map_text(text, false, one_pass_room, EdgeEnds::resolved);
        ASSERT_EQ(view.has_value(), one_pass.has_value()) << text.size();
        if (!view) continue;
        EXPECT_GE(room.parts_read, 4u);
        EXPECT_EQ(document_of(*view).nodes, document_of(*one_pass).nodes);
        EXPECT_EQ(document_of(*view).edges, document_of(*one_pass).edges);
        EXPECT_EQ(view->ends, one_pass->ends);
        give_back(room, std::move(*view));
    }
}

TEST(ValidateGraphJson, TheMostConnectedOfALargeMapReadInPartsAreThoseOfItsDocument) {
    // The ends looked up while the parts are read, and counted by several
    // threads, give the lines that the map's texts alone give: "contains"
    // left out, ends that name no node, and nodes that are no candidates.
    // The same when some edges in the middle of parts hold another member
    // (the parts read by their bytes up to there are walked instead).
    std::string n, e, mixed;
    constexpr std::size_t kNodes = 2'000, kEdges = 200'000;
    for (std::size_t i = 0; i < kNodes; ++i)
        n += fmt::format(R"({}{{"id":"{}{}","label":"l{}","file_type":"{}","source_file":"f{}.py"}})", i ? "," : "",
                         i % 11 ? "n" : "ref_", i, i, i % 5 ? "code" : "document", i % 13);
    for (std::size_t i = 0; i < kEdges; ++i) {
        const auto edge = fmt::format(R"({}{{"source":"n{}","target":"{}{}","relation":"{}")", i ? "," : "",
                                      (i * i) % kNodes, i % 9 ? "n" : "none", (i * 7) % 997, i % 4 ? "calls" : "contains");
        e += edge + "}";
        mixed += edge + (i % 6'000 == 5'000 ? R"(,"w":1})" : "}");
    }
    const std::string text = map_text(n, e);
    ReaderRoom room;
    room.parts_from = 1;
    const auto view = read_map_text(text, false, room, EdgeEnds::resolved);
    ASSERT_TRUE(view) << view.error();
    EXPECT_GE(room.parts_read, 4u);
    const auto lines = map_lines(*view, 100);
    ASSERT_EQ(lines.size(), 100u);
    const auto document = document_of(*view);
    EXPECT_EQ(lines, map_lines(document, 100));
    // The degrees counted as the parts' edges are read (no edge kept), and
    // after a one-pass read, into rooms that held another read's lists.
    give_back(room, GraphView(*view));
    ReaderRoom one_pass_room;
    one_pass_room.parts_from = SIZE_MAX;
    const struct {
        const char* name;
        ReaderRoom& room;
        std::size_t parts;
    } readings[] = {{"in parts", room, 4}, {"in one pass", one_pass_room, 0}, {"in parts again", room, 4}};
    for (const auto& reading : readings) {
        auto degrees = read_map_text(text, false, reading.room, EdgeEnds::degrees);
        ASSERT_TRUE(degrees) << reading.name;
        EXPECT_GE(reading.room.parts_read, reading.parts) << reading.name;
        if (reading.parts) EXPECT_TRUE(degrees->edges.empty()) << reading.name;
        EXPECT_EQ(degrees->edge_count, kEdges) << reading.name;
        EXPECT_EQ(document_of(*degrees).nodes, document.nodes) << reading.name;
        EXPECT_EQ(map_lines(*degrees, 100), lines) << reading.name;
        give_back(reading.room, std::move(*degrees));
    }
    const auto mixed_degrees = read_map_text(map_text(n, mixed), false, room, EdgeEnds::degrees);
    ASSERT_TRUE(mixed_degrees);
    EXPECT_GE(room.parts_read, 4u);
    EXPECT_EQ(mixed_degrees->edge_count, kEdges);
    EXPECT_EQ(map_lines(*mixed_degrees, 100), lines);
}

TEST(ValidateGraphJson, SizeAndCountLimits) {
    // 32 MiB of one string is read (and is no map); one byte more is not read.
    std::string text = '"' + std::string(kGraphMaxBytes - 2, 'a') + '"';
    EXPECT_EQ(validate_graph_json(text).error().code(), "GRAPH_NO_NODES");
    text += ' ';
    EXPECT_EQ(validate_graph_json(text).error().code(), "GRAPH_TOO_BIG");
    EXPECT_EQ(validate_graph_json(text).error().message(), "Mapa demasiado grande (máximo 32 MiB)");

    const auto most = validate_graph_json(map_text(nodes_text(kGraphMaxNodes), ""));
    ASSERT_TRUE(most) << most.error();
    EXPECT_EQ(most->nodes.size(), kGraphMaxNodes);
    EXPECT_EQ(validate_graph_json(map_text(nodes_text(kGraphMaxNodes + 1), "")).error().code(), "GRAPH_TOO_COMPLEX");

    // Too many edges is decided before any edge is looked at.
    std::string edges = "0";
    edges.reserve(2 * (kGraphMaxEdges + 1));
    for (std::size_t i = 0; i < kGraphMaxEdges; ++i) edges += ",0";
    EXPECT_EQ(validate_graph_json(map_text("", edges)).error().code(), "GRAPH_TOO_COMPLEX");
}

class ReadGraphJsonTest : public ::testing::Test {
protected:
    fs::path map() const { return graph_json_path(project_.path()); }
    void put_map(const std::string& text) { testing::write_file(map(), text); }

    testing::TempDir project_;
    MapReads reads_;
    const std::string valid_ = map_text(R"({"id":"a","label":"A"})", "");
};

TEST_F(ReadGraphJsonTest, ReadsAValidMap) {
    EXPECT_EQ(map(), project_.path() / ".savrun" / "graphify-out" / "graph.json");
    put_map(valid_);
    const auto document = read_graph_json(map());
    ASSERT_TRUE(document);
    EXPECT_EQ(document->nodes.at(0).label, "A");
}

TEST_F(ReadGraphJsonTest, IdsThatDifferInOneByteAreToldApart) {
    // Every id of 1 to 20 bytes that differs from its neighbours in one byte
    // only, each named by one edge: each is its own node, each edge ends at
    // its own, and the one id given twice is found; the same by the strict
    // reader (a byte-order mark first), whose table grows as the ids come,
    // and read in parts, whose threads enter the ids.
    std::vector<std::string> ids;
    for (std::size_t size = 1; size <= 20; ++size) {
        ids.push_back(std::string(size, 'a'));
        for (std::size_t at = 0; at < size; ++at) ids.push_back(std::string(size, 'a').replace(at, 1, "b"));
    }
    std::string nodes, edges;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        nodes += (i ? "," : "") + std::string(R"({"id":")") + ids[i] + R"(","label":""})";
        edges += (i ? "," : "") + std::string(R"({"source":")") + ids[i] + R"(","target":")" + ids[i] +
                 R"(x","relation":""})";
    }
    const auto expect_own_ends = [&](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ends,
                                     const char* reader) {
        ASSERT_EQ(ends.size(), ids.size()) << reader;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(ends[i].first, i) << reader << ": " << ids[i];
            EXPECT_EQ(ends[i].second, kNoNode) << reader << ": " << ids[i];
        }
    };
    const std::string twice = map_text(nodes + R"(,{"id":"aaaaaaaaaaaab","label":""},{"id":"ab","label":""})", edges);
    for (const std::string first : {"", "\xEF\xBB\xBF"}) {
        const char* reader = first.empty() ? "simdjson" : "strict";
        put_map(first + map_text(nodes, edges));
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
        ASSERT_TRUE(with_graph_json(map(), [&](const GraphView& view) { ends = view.ends; })) << reader;
        expect_own_ends(ends, reader);
        put_map(first + twice);
        EXPECT_FALSE(with_graph_json(map(), [](const GraphView&) {})) << reader;
        EXPECT_EQ(validate_graph_json(first + twice).error().code(), "GRAPH_NODE_IDS_DUPLICATED") << reader;
    }
    ReaderRoom room;
    room.parts_from = 1;
    const auto in_parts = read_map_text(map_text(nodes, edges), false, room, EdgeEnds::resolved);
    ASSERT_TRUE(in_parts);
    EXPECT_GE(room.parts_read, 4u);
    expect_own_ends(in_parts->ends, "in parts");
    EXPECT_FALSE(read_map_text(twice, false, room, EdgeEnds::resolved));
}

TEST_F(ReadGraphJsonTest, EdgeEndsAreTheLastNodeListsPositionsWhereverTheListsStand) {
    // Ends resolved with the nodes before the edges, after them, and for a
    // node list given again after the edges, which the last list decides;
    // the same through kept buffers.
    const std::string edges = R"("edges":[{"source":"b","target":"a","relation":""},{"source":"a","target":"x","relation":""}])";
    const std::string nodes = R"("nodes":[{"id":"a","label":""},{"id":"b","label":""}])";
    const std::string other_nodes = R"("nodes":[{"id":"x","label":""},{"id":"a","label":""}])";
    using Ends = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const std::vector<std::tuple<const char*, std::string, Ends>> cases = {
        {"nodes first", "{" + nodes + "," + edges + "}", {{1, 0}, {0, kNoNode}}},
        {"edges first", "{" + edges + "," + nodes + "}", {{1, 0}, {0, kNoNode}}},
        {"nodes again after the edges", "{" + nodes + "," + edges + "," + other_nodes + "}", {{kNoNode, 1}, {1, 0}}},
    };
    for (const auto& [name, text, expected] : cases) {
        put_map(text);
        for (int round = 0; round < 2; ++round) {
            Ends ends;
            ASSERT_TRUE(reads_.read(map(), [&](const GraphView& view) { ends = view.ends; })) << name;
            EXPECT_EQ(ends, expected) << name;
        }
        // The strict reader's path (a byte-order mark first) gives the same.
        put_map("\xEF\xBB\xBF" + text);
        Ends strict;
        ASSERT_TRUE(with_graph_json(map(), [&](const GraphView& view) { strict = view.ends; })) << name;
        EXPECT_EQ(strict, expected) << name;
    }
}

TEST_F(ReadGraphJsonTest, TheEndsOfManyEdgesAreResolvedInSharesAndEachLandsInItsPlace) {
    // Enough edges for several threads' shares: every end, named or not,
    // comes back at its own edge.
    constexpr std::size_t kNodes = 1'000, kEdges = 300'001;
    std::string n, e;
    for (std::size_t i = 0; i < kNodes; ++i) n += fmt::format(R"({}{{"id":"n{}","label":""}})", i ? "," : "", i);
    for (std::size_t i = 0; i < kEdges; ++i)
        e += fmt::format(R"({}{{"source":"n{}","target":"{}{}","relation":""}})", i ? "," : "", i % kNodes,
                         i % 5 ? "n" : "none", (i * 7) % kNodes);
    put_map(map_text(n, e));
    bool checked = false;
    ASSERT_TRUE(reads_.read(map(), [&](const GraphView& view) {
        ASSERT_EQ(view.ends.size(), kEdges);
        for (std::size_t i = 0; i < kEdges; ++i) {
            const auto target = i % 5 ? static_cast<std::uint32_t>((i * 7) % kNodes) : kNoNode;
            ASSERT_EQ(view.ends[i], std::make_pair(static_cast<std::uint32_t>(i % kNodes), target)) << i;
        }
        checked = true;
    }));
    EXPECT_TRUE(checked);
}

TEST_F(ReadGraphJsonTest, LargeMapsReadOneAfterAnotherAreReadWhole) {
    // Maps of a few MiB, each larger or smaller than the last, so that the
    // reader's buffers are made afresh (with their pages mapped ahead) or
    // used again: each read gives what the text holds, to its last edge.
    const auto large_map = [](std::size_t nodes, std::size_t label_bytes) {
        std::string n, e;
        for (std::size_t i = 0; i < nodes; ++i) {
            n += fmt::format(R"({}{{"id":"n{}","label":"{}","source_file":"m/{}.py"}})", i ? "," : "", i,
                             std::string(label_bytes, static_cast<char>('a' + i % 26)), i % 97);
            e += fmt::format(R"({}{{"source":"n{}","target":"n{}","relation":"calls"}})", i ? "," : "", i,
                             (i * 7919) % nodes);
        }
        return map_text(n, e);
    };
    for (const auto& [nodes, label_bytes] : std::vector<std::pair<std::size_t, std::size_t>>{
             {20'000, 8}, {60'000, 4}, {15'000, 120}, {60'000, 4}}) {
        const std::string text = large_map(nodes, label_bytes);
        ASSERT_GT(text.size(), 1024u * 1024u);
        put_map(text);
        std::optional<GraphDocument> read;
        reads_.read(map(), [&](const GraphView& view) { read = document_of(view); }, EdgeEnds::left_out);
        ASSERT_TRUE(read) << nodes;
        const auto expected = validate_graph_json(text);
        ASSERT_TRUE(expected);
        EXPECT_EQ(read->nodes, expected->nodes) << nodes;
        EXPECT_EQ(read->edges, expected->edges) << nodes;
        EXPECT_EQ(read->nodes.back().id, fmt::format("n{}", nodes - 1));
    }
}

TEST_F(ReadGraphJsonTest, AReadOfTheCountsKeepsNoEdgeButJudgesThemAll) {
    // What each read keeps of the edges, for a valid map read three times
    // over the same buffers; a map whose last edge breaks a rule fails the
    // counting read as it fails the others.
    put_map(map_text(R"({"id":"a","label":""},{"id":"b","label":""})",
                     R"({"source":"a","target":"b","relation":"r"},{"source":"b","target":"zz","relation":""})"));
    struct Case {
        EdgeEnds ends;
        std::size_t kept_edges;
        std::size_t kept_ends;
    };
    for (const auto& c : std::vector<Case>{{EdgeEnds::resolved, 2, 2}, {EdgeEnds::left_out, 2, 0}, {EdgeEnds::counted, 0, 0}}) {
        std::optional<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> seen;
        ASSERT_TRUE(reads_.read(map(), [&](const GraphView& view) {
            seen.emplace(view.nodes.size(), view.edges.size(), view.ends.size(), view.edge_count);
        }, c.ends));
        EXPECT_EQ(*seen, std::make_tuple(std::size_t{2}, c.kept_edges, c.kept_ends, std::size_t{2}));
    }
    put_map(map_text(R"({"id":"a","label":""})", R"({"source":"a","target":"a","relation":""},{"source":"a"})"));
    for (const auto ends : {EdgeEnds::resolved, EdgeEnds::counted})
        EXPECT_FALSE(reads_.read(map(), [](const GraphView&) {}, ends));
}

TEST_F(ReadGraphJsonTest, RefusesWhatItMustNotRead) {
    struct Case {
        const char* name;
        std::function<fs::path()> prepare;  // the path to read
    };
    const std::vector<Case> cases = {
        {"no map", [&] { return map(); }},
        {"an invalid map", [&] { put_map(R"({"nodes":[]})"); return map(); }},
        {"a valid map, a NUL byte and more",
         [&] { put_map(valid_ + '\0' + std::string(2 * 1024 * 1024, 'x')); return map(); }},
        {"a map over 32 MiB",
         [&] {
             put_map(valid_);
             fs::resize_file(map(), kGraphMaxBytes + 1);
             return map();
         }},
        {"a symlinked map",
         [&] {
             testing::write_file(project_ / "elsewhere.json", valid_);
             fs::create_directories(map().parent_path());
             fs::create_symlink(project_ / "elsewhere.json", map());
             return map();
         }},
        {"a map with two hard links",
         [&] {
             put_map(valid_);
             fs::create_hard_link(map(), project_ / "copy.json");
             return map();
         }},
        {"a symlinked folder on the way",
         [&] {
             testing::write_file(project_ / "real/graphify-out/graph.json", valid_);
             fs::create_directory_symlink(project_ / "real", project_ / ".savrun");
             return map();
         }},
        {"a relative project path",
         [&] {
             put_map(valid_);
             return fs::relative(map(), fs::current_path());
         }},
        {"a path through ..",
         [&] {
             put_map(valid_);
             fs::create_directories(project_ / "sub");
             return graph_json_path(project_ / "sub" / "..");
         }},
        {"a FIFO at the map's place",
         [&] {
             fs::create_directories(map().parent_path());
             ::mkfifo(map().c_str(), 0600);
             return map();
         }},
        {"a device at the map's place (or a FIFO where devices cannot be made)",
         [&] {
             fs::create_directories(map().parent_path());
             if (::mknod(map().c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) ::mkfifo(map().c_str(), 0600);
             return map();
         }},
        {"a folder at the map's place",
         [&] {
             fs::create_directories(map());
             return map();
         }},
    };
    for (const auto& c : cases) {
        fs::remove_all(project_ / ".savrun");
        fs::remove_all(project_ / "real");
        const auto path = c.prepare();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(read_graph_json(path)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
    }
}

TEST_F(ReadGraphJsonTest, OpensTheMapForRuns) {
    put_map(valid_);
    auto opened = open_graph_json(map());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->folder.path(), map().parent_path().string());
    fs::create_hard_link(map(), project_ / "copy.json");
    EXPECT_EQ(open_graph_json(map()).error().message(), "Solo se permiten archivos regulares sin enlaces");
    EXPECT_EQ(open_graph_json("graph.json").error().code(), "GRAPH_PATH_INVALID");
}

}  // namespace
}  // namespace savrun::graph
