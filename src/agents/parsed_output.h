// What the reader of a finished agent's standard output gives the run core,
// and the rules the three readers share for reading JSON lines: an agent's
// output is read without ever failing, line by line, skipping what is not a
// JSON value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/temp_file.h"

#include "agents/run_result.h"

namespace savrun::agents {

// The server name under which a run's code map is offered to the agent.
inline constexpr std::string_view kGraphServer = "graphify";

// One call of a code-map tool: its name without the server prefix, its
// arguments as compact JSON and its result as plain text.
struct GraphCall {
    std::string tool;
    std::string input;
    std::string output;

    friend bool operator==(const GraphCall&, const GraphCall&) = default;
};

struct ParsedOutput {
    std::optional<RunUsage> usage;  // absent when the agent reported none
    std::string text;               // the answer
    std::vector<GraphCall> graph_calls;
    // The agent's messages of the whole run; left empty when the reader
    // gathered `progress` itself and the text did not need them.
    std::string transcript;
    // The transcript's progress notes, when the reader gathered them as the
    // messages came.
    std::optional<std::vector<std::string>> progress;
    std::optional<std::string> error;
    std::optional<std::string> session_id;
    bool ok = false;  // the agent reported a successful end
    // The agent could not reach its service: it said so at its end, or it
    // was still waiting for the network when it stopped.
    bool offline = false;
    // The session the run was to resume no longer exists: the run has none.
    bool session_lost = false;

    friend bool operator==(const ParsedOutput&, const ParsedOutput&) = default;
};

// The most a run's answer keeps of its text: past it, only its start.
inline constexpr std::size_t kAnswerTextBytes = 8 * 1024 * 1024;

// Text that grows as an agent writes: its first bytes are kept in memory,
// the rest in an unnamed temporary file, read back only when the whole text
// is asked for. Without a file it all stays in memory. Past `limit` bytes
// nothing more is kept: an endless agent fills neither memory nor disk.
class GrowingText {
public:
    explicit GrowingText(std::size_t in_memory = 4 * 1024 * 1024, std::size_t limit = kAnswerTextBytes + 1)
        : in_memory_(in_memory), limit_(limit) {}
    void append(std::string_view text);
    bool empty() const { return head_.empty() && spilled_ == 0; }
    // More than the memory's part was written.
    bool spilled() const { return spilled_ > 0; }
    // The text, in the order written, up to the limit.
    std::string whole() const;

private:
    std::size_t in_memory_;
    std::size_t limit_;
    std::string head_;
    base::TempFile file_;
    std::size_t spilled_ = 0;
};

// The reader of one agent's output, fed each JSON object of it in order as
// the lines come; what it read so far at any time.
class OutputReader {
public:
    virtual ~OutputReader() = default;
    virtual void line(const nlohmann::json& value) = 0;
    virtual ParsedOutput result() const = 0;
    // The result once no line comes any more: the reader may hand over what
    // it holds rather than copy it.
    virtual ParsedOutput take_result() { return result(); }
    // True once the result's text can no longer come out empty, whatever
    // lines follow: the raw output is then needed only for its end.
    virtual bool has_text() const { return false; }
    // An "assistant" line of text blocks only, read without a JSON value
    // (AssistantTextLine): the same as line() of that line. Only Claude
    // Code's reader is given such lines.
    virtual void assistant_texts(std::optional<std::string_view> /*session_id*/,
                                 std::span<const std::string_view> /*texts*/) {}
};

// Feeds `reader` each JSON object of a whole output, then answers its result.
ParsedOutput read_whole_output(OutputReader& reader, std::string_view output);

// Nesting that an agent's line may have; deeper lines are skipped unread.
inline constexpr std::size_t kAgentJsonDepth = 128;

// One line as one JSON value: trimmed of Unicode white space, at most
// kAgentJsonDepth levels deep, nothing after the value; none otherwise.
std::optional<nlohmann::json> read_json_line(std::string_view line);

// Calls `fn` with each JSON object of the output, in order. Lines end at a
// line feed (a carriage return before it goes with it); a last line
// without one counts. Lines that are not JSON objects are skipped.
void for_each_output_object(std::string_view output, const std::function<void(const nlohmann::json&)>& fn);

// The plain text of a JSON content value: a string itself; the non-empty
// texts of an array's elements joined with line feeds; of an object its
// "text", else its "content", else its member values in key order (joined
// the same way); nothing for null, booleans and numbers.
std::string content_text(const nlohmann::json& value);

// The member `key` when it is a token count (a non-negative integer written
// without fraction or exponent that fits in 64 bits); 0 otherwise.
std::uint64_t token_count(const nlohmann::json& object, std::string_view key);

// Token totals stop at the 64-bit maximum instead of wrapping.
std::uint64_t add_tokens(std::uint64_t a, std::uint64_t b);

// The member `key` of an object when it is a string.
const std::string* string_member(const nlohmann::json& object, std::string_view key);

}  // namespace savrun::agents
