#include "base/error.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

using savrun::base::AppError;
using savrun::base::error_message;
using savrun::base::ExitStatus;
using savrun::base::parse_error_text;
using savrun::base::StorageError;

TEST(ErrorText, WithoutParamsEndsAfterMessage) {
    EXPECT_EQ(AppError("CODE", "").into_string(), "[CODE] ");
    EXPECT_EQ(AppError("GIT_X", "línea\notra").into_string(), "[GIT_X] línea\notra");
}

TEST(ErrorText, ParamsSortedByUnsignedBytesLastValueWins) {
    auto text = AppError("A", "m")
                    .param("servidor_anterior", "2")
                    .param("servidor", "1")
                    .param("real", "r")
                    .param("declarada", "d")
                    .param("real", "r2")
                    .into_string();
    EXPECT_EQ(text, "[A] m\n\x1f" "params={\"declarada\":\"d\",\"real\":\"r2\",\"servidor\":\"1\",\"servidor_anterior\":\"2\"}");

    AppError direct("A", "m");
    direct.params_mut() = {{"k", "first"}, {"k", "second"}};
    EXPECT_EQ(direct.into_string(), "[A] m\n\x1f" "params={\"k\":\"second\"}");
    EXPECT_EQ(AppError("A", "m").param("clave", "").into_string(), "[A] m\n\x1f" "params={\"clave\":\"\"}");
}

TEST(ErrorText, EscapesControlCharactersOnly) {
    std::string value = "\"\\\t\x1f/\x7fñ\b\n\f\r\x01";
    auto text = AppError("A", "m").param("v", value).into_string();
    EXPECT_EQ(text, "[A] m\n\x1f" "params={\"v\":\"\\\"\\\\\\t\\u001f/\x7fñ\\b\\n\\f\\r\\u0001\"}");
}

// The writer gives nlohmann's bytes for every ASCII byte, alone, after a
// run of plain bytes longer than a word, and among UTF-8 text.
TEST(JsonString, EscapesEveryByteAsTheJsonLibraryDoes) {
    for (int byte = 0; byte < 128; ++byte) {
        const std::string c(1, static_cast<char>(byte));
        for (const std::string text : {c, "0123456789" + c + "abc", "ñandú€" + c + c + "😀 y más de ocho bytes", c + "x"}) {
            std::string out = "<";
            savrun::base::append_json_string(out, text);
            ASSERT_EQ(out, "<" + nlohmann::json(text).dump()) << "byte " << byte;
        }
    }
}

TEST(ErrorText, DisplayValues) {
    auto p = [](AppError e) { return e.params().front().second; };
    EXPECT_EQ(p(AppError("A", "m").param_http_status(429)), "429 Too Many Requests");
    EXPECT_EQ(p(AppError("A", "m").param_http_status(404)), "404 Not Found");
    EXPECT_EQ(p(AppError("A", "m").param_http_status(599)), "599 <unknown status code>");
    EXPECT_EQ(p(AppError("A", "m").param_display("estado", ExitStatus{1})), "exit code: 1");
    EXPECT_EQ(p(AppError("A", "m").param_display("estado", ExitStatus{0xC0000005u})), "exit code: 0xc0000005");
    // For a text that already says "código": the code alone, in the same form.
    EXPECT_EQ(exit_code_text(ExitStatus{1}), "1");
    EXPECT_EQ(exit_code_text(ExitStatus{0xC0000005u}), "0xc0000005");
    EXPECT_EQ(p(AppError("A", "m").param_display("n", std::uint64_t{18446744073709551615ull})), "18446744073709551615");
    EXPECT_EQ(p(AppError("A", "m").set_reason_from_io(std::error_code(2, std::system_category()))),
              "No such file or directory (os error 2)");
}

TEST(ErrorText, StorageErrorShowsMessageTwice) {
    StorageError se{"PROFILE_WRITE_FAILED", "M", {{"detalle", "D"}}};
    EXPECT_EQ(se.into_app_error().into_string(),
              "[PROFILE_WRITE_FAILED] M\n\x1f" "params={\"detalle\":\"D\",\"motivo\":\"M\"}");
    EXPECT_EQ(se.text(), "[PROFILE_WRITE_FAILED] M");
}

TEST(ErrorText, ReaderRejectsNonErrorTexts) {
    for (const char* text : {"[] x", "[abc] x", "X] y", "[X]y", "", "[A] m\n\x1f" "params=[]",
                             "[A] m\n\x1f" "params={\"a\":1}", "[A] m\n\x1f" "params={\"a\":null}",
                             "[A] m\n\x1f" "params={} x"}) {
        EXPECT_FALSE(parse_error_text(text)) << text;
        EXPECT_EQ(error_message(text), text);
    }
}

TEST(ErrorText, ReaderTakesCodeParamsAndMessage) {
    auto parsed = parse_error_text("[A_1] b] c\n\x1f" "params= {\"k\":\"1\",\"k\":\"2\"}\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->code, "A_1");
    EXPECT_EQ(parsed->params.at("k"), "2");
    EXPECT_EQ(error_message("[A] b] c"), "b] c");
    EXPECT_EQ(error_message("[A] "), "");
    EXPECT_EQ(error_message("[A] uno\ndos\n\x1f" "params={}"), "uno\ndos");
}

// TRY(expr, map): the value passes, the failure comes back as map made it,
// and a mapped void outcome yields nothing.
TEST(ErrorTry, MapsTheFailureInOneLine) {
    using Coded = std::expected<int, std::error_code>;
    auto io_failure = [](std::error_code err) { return AppError("IO_FAILED", err.message()); };
    auto doubled = [&](Coded in) -> savrun::Result<int> { return TRY(std::move(in), io_failure) * 2; };
    auto checked = [&](std::expected<void, std::string> in) -> savrun::Result<int> {
        TRY(std::move(in), [](std::string text) { return AppError::plain("visto: " + text); });
        return 1;
    };
    auto passed = [](savrun::Result<int> in) -> savrun::Result<int> { return TRY(std::move(in)) + 1; };
    EXPECT_EQ(doubled(21), 42);
    EXPECT_EQ(doubled(std::unexpected(std::make_error_code(std::errc::permission_denied))),
              std::unexpected(AppError("IO_FAILED", std::make_error_code(std::errc::permission_denied).message())));
    EXPECT_EQ(checked({}), 1);
    EXPECT_EQ(checked(std::unexpected(std::string("x"))), std::unexpected(AppError::plain("visto: x")));
    EXPECT_EQ(passed(std::unexpected(AppError("A", "m"))), std::unexpected(AppError("A", "m")));
}
