// The readers of a finished agent's standard output, fed JSON lines the
// way each agent writes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/antigravity_output.h"
#include "agents/claude_output.h"
#include "agents/codex_output.h"
#include "agents/run_steps.h"

namespace savrun::agents {
namespace {

using nlohmann::json;

std::string lines(std::initializer_list<std::string> items) {
    std::string out;
    for (const auto& item : items) out += item + "\n";
    return out;
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// ---- content_text ----------------------------------------------------------

TEST(ContentText, ReadsEveryShapeOfContent) {
    struct Case {
        const char* name;
        const char* json;
        std::string text;
    } cases[] = {
        {"a string", R"("hola")", "hola"},
        {"blocks with an empty one, then a string", R"([{"text":"uno"},{"text":""},"dos"])", "uno\ndos"},
        {"content holding one block", R"({"content":[{"type":"text","text":"dentro"}]})", "dentro"},
        {"a text that is a number hides the content", R"({"text":5,"content":"no"})", ""},
        {"a number", "42", ""},
        {"null", "null", ""},
        {"other members in key order", R"({"b":"segundo","a":"primero","c":7})", "primero\nsegundo"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_text(json::parse(c.json)), c.text) << c.name;
}

// ---- Claude Code -----------------------------------------------------------

TEST(ClaudeStream, ALongTranscriptWaitsOnDiskUntilTheAnswerNeedsIt) {
    // 5,000 texts of 1,000 bytes: past what the reader keeps in memory.
    std::string output;
    std::string whole;
    for (int i = 0; i < 5000; ++i) {
        std::string text = std::to_string(i) + " " + std::string(1000, 'x');
        if (i == 10 || i == 4000 || i == 4500) text += std::string("\n- **AVANCE:** paso ") + (i == 4000 ? "dos" : "uno");
        output += json{{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", text}}}}}}}.dump() + "\n";
        whole += (i ? "\n\n" : "") + text;
    }
    const auto with_answer = parse_claude_stream(output + lines({R"({"type":"result","result":"fin"})"}));
    EXPECT_EQ(with_answer.text, "fin");
    EXPECT_EQ(with_answer.transcript, "") << "not read back";
    EXPECT_EQ(with_answer.progress, std::vector<std::string>({"paso uno", "paso dos"}));
    EXPECT_EQ(*with_answer.progress, extract_progress_notes(whole));

    const auto blank = parse_claude_stream(output + lines({R"({"type":"result","result":"  "})"}));
    EXPECT_EQ(blank.text.size(), whole.size());
    EXPECT_TRUE(blank.text == whole) << "the text falls back on the whole transcript";
}

TEST(ClaudeStream, ResultGivesAnswerUsageAndSession) {
    const auto out = parse_claude_stream(lines({
        R"({"type":"system","subtype":"init","session_id":""})",
        R"({"type":"system","session_id":"s-1"})",
        R"({"type":"assistant","session_id":"s-2","message":{"content":[{"type":"text","text":"pensando"}]}})",
        R"({"type":"result","is_error":false,"result":"listo","usage":{"input_tokens":10,"cache_creation_input_tokens":5,"cache_read_input_tokens":100,"output_tokens":7}})",
    }));
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.text, "listo");
    EXPECT_EQ(out.transcript, "pensando");
    EXPECT_EQ(out.usage, (RunUsage{115, 100, 7}));
    EXPECT_EQ(out.session_id, "s-1") << "the first non-empty session id wins";
    EXPECT_FALSE(out.error);
}

TEST(ClaudeStream, OnlyPlainNonNegativeIntegersCountAsTokens) {
    struct Case {
        const char* output_tokens;
        std::uint64_t counted;
    } cases[] = {{"7", 7}, {"7.0", 0}, {"7e0", 0}, {"-7", 0}, {"\"7\"", 0}, {"18446744073709551616", 0}};
    for (const auto& c : cases) {
        const auto out = parse_claude_stream(std::string(R"({"type":"result","result":"x","usage":{"output_tokens":)") +
                                             c.output_tokens + "}}");
        ASSERT_TRUE(out.usage) << c.output_tokens;
        EXPECT_EQ(out.usage->output, c.counted) << c.output_tokens;
    }
}

TEST(ClaudeStream, InputTotalStopsAtTheMaximum) {
    const auto out = parse_claude_stream(
        R"({"type":"result","usage":{"input_tokens":18446744073709551615,"cache_creation_input_tokens":5,"cache_read_input_tokens":1}})");
    ASSERT_TRUE(out.usage);
    EXPECT_EQ(out.usage->input, UINT64_MAX);
    EXPECT_EQ(out.usage->cached, 1u);
}

TEST(ClaudeStream, WithoutResultTheAnswerIsTheJoinedTexts) {
    const auto out = parse_claude_stream(lines({
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"uno"},{"type":"tool_use","name":"Read","id":"t"}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"dos"}]}})",
    }));
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.usage);
    EXPECT_EQ(out.transcript, "uno\n\ndos");
    EXPECT_EQ(out.text, "uno\n\ndos");
}

TEST(ClaudeStream, ErrorResults) {
    struct Case {
        const char* name;
        std::string output;
        bool ok;
        std::optional<std::string> error;
        std::string text;
    } cases[] = {
        {"error then success keeps the first error",
         lines({R"({"type":"result","is_error":true,"result":"se acabó el saldo"})",
                R"({"type":"result","is_error":false,"result":"segundo"})"}),
         true, "se acabó el saldo", "segundo"},
        {"empty result with a subtype", R"({"type":"result","is_error":true,"result":"","subtype":"error_max_turns"})",
         false, "error_max_turns", ""},
        {"empty result, no string subtype", R"({"type":"result","is_error":true,"subtype":3})", false, "error", ""},
        {"is_error that is not a boolean counts as false", R"({"type":"result","is_error":"true","result":"bien"})",
         true, std::nullopt, "bien"},
    };
    for (const auto& c : cases) {
        const auto out = parse_claude_stream(c.output);
        EXPECT_EQ(out.ok, c.ok) << c.name;
        EXPECT_EQ(out.error, c.error) << c.name;
        EXPECT_EQ(out.text, c.text) << c.name;
    }
}

TEST(ClaudeStream, ResultWithoutUsageDropsAnEarlierUsage) {
    const auto out = parse_claude_stream(lines({
        R"({"type":"result","result":"a","usage":{"output_tokens":3}})",
        R"({"type":"result","result":"b"})",
    }));
    EXPECT_FALSE(out.usage);
    EXPECT_EQ(out.text, "b");
}

TEST(ClaudeStream, GraphCallsArePairedWithTheirResultsOnce) {
    const auto out = parse_claude_stream(lines({
        R"({"type":"assistant","message":{"content":[)"
        R"({"type":"tool_use","id":"g1","name":"mcp__graphify__query_graph","input":{"q":"auth","depth":2}},)"
        R"({"type":"tool_use","id":"r1","name":"Read","input":{"file_path":"a.ts"}},)"
        R"({"type":"tool_use","id":"o1","name":"mcp__github__search","input":{}},)"
        R"({"type":"tool_use","id":"g2","name":"mcp__graphify__get_node"}]}})",
        R"({"type":"user","message":{"content":[)"
        R"({"type":"tool_result","tool_use_id":"g1","content":[{"type":"text","text":"nodo A"},{"type":"text","text":"nodo B"}]},)"
        R"({"type":"tool_result","tool_use_id":"r1","content":"texto"},)"
        R"({"type":"tool_result","tool_use_id":"o1","content":"x"}]}})",
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"g1","content":"otra vez"}]}})",
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"g2","is_error":true}]}})",
    }));
    ASSERT_EQ(out.graph_calls.size(), 2u);
    EXPECT_EQ(out.graph_calls[0], (GraphCall{"query_graph", R"({"depth":2,"q":"auth"})", "nodo A\nnodo B"}));
    EXPECT_EQ(out.graph_calls[1], (GraphCall{"get_node", "null", ""}));
}

// ---- Codex -----------------------------------------------------------------

TEST(CodexEvents, CompletedTurnGivesAnswerUsageAndThread) {
    const auto out = parse_codex_events(lines({
        R"({"type":"thread.started","thread_id":"th-9"})",
        R"({"type":"item.started","item":{"type":"command_execution","command":"ls"}})",
        R"({"type":"item.completed","item":{"type":"reasoning","text":"no"}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":"T"}})",
        R"({"type":"turn.completed","usage":{"input_tokens":1000,"cached_input_tokens":800,"output_tokens":50,"reasoning_output_tokens":20}})",
    }));
    EXPECT_EQ(out.text, "T");
    EXPECT_EQ(out.transcript, "T\n");
    EXPECT_EQ(out.usage, (RunUsage{1000, 800, 70}));
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.session_id, "th-9");
    EXPECT_FALSE(out.error);
}

TEST(CodexEvents, Cases) {
    struct Case {
        const char* name;
        std::string output;
        bool ok;
        std::optional<std::string> error;
        std::optional<RunUsage> usage;
        std::optional<std::string> session;
    } cases[] = {
        {"a failed turn stays failed",
         lines({R"({"type":"turn.failed","error":{"message":"sin cuota"}})", R"({"type":"turn.completed"})"}), false,
         "sin cuota", RunUsage{0, 0, 0}, std::nullopt},
        {"an error without any message", R"({"type":"error","error":{"code":1}})", false, "error de Codex",
         std::nullopt, std::nullopt},
        {"an error with its own message", R"({"type":"error","message":"reconectando"})", false, "reconectando",
         std::nullopt, std::nullopt},
        {"a completed turn without usage", R"({"type":"turn.completed"})", true, std::nullopt, RunUsage{0, 0, 0},
         std::nullopt},
        {"a second thread without id clears the session",
         lines({R"({"type":"thread.started","thread_id":"a"})", R"({"type":"thread.started"})"}), false, std::nullopt,
         std::nullopt, std::nullopt},
        {"no turn at all", R"({"type":"item.completed","item":{"type":"agent_message","text":"x"}})", false,
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto out = parse_codex_events(c.output);
        EXPECT_EQ(out.ok, c.ok) << c.name;
        EXPECT_EQ(out.error, c.error) << c.name;
        EXPECT_EQ(out.usage, c.usage) << c.name;
        EXPECT_EQ(out.session_id, c.session) << c.name;
    }
}

TEST(CodexEvents, EveryMessageGoesToTheTranscript) {
    const auto out = parse_codex_events(lines({
        R"({"type":"item.completed","item":{"type":"agent_message","text":"uno"}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":7}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":"dos"}})",
    }));
    EXPECT_EQ(out.text, "dos");
    EXPECT_EQ(out.transcript, "uno\n\ndos\n");
    EXPECT_TRUE(out.text.size() && out.text == "dos");
}

TEST(CodexEvents, GraphCallsOfTheCodeMapServerOnly) {
    const auto out = parse_codex_events(lines({
        R"({"type":"item.completed","item":{"type":"mcp_tool_call","server":"graphify","tool":"query_graph","arguments":{"q":"x"},"result":{"content":[{"type":"text","text":"r"}]}}})",
        R"({"type":"item.completed","item":{"type":"mcp_tool_call","server":"graphify","result":null,"error":{"message":"se cayó"}}})",
        R"({"type":"item.completed","item":{"type":"mcp_tool_call","server":"github","tool":"t","result":"no"}})",
    }));
    ASSERT_EQ(out.graph_calls.size(), 2u);
    EXPECT_EQ(out.graph_calls[0], (GraphCall{"query_graph", R"({"q":"x"})", "r"}));
    EXPECT_EQ(out.graph_calls[1], (GraphCall{"?", "null", "se cayó"}));
}

// ---- Antigravity -----------------------------------------------------------

TEST(AntigravityOutput, RefusedActionsExplainWhatWasMissing) {
    const auto out = parse_antigravity_output(
        R"({"event":"result","result":{"status":"ERROR","response":"","denied_actions":[{"action":"write_file"},{"action":"edit_file"},{"display_name":"RunCommand"},7,{"other":1}]}})");
    EXPECT_EQ(out.error, "necesitaba permiso para escribir o editar archivos y ejecutar comandos y se le negó (el modo de la "
                         "tarea no se lo da). Dale permiso de edición o asigna esa parte a otro agente");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text, "");
}

TEST(AntigravityOutput, ActionLabels) {
    EXPECT_EQ(denied_action_labels(json::parse(
                  R"([{"action":"WriteToFile"},{"action":"replace_file_content"},{"action":"run_command","display_name":"x"},{"action":5,"display_name":"BrowseWeb"}])")),
              (std::vector<std::string>{"escribir o editar archivos", "escribir o editar archivos", "ejecutar comandos",
                                        "BrowseWeb"}));
}

TEST(AntigravityOutput, Cases) {
    const std::string deltas = lines({
        R"({"event":"step_update","step_update":{"step_type":"agent_response","text_delta":"Hola, "}})",
        R"({"event":"step_update","step_update":{"step_type":"tool_call","text_delta":"no"}})",
        R"({"event":"step_update","step_update":{"step_type":"agent_response","text_delta":"mundo"}})",
    });
    struct Case {
        const char* name;
        std::string output;
        std::string text;
        bool ok;
        std::optional<std::string> error;
    } cases[] = {
        {"only deltas", deltas, "Hola, mundo", false, std::nullopt},
        {"a successful report", deltas + R"({"event":"result","result":{"status":"SUCCESS","response":"Final"}})",
         "Final", true, std::nullopt},
        {"a response keeps refusals quiet",
         R"({"event":"result","result":{"status":"SUCCESS","response":"hecho","denied_actions":[{"action":"edit_file"}]}})",
         "hecho", true, std::nullopt},
        {"an error of its own wins",
         R"({"event":"result","result":{"status":"ERROR","response":"algo","error":"se rompió"}})", "algo", false,
         "se rompió"},
        {"a later report without response falls back to the deltas",
         deltas + lines({R"({"event":"result","result":{"status":"SUCCESS","response":"Final"}})",
                         R"({"event":"result","result":{"status":"SUCCESS"}})"}),
         "Hola, mundo", true, std::nullopt},
        {"an empty response is still the answer", deltas + R"({"event":"result","result":{"response":""}})", "", false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto out = parse_antigravity_output(c.output);
        EXPECT_EQ(out.text, c.text) << c.name;
        EXPECT_EQ(out.transcript, c.output.starts_with(deltas) ? "Hola, mundo" : "") << c.name;
        EXPECT_EQ(out.ok, c.ok) << c.name;
        EXPECT_EQ(out.error, c.error) << c.name;
        EXPECT_TRUE(out.graph_calls.empty());
    }
}

TEST(AntigravityOutput, UsageAddsCacheAndThinking) {
    const auto out = parse_antigravity_output(
        R"({"event":"result","result":{"usage":{"input_tokens":100,"cache_read_tokens":40,"output_tokens":10,"thinking_tokens":5}}})");
    EXPECT_EQ(out.usage, (RunUsage{140, 40, 15}));
    EXPECT_FALSE(parse_antigravity_output(R"({"event":"result","result":{"usage":3}})").usage);
}

TEST(AntigravityOutput, ConversationIdDownToThreeLevels) {
    EXPECT_EQ(parse_antigravity_output(R"({"event":"init","result":{"conversation_id":"c-1"}})").session_id, "c-1");
    EXPECT_EQ(parse_antigravity_output(R"({"a":{"b":{"c":{"conversation_id":"c-3"}}}})").session_id, "c-3");
    EXPECT_FALSE(parse_antigravity_output(R"({"a":{"b":{"c":{"d":{"conversation_id":"c-4"}}}}})").session_id);
    // An empty id does not stop the search; members are searched in key order.
    EXPECT_EQ(find_conversation_id(json::parse(R"({"conversation_id":"","z":{"conversation_id":"z"},"a":{"conversation_id":"a"}})"), 3),
              "a");
    // The first id found is kept.
    EXPECT_EQ(parse_antigravity_output(lines({R"({"conversation_id":"uno"})", R"({"conversation_id":"dos"})"})).session_id,
              "uno");
}

TEST(AntigravityOutput, TextDelta) {
    EXPECT_EQ(antigravity_text_delta(json::parse(
                  R"({"event":"step_update","step_update":{"step_type":"agent_response","text_delta":""}})")),
              "");
    EXPECT_FALSE(antigravity_text_delta(json::parse(R"({"event":"step_update","step_update":{"step_type":"agent_response"}})")));
    EXPECT_FALSE(antigravity_text_delta(json::parse(R"(["step_update"])")));
}

// ---- bad input, for every reader ---------------------------------------------

TEST(OutputReaders, BadLinesAreSkippedAndTheRestIsRead) {
    // Each reader's answer line with the text `t`, its extra member `x`
    // nested as given.
    struct Reader {
        const char* name;
        ParsedOutput (*parse)(std::string_view);
        std::string (*line)(const std::string& t, const std::string& x);
    } readers[] = {
        {"claude", parse_claude_stream,
         [](const std::string& t, const std::string& x) {
             return R"({"type":"result","result":")" + t + R"(","x":)" + x + "}";
         }},
        {"codex", parse_codex_events,
         [](const std::string& t, const std::string& x) {
             return R"({"type":"item.completed","item":{"type":"agent_message","text":")" + t + R"("},"x":)" + x + "}";
         }},
        {"antigravity", parse_antigravity_output,
         [](const std::string& t, const std::string& x) {
             return R"({"event":"result","result":{"response":")" + t + R"("},"x":)" + x + "}";
         }},
    };
    for (const auto& r : readers) {
        const std::string good = "  " + r.line("bien", "1") + " \r\n";  // read without its carriage return
        const std::string after = lines({
            "esto no es JSON",
            r.line("demasiado hondo", nested(128)),  // 129 levels
            r.line("sobra", "1") + " x",             // text after the value
            r.line("sin cerrar", "1").substr(1),     // not a value at all
            "\"una cadena\"",
            "",
        });
        EXPECT_EQ(r.parse(good + after).text, "bien") << r.name;
        EXPECT_EQ(r.parse(good + r.line("al límite", nested(127))).text, "al límite") << r.name << ": 128 levels are read";
    }
}

TEST(OutputReaders, LastLineWithoutLineFeedCounts) {
    EXPECT_EQ(parse_claude_stream("\n\n" R"({"type":"result","result":"fin"})").text, "fin");
    EXPECT_EQ(parse_claude_stream("").text, "");
}

TEST(OutputReaders, EmptyOutputGivesAnEmptyRecord) {
    for (auto parse : {parse_claude_stream, parse_codex_events, parse_antigravity_output})
        EXPECT_EQ(parse("no hay nada\n"), ParsedOutput{});
}

}  // namespace
}  // namespace savrun::agents
