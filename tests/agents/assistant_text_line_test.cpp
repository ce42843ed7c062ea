#include "agents/assistant_text_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "agents/claude_output.h"
#include "agents/parsed_output.h"
#include "agents/step_texts.h"
#include "agents/tool_uses.h"
#include "base/utf8.h"
#include "support/recorded.h"

namespace savrun::agents {
namespace assistant_text_line_test {

using nlohmann::json;

std::string text_line(std::string_view text_json, std::string_view extra = "") {
    return std::string(R"({"type":"assistant",)") + std::string(extra) +
           R"("message":{"content":[{"type":"text","text":)" + std::string(text_json) + "}]}}\n";
}

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Whether the line reader takes `line`; when it does, everything the run's
// readers take of it is what they take of the full reader's value.
bool read_alike(std::string_view line) {
    AssistantTextLine scanned;
    if (!scanned.read(line)) return false;
    const auto value = read_json_line(line);
    EXPECT_TRUE(value && value->is_object()) << line;
    if (!value || !value->is_object()) return true;

    // The answer, the session and the progress notes, after a line before it.
    const json before = {{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", "antes"}}}}}}};
    auto full = claude_output_reader();
    auto fast = claude_output_reader();
    full->line(before);
    fast->line(before);
    full->line(*value);
    fast->assistant_texts(scanned.session_id(), scanned.texts());
    EXPECT_EQ(full->result(), fast->result()) << line;
    EXPECT_EQ(full->has_text(), fast->has_text()) << line;

    StepTexts steps(core::AgentKind::Claude);
    std::vector<RunStep> text_steps;
    steps.text_steps(scanned.texts(), text_steps);
    EXPECT_EQ(steps.line_steps(*value), text_steps) << line;
    EXPECT_EQ(open_tool_call_change(core::AgentKind::Claude, *value), 0) << line;
    EXPECT_TRUE(skill_and_mcp_uses_in_value(core::AgentKind::Claude, *value).empty()) << line;

    // The answer's chunk: the text blocks joined.
    std::string chunk;
    std::vector<std::string> texts;
    for (const auto& block : value->at("message").at("content")) texts.push_back(block.at("text").get<std::string>());
    EXPECT_EQ(std::vector<std::string>(scanned.texts().begin(), scanned.texts().end()), texts) << line;
    const auto* id = value->find("session_id") != value->end() && value->at("session_id").is_string()
                         ? &value->at("session_id").get_ref<const std::string&>()
                         : nullptr;
    EXPECT_EQ(scanned.session_id().has_value(), id != nullptr) << line;
    if (id && scanned.session_id()) EXPECT_EQ(*scanned.session_id(), *id) << line;
    return true;
}

TEST(AssistantTextLine, TakesTextLinesAndLeavesEveryOtherLineToTheFullReader) {
    const std::string huge(2 * 1024 * 1024, 'h');
    struct Row {
        std::string name;
        std::string line;
        bool taken;
    };
    const std::vector<Row> rows = {
        {"the flood's line", text_line(R"("000000042 xxxx")"), true},
        {"with session, id, model and usage",
         R"({"type":"assistant","message":{"id":"msg_1","model":"claude","role":"assistant","content":[{"type":"text","text":"hola"}],"usage":{"input_tokens":3,"output_tokens":12.5,"cache":null,"x":[true,false,{}]}},"parent_tool_use_id":null,"session_id":"s-1"})",
         true},
        {"two texts, one blank", R"({"type":"assistant","message":{"content":[{"type":"text","text":"uno"},{"type":"text","text":"  "}]}})", true},
        {"no block", R"({"type":"assistant","message":{"content":[]}})", true},
        {"escapes", text_line(R"("a\"b\\c\/d\n\t\r\b\f \u00e9 \ud83d\ude00 \u0000")"), true},
        {"a key after the message", R"({"message":{"content":[{"text":"t","type":"text","citations":[]}]},"type":"assistant"})", true},
        {"white space around and inside", " \t{ \"type\" : \"assistant\" , \"message\" : { \"content\" : [ { \"type\" : \"text\" , \"text\" : \"x\" } ] } } \r\n", true},
        {"session id not a string", text_line(R"("x")", R"("session_id":7,)"), true},
        {"empty session id", text_line(R"("x")", R"("session_id":"",)"), true},
        {"a huge text", text_line("\"" + huge + "\""), true},
        {"a repaired line of bad UTF-8", base::utf8_lossy(text_line("\"a\xff\xfe b\"")), true},
        {"nesting the full reader takes, past this reader's bound", text_line(R"("x")", "\"deep\":" + nested(100) + ","), false},
        {"nesting the full reader refuses", text_line(R"("x")", "\"deep\":" + nested(200) + ","), false},
        {"a tool use", R"({"type":"assistant","message":{"content":[{"type":"text","text":"uno"},{"type":"tool_use","name":"Read","id":"t"}]}})", false},
        {"a user line", R"({"type":"user","message":{"content":[{"type":"text","text":"x"}]}})", false},
        {"a result line", R"({"type":"result","is_error":false,"result":"listo","session_id":"s"})", false},
        {"no content", R"({"type":"assistant","message":{}})", false},
        {"content not an array", R"({"type":"assistant","message":{"content":"x"}})", false},
        {"a block not an object", R"({"type":"assistant","message":{"content":["x"]}})", false},
        {"a text not a string", R"({"type":"assistant","message":{"content":[{"type":"text","text":1}]}})", false},
        {"a block without its text", R"({"type":"assistant","message":{"content":[{"type":"text"}]}})", false},
        {"a repeated key", R"({"type":"assistant","type":"user","message":{"content":[]}})", false},
        {"a repeated text", R"({"type":"assistant","message":{"content":[{"type":"text","text":"a","text":"b"}]}})", false},
        {"an escaped key", R"({"t\u0079pe":"assistant","message":{"content":[]}})", false},
        {"an escaped type", R"({"type":"assist\u0061nt","message":{"content":[]}})", false},
        {"truncated", text_line(R"("000000042 xx)").substr(0, 60), false},
        {"truncated after the object", R"({"type":"assistant","message":{"content":[]})", false},
        {"something after the object", text_line(R"("x")") + "x", false},
        {"two objects", R"({"type":"assistant","message":{"content":[]}}{})", false},
        {"a colon after a value", R"({"type":"assistant":1,"message":{"content":[]}})", false},
        {"a lone surrogate", text_line(R"("\ud800 x")"), false},
        {"a lone low surrogate", text_line(R"("\udc00")"), false},
        {"a bad escape", text_line(R"("\x")"), false},
        {"a control character", text_line("\"a\tb\""), false},
        {"a NUL outside a string", text_line(R"("x")") + std::string(1, '\0'), false},
        {"an exponent", text_line(R"("x")", R"("n":1e999,)"), false},
        {"a long integer", text_line(R"("x")", R"("n":1234567890123456789012,)"), false},
        {"a leading zero", text_line(R"("x")", R"("n":01,)"), false},
        {"a trailing comma", R"({"type":"assistant","message":{"content":[],},})", false},
        {"a bad literal", text_line(R"("x")", R"("n":nul,)"), false},
        {"no-break space first", "\xc2\xa0" + text_line(R"("x")"), false},
        {"not an object", R"(["assistant"])", false},
        {"empty", "", false},
    };
    for (const auto& row : rows) EXPECT_EQ(read_alike(row.line), row.taken) << row.name;
}

// Every line of the real program's recorded runs reads alike.
TEST(AssistantTextLine, RecordedLinesReadAlike) {
    std::size_t taken = 0;
    for (const std::string_view file : {testing::kClaudeRecording, std::string_view("claude-2.1.358.recorded.json")}) {
        const auto recording = testing::recording(file);
        for (const auto& [key, output] : recording.at("outputs").items()) {
            if (!output.is_object() || !output.contains("stdout")) continue;
            for (const auto& line : testing::recorded_lines(file, key, "stdout")) taken += read_alike(line) ? 1 : 0;
        }
    }
    EXPECT_GT(taken, 0u);
}

// Lines cut, doubled and changed at random bytes: whatever this reader
// takes, the full reader takes alike.
TEST(AssistantTextLine, ChangedLinesTakenAreReadAlike) {
    const std::vector<std::string> seeds = {
        text_line(R"("000000042 xx\n\u00e9 \ud83d\ude00")", R"("session_id":"s-1","n":[1,-2.5,true,null,{"a":{}}],)"),
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"uno"},{"type":"text","text":"dos"}]}})",
    };
    const std::string bytes = "{}[]\":,\\ \t\nabcdeftnrlu0123456789.-+eE\x01\xc3\xa9";
    std::mt19937 random(111);
    std::size_t taken = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string line = seeds[round % seeds.size()];
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < changes && !line.empty(); ++i) {
            const std::size_t at = random() % line.size();
            switch (random() % 4) {
                case 0: line[at] = bytes[random() % bytes.size()]; break;
                case 1: line.erase(at, 1); break;
                case 2: line.insert(at, 1, bytes[random() % bytes.size()]); break;
                default: line.resize(at); break;
            }
        }
        taken += read_alike(base::utf8_lossy(line)) ? 1 : 0;
    }
    EXPECT_GT(taken, 0u);
}

}  // namespace assistant_text_line_test
}  // namespace savrun::agents
