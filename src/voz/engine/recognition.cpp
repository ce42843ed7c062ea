/*
 * Turns 16 kHz audio into timed phrases by way of an external speech runtime reached through a
 * table of C functions. The two loaders check the model files before the runtime sees them, then
 * wrap the raw handle in an object that destroys it. Samples pass through the detector in fixed
 * windows and come out as segments; a segment is decoded to JSON, parsed into text and words,
 * stored in the session state and announced as an event. An import runs that path in a plain loop,
 * while a live session runs the second half on a worker thread that takes segments from a queue
 * and locks the shared state. Once the detector has been fed, finish must be called to get the
 * last segments out.
 */
#include "voz/engine/recognition.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <cmath>
#include <limits>

#include "base/json_limits.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/small_file.h"
#include "platform/thread.h"
#include "voz/engine/audio_tools.h"

namespace savrun::voz {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::int32_t kFeatureDim = 80;
constexpr std::int32_t kMaxActivePaths = 4;
constexpr float kLmScale = 1.0f;
constexpr float kVadThreshold = 0.5f;
// Durations here are in seconds. A pause of 0.4 s closes a segment, speech shorter than 0.25 s is
// not reported, and 20 s is the length at which the detector starts to force a cut, well inside
// its 60 s buffer.
constexpr float kVadMinSilence = 0.4f;
constexpr float kVadMinSpeech = 0.25f;
constexpr float kVadMaxSpeech = 20.0f;
constexpr float kVadBufferSeconds = 60.0f;

// One error serves for a missing file, a bad token table, an absent runtime and a refused model,
// so the caller cannot tell them apart.
base::AppError model_load_failed() {
    return base::AppError("VOZ_MODEL_LOAD_FAILED", "No se pudo cargar el modelo de transcripción");
}
base::AppError vad_load_failed() { return base::AppError("VOZ_VAD_LOAD_FAILED", "No se pudo cargar el detector de voz"); }

// The runtime ends the whole process on some files it cannot read, so only
// regular, non-empty files (never a link or a folder) are handed to it.
bool plain_model_file(const fs::path& path) {
    std::error_code error;
    // symlink_status looks at the link itself; plain status would follow it and report the target
    // as a regular file.
    const auto status = fs::symlink_status(path, error);
    if (error || !fs::is_regular_file(status)) return false;
    const auto size = fs::file_size(path, error);
    return !error && size > 0;
}

// The runtime reports a model it cannot read (a damaged file) by throwing
// through its C interface: that counts as no answer.
template <typename Call>
auto guarded(Call call) -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        // Callers pass calls that return a handle pointer, so null means both "the runtime
        // refused" and "the runtime threw", and one check covers the two.
        return nullptr;
    }
}

// The runtime ends the process on a token table it cannot use, so the
// table is read first: UTF-8 lines of a symbol and a whole number (or the
// number alone), no number twice, and the blank "<blk>" among them.
constexpr std::uint64_t kMaxTokenTableBytes = 16 * 1024 * 1024;

bool usable_token_table(const fs::path& path) {
    auto text = platform::read_small_file(path, kMaxTokenTableBytes);
    if (!text || !base::is_valid_utf8(*text)) return false;
    std::set<std::uint64_t> ids;
    bool blank = false;
    for (std::string_view rest = *text; !rest.empty();) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline leaves an empty rest, which ends the loop after that line
        // has been checked.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // The split is at the last blank, because the symbol may hold blanks itself: "a b 12"
        // gives the symbol "a b" and the number 12.
        const auto space = line.find_last_of(" \t");
        const std::string_view number = space == std::string_view::npos ? line : line.substr(space + 1);
        std::uint64_t id = 0;
        const auto [at, error] = std::from_chars(number.data(), number.data() + number.size(), id);
        // from_chars stops at the first character that is not a digit, so "12x" parses as 12 but
        // leaves the end unreached and is refused. A minus sign fails too, since the type is
        // unsigned.
        if (error != std::errc() || at != number.data() + number.size() || number.empty()) return false;
        // Numbers must fit a signed 32-bit integer, and insert answers false for one already seen.
        if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) || !ids.insert(id).second)
            return false;
        // Trimming allows for several blanks before the number, as in "<blk>  7". A line with a
        // number alone never counts as the blank.
        if (space != std::string_view::npos && base::trim_unicode_whitespace(line.substr(0, space)) == "<blk>")
            blank = true;
    }
    return blank;
}

}  // namespace

Recognizer::~Recognizer() {
    if (handle_ != nullptr) runtime_->DestroyOfflineRecognizer(handle_);
}

std::optional<std::string> Recognizer::decode(std::span<const float> samples) const {
    const auto* stream = runtime_->CreateOfflineStream(handle_);
    if (stream == nullptr) return std::nullopt;
    // The runtime takes a 32-bit count, so a longer span is cut to 2147483647 samples, about 37
    // hours, rather than wrapping to a negative number.
    const auto n = static_cast<std::int32_t>(
        std::min<std::size_t>(samples.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
    std::optional<std::string> json;
    try {
        runtime_->AcceptWaveformOffline(stream, static_cast<std::int32_t>(kEngineRate), samples.data(), n);
        runtime_->DecodeOfflineStream(handle_, stream);
        if (const char* text = runtime_->GetOfflineStreamResultAsJson(stream)) {
            // The text belongs to the runtime, so it is copied before being handed back on the
            // next line.
            json = std::string(text);
            runtime_->DestroyOfflineStreamResultJson(text);
        }
    } catch (...) {
        // A decoding the runtime gives up on yields no phrase.
        json.reset();
    }
    // Reached after a result, a null answer or a caught exception alike, so the stream is released
    // in those three cases.
    runtime_->DestroyOfflineStream(stream);
    return json;
}

Result<std::shared_ptr<Recognizer>> load_recognizer(const fs::path& models, std::int32_t threads, bool debug) {
    const fs::path folder = models / "parakeet-v3";
    // These four strings must outlive the creation call: the config stores bare pointers into
    // them.
    const std::string encoder = (folder / "encoder.int8.onnx").string();
    const std::string decoder = (folder / "decoder.int8.onnx").string();
    const std::string joiner = (folder / "joiner.int8.onnx").string();
    const std::string tokens = (folder / "tokens.txt").string();
    for (const auto* path : {&encoder, &decoder, &joiner, &tokens})
        if (!plain_model_file(*path)) return std::unexpected(model_load_failed());
    // This has to come before the recognizer is created, since a bad table would end the process
    // there instead of returning an error.
    if (!usable_token_table(tokens)) return std::unexpected(model_load_failed());
    std::string reason;
    const auto* runtime = platform::speech_runtime(reason);
    if (runtime == nullptr) return std::unexpected(model_load_failed());

    platform::sherpa::OfflineRecognizerConfig config{};
    config.feat_config.sample_rate = static_cast<std::int32_t>(kEngineRate);
    config.feat_config.feature_dim = kFeatureDim;
    config.model_config.transducer.encoder = encoder.c_str();
    config.model_config.transducer.decoder = decoder.c_str();
    config.model_config.transducer.joiner = joiner.c_str();
    config.model_config.tokens = tokens.c_str();
    config.model_config.num_threads = threads;
    config.model_config.debug = debug ? 1 : 0;
    config.model_config.model_type = "nemo_transducer";
    config.max_active_paths = kMaxActivePaths;
    config.lm_config.scale = kLmScale;

    const auto* handle = guarded([&] { return runtime->CreateOfflineRecognizer(&config); });
    if (handle == nullptr) return std::unexpected(model_load_failed());
    // make_shared cannot reach the private constructor; this function can, as a friend. From here
    // the destructor owns the handle.
    std::shared_ptr<Recognizer> recognizer(new Recognizer());
    recognizer->runtime_ = runtime;
    recognizer->handle_ = handle;
    return recognizer;
}

SegmentVad::~SegmentVad() {
    if (detector_ != nullptr) runtime_->DestroyVoiceActivityDetector(detector_);
}

SegmentVad::SegmentVad(SegmentVad&& other) noexcept
    : runtime_(other.runtime_), detector_(other.detector_), pending_(std::move(other.pending_)) {
    // Clearing the source leaves one owner, so the detector is destroyed once. The moved-from
    // object can only be destroyed, as its other methods would pass a null detector.
    other.detector_ = nullptr;
}

Result<SegmentVad> load_vad(const fs::path& models, bool debug) {
    const std::string model = (models / "silero_vad.onnx").string();
    if (!plain_model_file(model)) return std::unexpected(vad_load_failed());
    std::string reason;
    const auto* runtime = platform::speech_runtime(reason);
    if (runtime == nullptr) return std::unexpected(vad_load_failed());

    platform::sherpa::VadModelConfig config{};
    config.silero_vad.model = model.c_str();
    config.silero_vad.threshold = kVadThreshold;
    config.silero_vad.min_silence_duration = kVadMinSilence;
    config.silero_vad.min_speech_duration = kVadMinSpeech;
    config.silero_vad.window_size = static_cast<std::int32_t>(kVadWindow);
    config.silero_vad.max_speech_duration = kVadMaxSpeech;
    config.sample_rate = static_cast<std::int32_t>(kEngineRate);
    config.num_threads = 1;
    config.debug = debug ? 1 : 0;

    const auto* detector = guarded([&] { return runtime->CreateVoiceActivityDetector(&config, kVadBufferSeconds); });
    if (detector == nullptr) return std::unexpected(vad_load_failed());
    SegmentVad vad;
    vad.runtime_ = runtime;
    vad.detector_ = detector;
    vad.pending_.reserve(kVadWindow);
    // The return moves the local into the result, and the local's destructor then finds a null
    // detector and does nothing.
    return vad;
}

std::vector<VadSegment> SegmentVad::accept(std::span<const float> block) {
    pending_.insert(pending_.end(), block.begin(), block.end());
    // Rounds down to whole windows. With nothing pending, a block of 16000 samples gives 31
    // windows (15872 samples) and leaves 128; a second such block makes 16128, again 31 windows,
    // and leaves 256.
    const std::size_t whole = pending_.size() - pending_.size() % kVadWindow;
    for (std::size_t at = 0; at < whole; at += kVadWindow)
        runtime_->VoiceActivityDetectorAcceptWaveform(detector_, pending_.data() + at,
                                                      static_cast<std::int32_t>(kVadWindow));
    // Fewer than 512 samples remain after this, which finish relies on when it pads.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
    return drain();
}

std::vector<VadSegment> SegmentVad::finish() {
    if (!pending_.empty()) {
        // Since less than a window is pending, resizing adds silence and never cuts audio: 128
        // samples get 384 zeros.
        pending_.resize(kVadWindow, 0.0f);
        runtime_->VoiceActivityDetectorAcceptWaveform(detector_, pending_.data(),
                                                      static_cast<std::int32_t>(kVadWindow));
        pending_.clear();
    }
    // The flush closes speech still open at the end of the input, so it must follow the last
    // window and precede the drain.
    runtime_->VoiceActivityDetectorFlush(detector_);
    return drain();
}

std::vector<VadSegment> SegmentVad::drain() {
    std::vector<VadSegment> segments;
    while (runtime_->VoiceActivityDetectorEmpty(detector_) == 0) {
        const auto* front = runtime_->VoiceActivityDetectorFront(detector_);
        // Stops on a null segment, which would otherwise be dereferenced below.
        if (front == nullptr) break;
        VadSegment segment;
        if (front->samples != nullptr && front->n > 0) segment.samples.assign(front->samples, front->samples + front->n);
        // The runtime gives the start as a sample index: 32000 becomes 2.0 s.
        segment.start = static_cast<double>(front->start) / kEngineRate;
        runtime_->VoiceActivityDetectorPop(detector_);
        // The samples were copied above, so the runtime's segment can be freed here; popping the
        // queue does not replace this call.
        runtime_->DestroySpeechSegment(front);
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::optional<RecognizedText> recognized_text_from_json(std::string_view json, std::size_t samples, double start) {
    if (json.size() > kMaxRecognizerJsonBytes) return std::nullopt;
    auto parsed = base::parse_json_bounded(base::utf8_lossy(json));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto text = parsed->find("text");
    const auto tokens = parsed->find("tokens");
    if (text == parsed->end() || !text->is_string()) return std::nullopt;
    if (tokens == parsed->end() || !tokens->is_array()) return std::nullopt;
    // Checking the token types up front lets the word loop take string references without a type
    // error midway.
    for (const auto& token : *tokens)
        if (!token.is_string()) return std::nullopt;

    RecognizedText result;
    result.text = std::string(base::trim_unicode_whitespace(text->get_ref<const std::string&>()));
    if (result.text.empty()) return std::nullopt;

    const auto times = parsed->find("timestamps");
    // From here on a fault costs only the words: missing, miscounted, non-numeric or negative
    // times still return the text, with an empty word list.
    if (times == parsed->end() || !times->is_array() || times->size() != tokens->size()) return result;
    std::vector<double> stamps;
    stamps.reserve(times->size());
    for (const auto& time : *times) {
        if (!time.is_number()) return result;
        const double t = time.get<double>();
        if (!std::isfinite(t) || t < 0) return result;
        stamps.push_back(t);
    }
    // Closes the last word, which has no following token to take its end from.
    const double segment_end = static_cast<double>(samples) / kEngineRate + start;
    std::optional<Word> current;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const auto& token = (*tokens)[i].get_ref<const std::string&>();
        const double token_start = stamps[i] + start;
        const double token_end = i + 1 < stamps.size() ? stamps[i + 1] + start : segment_end;
        // A leading space starts a new word and any other token extends the current one. With
        // start 10, 32000 samples and tokens " ho", "la", " sí" at 0.1, 0.3 and 0.8, the words are
        // " hola" from 10.1 to 10.8 and " sí" from 10.8 to 12.0. The leading space stays in the
        // word's text.
        if (!token.empty() && token.front() != ' ' && current) {
            current->text += token;
            current->end = token_end;
        } else if (!token.empty()) {
            if (current) result.words.push_back(std::move(*current));
            current = Word{token, token_start, token_end};
        } else if (current) {
            // An empty token adds no text but its time still counts, so the word stretches to the
            // next token.
            current->end = token_end;
        } else {
            // An empty token before any word opens one with no text; a following token without a
            // leading space joins it and keeps this earlier start.
            current = Word{"", token_start, token_end};
        }
    }
    // Words are pushed when the next one begins, so the last is still held here.
    if (current) result.words.push_back(std::move(*current));
    return result;
}

// None covers both a decoding without an answer and an answer without usable text. The sample
// count goes along because the last word ends where the segment does.
std::optional<RecognizedText> recognize_segment(const Recognizer& recognizer, std::span<const float> samples,
                                                double start) {
    auto json = recognizer.decode(samples);
    if (!json) return std::nullopt;
    return recognized_text_from_json(*json, samples.size(), start);
}

const PhraseRecord& emit_phrase(SessionState& state, EventWriter& events, Canal canal, RecognizedText text,
                                double inicio, double fin) {
    PhraseRecord phrase;
    phrase.canal = canal;
    phrase.inicio = inicio;
    phrase.fin = fin;
    // A "yo" phrase needs no look at the turns; the other channel is split using the speaker turns
    // known at this moment.
    if (canal == Canal::yo)
        phrase.partes.push_back({std::nullopt, inicio, fin, text.text});
    else
        phrase.partes = attribute_phrase(text.text, inicio, fin, text.words, state.turnos);
    // The text is moved only now because the parts above were built from it.
    phrase.text = std::move(text.text);
    phrase.words = WordList(text.words);
    // The event is built from the stored record, not the local one, so it carries whatever storing
    // filled in.
    const auto& stored = add_phrase(state, std::move(phrase));
    emit_event(events, phrase_event(stored));
    return stored;
}

void recognize_segments(const Recognizer& recognizer, const std::vector<VadSegment>& segments,
                        SessionState& state, EventWriter& events) {
    for (const auto& segment : segments) {
        auto text = recognize_segment(recognizer, segment.samples, segment.start);
        if (!text) continue;
        // The end follows from the sample count: 24000 samples from 3.0 s end at 4.5 s.
        const double fin = segment.start + static_cast<double>(segment.samples.size()) / kEngineRate;
        emit_phrase(state, events, Canal::ellos, std::move(*text), segment.start, fin);
    }
}

SegmentRecognizer recognizer_of(std::shared_ptr<const Recognizer> recognizer) {
    // The closure shares ownership, so the model stays loaded while any copy of the function
    // exists.
    return [recognizer = std::move(recognizer)](std::span<const float> samples, double start) {
        return recognize_segment(*recognizer, samples, start);
    };
}

void recognition_worker(QueueReceiver<SpeechSegment> queue, SegmentRecognizer recognize,
                        std::shared_ptr<base::Guarded<SessionState>> state, std::shared_ptr<EventWriter> events) {
    platform::name_current_thread("voz-transcribe");
    while (auto segment = queue.wait()) {
        // Decoding is the slow step and runs before the lock is taken, leaving the state free for
        // other threads meanwhile.
        auto text = recognize(segment->samples, segment->start);
        if (!text) continue;
        const double fin = segment->start + static_cast<double>(segment->samples.size()) / kEngineRate;
        // Storing and emitting share one lock, so phrase events leave in the order the phrases
        // were stored.
        state->with_lock([&](SessionState& held) {
            emit_phrase(held, *events, segment->canal, std::move(*text), segment->start, fin);
        });
    }
}

}  // namespace savrun::voz
