#include "agents/ollama_route.h"

#include <fmt/format.h>

#include "agents/run_options.h"
#include "base/json_depth.h"
#include "base/json_limits.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/http.h"

namespace savrun::agents {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr auto kTick = std::chrono::milliseconds(500);
// An error answer is read for its message only.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

constexpr std::string_view kConnectFailed =
    "No se pudo conectar con Ollama: ábrelo (debe estar corriendo) y vuelve a intentar.";
constexpr std::string_view kOutOfContext = "\n\n[Ollama se quedó sin contexto antes de terminar la respuesta.]";

std::uint64_t count_or_zero(const Json& line, std::string_view key) {
    auto it = line.find(key);
    if (it == line.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto value = it->get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

const std::string* text_member(const Json& line, std::string_view key) {
    auto it = line.find(key);
    return it != line.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

class OllamaStream {
public:
    OllamaStream(const OllamaRun& run, const std::atomic<bool>& cancel, const ChunkSink& sink)
        : run_(run), cancel_(cancel), sink_(sink), started_(Clock::now()), last_data_(started_) {}

    RouteOutcome run() {
        platform::HttpRequest request{"POST", std::string(kOllamaUrl), {{"Content-Type", "application/json"}},
                                      ollama_request_body(run_.model, run_.prompt)};
        platform::HttpStreamSettings settings;
        settings.use_proxy = false;
        auto stream = platform::make_http_client(platform::HttpClientSettings{})->open_stream(request, settings);
        if (!stream) return fail(std::string(kConnectFailed));
        auto& answer = **stream;

        std::string error_body;
        bool error_body_readable = true;
        for (;;) {
            auto piece = answer.next(kTick);
            if (!piece) {
                if (!answer.head()) return fail(std::string(kConnectFailed));
                if (!ok_status(answer)) {
                    error_body_readable = false;
                    break;
                }
                return fail("Se cortó la conexión con Ollama: " + piece.error().text);
            }
            if (answer.head() && !ok_status(answer)) {
                if (error_body.size() < kErrorBodyLimit) error_body += *piece;
                if (answer.finished()) break;
            } else if (answer.head()) {
                if (!seen_head_) {
                    seen_head_ = true;
                    last_data_ = Clock::now();
                }
                if (!piece->empty()) {
                    buffer_ += base::utf8_lossy(*piece);
                    last_data_ = Clock::now();
                }
                if (auto ended = read_lines()) return std::move(*ended);
                if (answer.finished()) return fail("Ollama cerró la respuesta sin terminarla");
            }
            if (auto stopped = check_limits()) return std::move(*stopped);
        }
        const auto& head = *answer.head();
        const std::string body = error_body_readable ? clip_text(base::utf8_lossy(error_body), 300) : std::string();
        return fail(fmt::format("Ollama respondió {}: {}", base::http_status_text(head.status), body));
    }

private:
    static bool ok_status(const platform::HttpStream& answer) {
        return answer.head()->status >= 200 && answer.head()->status <= 299;
    }

    RouteOutcome fail(std::string text) {
        RouteOutcome outcome{std::move(output_), base::AppError::plain(std::move(text)), std::nullopt, std::nullopt};
        return outcome;
    }

    RouteOutcome ended(std::optional<RunFailure> failure, std::optional<RunUsage> usage = std::nullopt) {
        return RouteOutcome{std::move(output_), std::nullopt, failure, usage};
    }

    // Every complete line of the buffer; the outcome once the answer ended.
    std::optional<RouteOutcome> read_lines() {
        for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
            const std::string line(base::trim_unicode_whitespace(std::string_view(buffer_).substr(0, end)));
            buffer_.erase(0, end + 1);
            if (line.empty()) continue;
            const auto parsed = base::parse_json_within_depth<Json>(line, base::kMaxJsonDepth);
            if (!parsed || !parsed->is_object()) continue;
            const Json& value = *parsed;
            if (const auto* error = text_member(value, "error")) return fail("Ollama: " + *error);
            if (const auto* thinking = text_member(value, "thinking"); thinking && !thinking->empty() && !thought_) {
                thought_ = true;
                ignore_failure(sink_(kOllamaThinkingNote), "the run's end checks the account");
            }
            if (const auto* response = text_member(value, "response"); response && !response->empty()) {
                output_ += *response;
                ignore_failure(sink_(*response), "the run's end checks the account");
            }
            if (auto done = value.find("done"); done != value.end() && done->is_boolean() && done->get<bool>()) {
                RunUsage usage{count_or_zero(value, "prompt_eval_count"), 0, count_or_zero(value, "eval_count")};
                const auto* reason = text_member(value, "done_reason");
                if (reason && *reason == "length") {
                    output_ += kOutOfContext;
                    return ended(RunFailure::Error, usage);
                }
                return ended(std::nullopt, usage);
            }
        }
        return std::nullopt;
    }

    std::optional<RouteOutcome> check_limits() {
        const auto now = Clock::now();
        if (cancel_.load()) return ended(std::nullopt);
        if (now - started_ >= run_.overall) return ended(RunFailure::Timeout);
        if (run_.stall && now - last_data_ >= *run_.stall) return ended(RunFailure::Stalled);
        return std::nullopt;
    }

    const OllamaRun& run_;
    const std::atomic<bool>& cancel_;
    const ChunkSink& sink_;
    Clock::time_point started_;
    Clock::time_point last_data_;
    bool seen_head_ = false;
    bool thought_ = false;
    std::string buffer_;
    std::string output_;
};

}  // namespace

Result<std::string> ollama_model(const std::optional<std::string>& model) {
    if (!model || model->empty() || !is_valid_model_name(*model))
        return std::unexpected(
            base::AppError("AGENTS_OLLAMA_MODEL_REQUIRED", "Ollama necesita un modelo (por ejemplo qwen3:8b)"));
    return *model;
}

std::uint64_t ollama_num_ctx(std::string_view prompt) {
    const std::uint64_t chars = base::utf8_char_count(prompt).value_or(prompt.size());
    const std::uint64_t tokens = chars / 3;
    std::uint64_t blocks = (tokens + 2047) / 2048 + 2;
    blocks = std::clamp<std::uint64_t>(blocks, 4, 8);
    return blocks * 2048;
}

std::string ollama_request_body(std::string_view model, std::string_view prompt) {
    Json body = Json::object();
    body["model"] = std::string(model);
    body["prompt"] = std::string(prompt);
    body["stream"] = true;
    body["options"] = Json{{"num_ctx", ollama_num_ctx(prompt)}};
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

RouteOutcome run_ollama(const OllamaRun& run, const std::atomic<bool>& cancel, const ChunkSink& sink) {
    return OllamaStream(run, cancel, sink).run();
}

}  // namespace savrun::agents
