// The argument readers, run on the command table's own rows whether or not
// their handlers exist yet.
#include "core/command_args.h"

#include <gtest/gtest.h>

#include "shell/table_without_state.h"

#include "shell/command_table.h"
#include "support/error_text.h"

using namespace savrun::shell;
using savrun::base::AppError;
using savrun::core::AgentKind;

namespace {

// Built on first use and kept until the program ends, so the row pointers that find hands out stay
// valid across the tests.
const CommandTable& table() {
    static CommandTable t = test_support::table_without_state();
    return t;
}

// Reads a payload against the row the command really has. Changing the order or the kind of a
// row's arguments can therefore change the texts expected below, even with the readers untouched.
savrun::Result<Args> read(std::string_view command, Payload payload) {
    const auto* row = table().find(command);
    EXPECT_NE(row, nullptr) << command;
    return read_arguments(command, row->args, payload);
}

Json parse(const char* text) { return Json::parse(text); }

constexpr const char* kUser = "0b6c1a8e-4d3f-4b8a-9a53-2f7e5c1d9b40";

}  // namespace

TEST(Arguments, MissingRequiredKeyIsRefusedWithTheShellText) {
    auto args = read("cancel_run", parse("{}"));
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error().into_string(),
              "invalid args `runId` for command `cancel_run`: command cancel_run missing required key runId");
}

TEST(Arguments, FirstRefusalEndsTheReadingInTableOrder) {
    // Both "runId" and the identity are wrong; the first in table order wins.
    auto args = read("cancel_run", parse(R"({"runId": 5, "identity": {"userId": 1, "generation": 0}})"));
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error().into_string(), "invalid args `runId` for command `cancel_run`: invalid type: integer `5`, expected a string");
}

TEST(Arguments, NullIdentityReadsAsAbsent) {
    for (const char* payload : {R"({"runId": "r1", "identity": null})", R"({"runId": "r1"})"}) {
        auto args = read("cancel_run", parse(payload));
        ASSERT_TRUE(args) << args.error().into_string();
        EXPECT_EQ(args->text("runId"), "r1");
        EXPECT_FALSE(args->identity().has_value());
    }
}

TEST(Arguments, IdentityIsReadWhenGivenAndRefusedWhenMalformed) {
    auto given = read("chat_dir", Json{{"identity", {{"userId", kUser}, {"generation", 3}}}});
    ASSERT_TRUE(given) << given.error().into_string();
    ASSERT_TRUE(given->identity().has_value());
    EXPECT_EQ(given->identity()->user_id, kUser);
    EXPECT_EQ(given->identity()->generation, 3u);

    // One bad generation, one bad userId and one identity that is no object. Each has its own
    // reason text, so only the common start, which names the argument and the command, is
    // compared.
    for (const char* bad : {R"({"identity": {"userId": "u", "generation": -1}})",
                            R"({"identity": {"userId": 7, "generation": 1}})", R"({"identity": "u"})"}) {
        auto args = read("chat_dir", parse(bad));
        ASSERT_FALSE(args) << bad;
        EXPECT_TRUE(args.error().into_string().starts_with("invalid args `identity` for command `chat_dir`: ")) << args.error().into_string();
    }
}

TEST(Arguments, RequiredIdentityRefusesAbsentAndNull) {
    // Unlike cancel_run, which takes a null identity as none, this command must have one. Both
    // payloads give a valid acceptanceId, so the identity is the only thing left to refuse.
    for (const char* payload : {R"({"acceptanceId": "a"})", R"({"identity": null, "acceptanceId": "a"})"}) {
        auto args = read("candidate_acceptance_cancel", parse(payload));
        ASSERT_FALSE(args) << payload;
        EXPECT_TRUE(args.error().into_string().starts_with("invalid args `identity` for command `candidate_acceptance_cancel`: "))
            << args.error().into_string();
    }
    auto missing = read("candidate_acceptance_cancel", parse(R"({"acceptanceId": "a"})"));
    EXPECT_EQ(missing.error().into_string(),
              "invalid args `identity` for command `candidate_acceptance_cancel`: command "
              "candidate_acceptance_cancel missing required key identity");
}

TEST(Arguments, WholeNumbersAreIntegersFromZero) {
    // The accepted range ends at 18446744073709551615, which is 2^64 - 1; one more is refused
    // instead of wrapping to 0. The form counts as well as the value: 2.0 is refused although it
    // is whole, and so is "3" in quotes.
    struct Case {
        const char* limit;
        bool accepted;
    } cases[] = {
        {"0", true}, {"7", true}, {"18446744073709551615", true},
        {"2.5", false}, {"-1", false}, {"2.0", false}, {"\"3\"", false}, {"null", false}, {"18446744073709551616", false},
    };
    for (const auto& c : cases) {
        // The number is pasted in as text so that the JSON parser decides its type, as it would
        // for a real call. Built from a C++ value, 2.0 or the number past the range could not be
        // told apart so plainly.
        auto payload = parse((std::string(R"({"dir": "/p", "text": "q", "limit": )") + c.limit + "}").c_str());
        auto args = read("graph_search", payload);
        EXPECT_EQ(args.has_value(), c.accepted) << c.limit;
        if (args) {
            EXPECT_EQ(args->whole("limit"), std::stoull(c.limit));
        } else {
            EXPECT_TRUE(args.error().into_string().starts_with("invalid args `limit` for command `graph_search`: "));
        }
    }
    // The two refusals differ in kind: -1 is an integer with a value out of range, so "invalid
    // value", while 2.5 is not an integer at all, so "invalid type".
    EXPECT_EQ(read("graph_search", parse(R"({"dir": "/p", "text": "q", "limit": -1})")).error().into_string(),
              "invalid args `limit` for command `graph_search`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(read("graph_search", parse(R"({"dir": "/p", "text": "q", "limit": 2.5})")).error().into_string(),
              "invalid args `limit` for command `graph_search`: invalid type: floating point `2.5`, expected u64");
}

TEST(Arguments, ExtraKeysAreIgnored) {
    // Keys match exactly. "RunId" differs in case and "identity " ends in a space, so both are
    // extra keys, and their wrong types neither replace the real arguments nor cause a refusal.
    auto args = read("cancel_run", parse(R"({"runId": "r", "RunId": 1, "extra": [1, 2], "identity ": "x"})"));
    ASSERT_TRUE(args) << args.error().into_string();
    EXPECT_EQ(args->text("runId"), "r");
}

TEST(Arguments, ArrayInsteadOfObjectReadsRequiredArgumentsAsMissing) {
    auto args = read("cancel_run", parse(R"(["r1"])"));
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error().into_string(),
              "invalid args `runId` for command `cancel_run`: command cancel_run missing required key runId");
    // Without required arguments the call goes through, optional ones as none.
    auto none = read("chat_dir", parse(R"([{"userId": "x", "generation": 1}])"));
    ASSERT_TRUE(none) << none.error().into_string();
    EXPECT_FALSE(none->identity().has_value());
    EXPECT_TRUE(read("account_status", parse("[1, 2]")).has_value());
    auto optional_only = read("latest_agent_versions", parse("[true]"));
    ASSERT_TRUE(optional_only);
    EXPECT_FALSE(optional_only->opt_boolean("fresh").has_value());
}

TEST(Arguments, OptionalKindsTakeNullAsNoneAndRefuseOtherTypes) {
    auto null_fresh = read("latest_agent_versions", parse(R"({"fresh": null})"));
    ASSERT_TRUE(null_fresh);
    EXPECT_FALSE(null_fresh->opt_boolean("fresh").has_value());
    auto fresh = read("latest_agent_versions", parse(R"({"fresh": true})"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->opt_boolean("fresh"), true);
    EXPECT_EQ(read("latest_agent_versions", parse(R"({"fresh": "yes"})")).error().into_string(),
              "invalid args `fresh` for command `latest_agent_versions`: invalid type: string \"yes\", expected a "
              "boolean");

    auto commit = read("git_commit", parse(R"({"dir": "/p", "message": "m", "files": null})"));
    ASSERT_TRUE(commit);
    EXPECT_FALSE(commit->opt_texts("files").has_value());
    auto files = read("git_commit", parse(R"({"dir": "/p", "message": "m", "files": ["a", "b"]})"));
    ASSERT_TRUE(files);
    EXPECT_EQ(*files->opt_texts("files"), (std::vector<std::string>{"a", "b"}));
    // One item of the wrong type refuses the whole list. It is not dropped to leave just "a".
    EXPECT_FALSE(read("git_commit", parse(R"({"dir": "/p", "message": "m", "files": ["a", 1]})")));
}

TEST(Arguments, RequiredKindsRefuseNullExceptAnyJson) {
    // A text, a boolean and a list of texts, the three required kinds tried here, each refuse
    // null.
    EXPECT_FALSE(read("cancel_run", parse(R"({"runId": null})")));
    EXPECT_FALSE(read("autostart_set", parse(R"({"enabled": null})")));
    EXPECT_FALSE(read("paths_exist", parse(R"({"paths": null})")));
    // For an argument of any JSON, null is a value like others and reaches the handler as null.
    // The key must still be there, as the empty object below is refused.
    auto draft = read("skill_draft_add", parse(R"({"draft": null})"));
    ASSERT_TRUE(draft);
    EXPECT_TRUE(draft->json("draft").is_null());
    EXPECT_FALSE(read("skill_draft_add", parse("{}")));
    auto patch = read("proposal_update", parse(R"({"id": "p", "patch": {"b": 1, "a": 2}})"));
    ASSERT_TRUE(patch);
    // The dump has "b" before "a", as sent. A JSON type that sorted its keys would turn them round
    // and fail here.
    EXPECT_EQ(patch->json("patch").dump(), R"({"b":1,"a":2})");
}

TEST(Arguments, AgentTakesItsNameOrASingleKeyObject) {
    // Names match exactly, with no change of case and no trimming. The object form needs exactly
    // one key, and its value must be null: {"claude": null} passes, while {"claude": {}}, an empty
    // object and two keys do not.
    struct Case {
        const char* agent;
        bool accepted;
    } cases[] = {
        {R"("claude")", true}, {R"({"claude": null})", true}, {R"("grok")", true},
        {R"("Claude")", false}, {R"(" claude")", false}, {R"({"claude": {}})", false},
        {"{}", false}, {"0", false}, {R"({"claude": null, "codex": null})", false}, {"null", false},
    };
    for (const auto& c : cases) {
        auto payload = parse((std::string(R"({"agent": )") + c.agent + "}").c_str());
        auto args = read("agent_usage", payload);
        EXPECT_EQ(args.has_value(), c.accepted) << c.agent;
    }
    // The object form must give the same kind as the plain name, not merely be accepted.
    EXPECT_EQ(read("agent_usage", parse(R"({"agent": {"claude": null}})"))->agent(), AgentKind::Claude);
    // The names and their order are part of the text, so adding or moving an agent changes this
    // message and its copy in the test of long values below.
    EXPECT_EQ(read("agent_usage", parse(R"({"agent": "Claude"})")).error().into_string(),
              "invalid args `agent` for command `agent_usage`: unknown variant `Claude`, expected one of `claude`, "
              "`codex`, `antigravity`, `ollama`, `qwen`, `deepagents`, `vibe`, `opencode`, `muse`, `kimi`, `grok`");
    EXPECT_EQ(read("agent_usage", parse(R"({"agent": 0})")).error().into_string(),
              "invalid args `agent` for command `agent_usage`: invalid type: integer `0`, expected string or map");
}

TEST(Arguments, BytesPayloadIsRefusedForTheFirstArgument) {
    // A bytes payload has no keys to look up, so reading stops at the first argument and names it.
    // A command without arguments has nothing to look up and goes through, as account_status
    // shows.
    auto args = read("autostart_set", RawBytes{"\x01\x02"});
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error().into_string(),
              "invalid args `enabled` for command `autostart_set`: command autostart_set expected a value for key "
              "enabled but the IPC call used a bytes payload");
    EXPECT_TRUE(read("account_status", RawBytes{"x"}).has_value());
}

TEST(Arguments, RecordReaderDecidesAndItsMessageIsTheReason) {
    // The unary plus turns the lambda, which captures nothing, into the plain function pointer
    // given to read_as. The check for "n" comes first because v is const, and indexing a const
    // object by a key it lacks is not allowed.
    ArgSpec spec = record("req", read_as<int>(+[](const Json& v) -> savrun::Result<int> {
        if (!v.is_object() || !v.contains("n")) return std::unexpected(AppError::plain("missing field `n`"));
        return v["n"].get<int>();
    }));
    std::vector<ArgSpec> specs{spec};
    auto ok = read_arguments("run_agent", specs, parse(R"({"req": {"n": 4}})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->record<int>("req"), 4);
    EXPECT_EQ(read_arguments("run_agent", specs, parse(R"({"req": {}})")).error().into_string(),
              "invalid args `req` for command `run_agent`: missing field `n`");
    // The table's own row reads the run request with its reader.
    EXPECT_EQ(read("run_agent", parse(R"({"req": {"agent": "claude"}})")).error().into_string(),
              "invalid args `req` for command `run_agent`: missing field `runId`");
    EXPECT_FALSE(read("run_agent", parse("{}")));
}

namespace {

// [[[…]]] nested `depth` deep, built without recursion.
Json nested_arrays(std::size_t depth) {
    return Json::parse(std::string(depth, '[') + std::string(depth, ']'));
}

Json with(const char* key, Json value) {
    Json payload = Json::object();
    payload[key] = std::move(value);  // moved: a copy of a deep value would recurse
    return payload;
}

}  // namespace

TEST(Arguments, ADeeplyNestedIdentityIsRefusedWithItsStartOnly) {
    // At this depth, code that recursed once per level to print or copy the value could exhaust
    // the stack. The refusal has to be written from the first few levels alone.
    auto args = read("chat_dir", with("identity", nested_arrays(200'000)));
    ASSERT_FALSE(args);
    const auto text = args.error().into_string();
    EXPECT_TRUE(text.starts_with("invalid args `identity` for command `chat_dir`: invalid value: [[[[")) << text.substr(0, 100);
    EXPECT_TRUE(text.ends_with("…, expected struct Identity with a text userId and a whole-number generation"))
        << text.substr(0, 100);
    // The payload is 400,000 characters long. The bound shows that the message does not grow with
    // it.
    EXPECT_LT(text.size(), 500u);

    // What else the identity carries is never looked at.
    Json identity = Json::object();
    identity["userId"] = kUser;
    identity["generation"] = 2;
    identity["extra"] = nested_arrays(200'000);
    // The identity is moved in, as a copy would walk the deep "extra" value. The call is accepted
    // because only userId and generation are read from it.
    auto read_back = read("chat_dir", with("identity", std::move(identity)));
    ASSERT_TRUE(read_back) << read_back.error().into_string().substr(0, 200);
    EXPECT_EQ(read_back->identity()->user_id, kUser);
}

TEST(Arguments, AnArgumentErrorEchoesOnlyTheStartOfALongValue) {
    const std::string long_text(1'000'000, 'x');
    const std::string shown(kEchoLimit, 'x');
    // For a text value the limit counts the characters inside the quotes, so kEchoLimit of them
    // are shown. The array row is cut as JSON, where the opening bracket and quote use up two of
    // the limit, which leaves kEchoLimit - 2.
    struct Case {
        const char* command;
        const char* key;
        Json value;
        std::string expected;
    } cases[] = {
        {"latest_agent_versions", "fresh", Json(long_text),
         "invalid type: string \"" + shown + "…\", expected a boolean"},
        {"graph_search", "limit", Json(long_text), "invalid type: string \"" + shown + "…\", expected u64"},
        {"cancel_run", "identity", Json(long_text), "invalid type: string \"" + shown + "…\", expected struct Identity"},
        {"agent_usage", "agent", Json(long_text),
         "unknown variant `" + shown + "…`, expected one of `claude`, `codex`, `antigravity`, `ollama`, `qwen`, "
         "`deepagents`, `vibe`, `opencode`, `muse`, `kimi`, `grok`"},
        {"chat_dir", "identity", Json::array({long_text, -1}),
         "invalid value: [\"" + std::string(kEchoLimit - 2, 'x') + "…, expected struct Identity with a text userId "
         "and a whole-number generation"},
    };
    for (auto& c : cases) {
        // Holds the other required arguments of the commands above: runId for cancel_run, dir and
        // text for graph_search. The remaining commands ignore them as extra keys, so the long
        // value is the one thing refused.
        Json payload = Json{{"runId", "r"}, {"dir", "/p"}, {"text", "q"}};
        payload[c.key] = c.value;
        auto args = read(c.command, payload);
        ASSERT_FALSE(args) << c.command;
        EXPECT_EQ(args.error().into_string(),
                  "invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: " + c.expected)
            << c.command;
    }
    // A cut never splits a character.
    std::string accented = "x", shown_accented = "x";
    // The leading "x" takes one byte and each "ñ" two, so characters end on odd byte counts. With
    // a limit of 10, the "x" and (10 - 1) / 2 = 4 "ñ" fill nine bytes; a fifth would end at
    // eleven, so the cut falls at nine.
    for (int i = 0; i < 1000; ++i) accented += "ñ";
    for (std::size_t i = 0; i < (kEchoLimit - 1) / 2; ++i) shown_accented += "ñ";
    auto refused = read("latest_agent_versions", with("fresh", Json(accented)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().into_string(), "invalid args `fresh` for command `latest_agent_versions`: invalid type: "
                                             "string \"" + shown_accented + "…\", expected a boolean");
}

TEST(Arguments, AReaderOfAnotherFolderIsCutToo) {
    // This reader puts the whole value into its error, as a reader that knows nothing of the
    // limits might. The cut must therefore be made by read_arguments, on the finished reason.
    ArgSpec spec = record("req", read_as<int>(+[](const Json& v) -> savrun::Result<int> {
        return std::unexpected(AppError::plain("bad request " + v.dump()));
    }));
    std::vector<ArgSpec> specs{spec};
    auto args = read_arguments("run_agent", specs, with("req", Json(std::string(100'000, 'y'))));
    ASSERT_FALSE(args);
    const auto text = args.error().into_string();
    EXPECT_TRUE(text.starts_with("invalid args `req` for command `run_agent`: bad request \"yyy"));
    EXPECT_TRUE(text.ends_with("y…"));
    // The limit covers the reason only. The "invalid args" start comes before it and the cut mark
    // is added after it, so both are counted on top.
    EXPECT_EQ(text.size(), std::string("invalid args `req` for command `run_agent`: ").size() + kReasonLimit +
                               std::string("…").size());
}

TEST(Arguments, TheCutFormOfAShortValueIsItsWholeJson) {
    for (const char* text : {"null", "true", "-3", "2.5", R"("a\"b\n")", "[]", "{}", R"({"userId":"u","generation":1})",
                             R"([["a",{"b":[1,2,{}]}],"ñandú",18446744073709551615])"}) {
        auto value = Json::parse(text);
        // cut_json has to agree with dump byte for byte while nothing is cut: the same escapes,
        // key order and separators, and the largest u64 without loss.
        EXPECT_EQ(cut_json(value), value.dump()) << text;
    }
    // A text exactly as long as the limit stays whole. The mark appears only when something was
    // left out, and it is not counted in the limit.
    EXPECT_EQ(cut_text("abc", 3), "abc");
    EXPECT_EQ(cut_text("abcd", 3), "abc…");
    EXPECT_EQ(cut_text("añb", 2), "a…");  // "ñ" is two bytes: not split
    auto deep = nested_arrays(10);
    // Four of the ten opening brackets fit. The cut form is not closed again, so it is text for a
    // message and not JSON to be parsed.
    EXPECT_EQ(cut_json(deep, 4), "[[[[…");
}

// A short call of texts is read without a JSON tree only in the plain shape;
// whatever it reads, the full reader reads the same, and whatever else
// comes is left to the full reader, which accepts or refuses it as before.
TEST(Arguments, PlainShortCallsReadAsTheFullReaderReadsThem) {
    const auto* row = table().find("mcp_secrets_delete");
    ASSERT_NE(row, nullptr);
    // Only these two arguments, a text and a list of texts, are kept from the row, which must have
    // at least two. The messages and readings below do not depend on what follows them.
    const std::vector<ArgSpec> specs(row->args.begin(), row->args.begin() + 2);  // server, keys
    // The plain shape allows blanks, the keys in any order, and unknown keys as long as they hold
    // texts or lists of texts. An unknown key with a number or an object sends the call to the
    // full reader.
    struct Case {
        const char* text;
        bool plain;
    } cases[] = {
        {R"({"server":"s","keys":["a","b"]})", true},
        {" { \"keys\" : [ ] , \"server\" : \"s\" } \n", true},
        {R"({"server":"s","keys":["a"],"other":"x","more":["y"]})", true},
        // Left to the full reader: escapes, other bytes, other values, a
        // key twice, a missing or odd key, anything after the object.
        {R"({"server":"s\"","keys":["a"]})", false},
        {"{\"server\":\"s\xc3\xa9\",\"keys\":[\"a\"]}", false},
        {"{\"server\":\"s\xff\",\"keys\":[\"a\"]}", false},
        {"{\"server\":\"s\x01\",\"keys\":[\"a\"]}", false},
        {R"({"server":"s","keys":["a"],"other":1})", false},
        {R"({"server":"s","keys":["a"],"other":{"x":"y"}})", false},
        {R"({"server":"s","keys":["a"],"server":"t"})", false},
        {R"({"server":"s","keys":["a"],"x":"1","x":"2"})", false},
        {R"({"server":"s"})", false},
        {R"({"server":["s"],"keys":["a"]})", false},
        {R"({"server":"s","keys":"a"})", false},
        {R"({"server":"s","keys":["a",1]})", false},
        {R"({"server":"s","keys":null})", false},
        {R"({"server":"s","keys":["a"]} x)", false},
        {R"({"server":"s","keys":["a"],})", false},
        {R"({"server":"s","keys":["a",]})", false},
        {R"(["s"])", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto plain = read_plain_arguments("mcp_secrets_delete", specs, c.text);
        EXPECT_EQ(plain.has_value(), c.plain) << c.text;
        // Has to come before the parse below: some of the rows left to the full reader, such as
        // the empty text and the trailing commas, are not JSON, and Json::parse would throw on
        // them.
        if (!plain) continue;
        auto full = read_arguments("mcp_secrets_delete", specs, Json::parse(c.text));
        ASSERT_TRUE(full) << c.text;
        // Being accepted is not enough; the short way must yield the same values as the full
        // reader, or a call's meaning would depend on its shape.
        EXPECT_EQ(plain->text("server"), full->text("server")) << c.text;
        EXPECT_EQ(plain->texts("keys"), full->texts("keys")) << c.text;
    }
    // An optional text may be absent; a row of other kinds is never read so.
    const ArgSpec optional[] = {text_opt("dir"), texts("paths")};
    auto without = read_plain_arguments("x", optional, R"({"paths":["/"]})");
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->opt_text("dir"));
    const ArgSpec others[] = {texts("paths"), boolean("all")};
    EXPECT_FALSE(read_plain_arguments("x", others, R"({"paths":["/"]})"));
}
