// The speech-recognition runtime (sherpa-onnx's C library, which brings ONNX
// Runtime with it), loaded on demand by the voice engine only.
//
// The library ships no header: the declarations below are the part of its
// C interface that the engine uses, as release 1.13.8 lays it out. The
// configuration structures are declared whole (every model family, later
// additions included) so that the library reads exactly what we wrote;
// members the engine does not use stay zero, which the library reads as
// its own defaults.
#pragma once

#include <cstdint>
#include <string>

namespace savrun::platform::sherpa {

extern "C" {

// ---- Offline (whole-segment) recognition ----------------------------------

struct OfflineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};
// The families that read one model file.
struct OfflineSingleModelConfig {
    const char* model;
};

struct OfflineWhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    std::int32_t tail_paddings;
    std::int32_t enable_token_timestamps;
    std::int32_t enable_segment_timestamps;
};
struct OfflineSenseVoiceModelConfig {
    const char* model;
    const char* language;
    std::int32_t use_itn;
};
struct OfflineMoonshineModelConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
    const char* merged_decoder;
};
struct OfflineFireRedAsrModelConfig {
    const char* encoder;
    const char* decoder;
};
struct OfflineCanaryModelConfig {
    const char* encoder;
    const char* decoder;
    const char* src_lang;
    const char* tgt_lang;
    std::int32_t use_pnc;
};
struct OfflineFunAsrNanoModelConfig {
    const char* encoder_adaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* system_prompt;
    const char* user_prompt;
    std::int32_t max_new_tokens;
    float temperature;
    float top_p;
    std::int32_t seed;
    const char* language;
    std::int32_t itn;
    const char* hotwords;
};
struct OfflineQwen3AsrModelConfig {
    const char* conv_frontend;
    const char* encoder;
    const char* decoder;
    const char* tokenizer;
    std::int32_t max_total_len;
    std::int32_t max_new_tokens;
    float temperature;
    float top_p;
    std::int32_t seed;
    const char* hotwords;
};
struct OfflineCohereTranscribeModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    std::int32_t use_punct;
    std::int32_t use_itn;
};

struct OfflineModelConfig {
    OfflineTransducerModelConfig transducer;
    OfflineSingleModelConfig paraformer;
    OfflineSingleModelConfig nemo_ctc;
    OfflineWhisperModelConfig whisper;
    OfflineSingleModelConfig tdnn;
    const char* tokens;
    std::int32_t num_threads;
    std::int32_t debug;
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    OfflineSenseVoiceModelConfig sense_voice;
    OfflineMoonshineModelConfig moonshine;
    OfflineFireRedAsrModelConfig fire_red_asr;
    OfflineSingleModelConfig dolphin;
    OfflineSingleModelConfig zipformer_ctc;
    OfflineCanaryModelConfig canary;
    OfflineSingleModelConfig wenet_ctc;
    OfflineSingleModelConfig omnilingual;
    OfflineSingleModelConfig medasr;
    OfflineFunAsrNanoModelConfig funasr_nano;
    OfflineSingleModelConfig fire_red_asr_ctc;
    OfflineQwen3AsrModelConfig qwen3_asr;
    OfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct OfflineLMConfig {
    const char* model;
    float scale;
};
struct FeatureConfig {
    std::int32_t sample_rate;
    std::int32_t feature_dim;
};
struct HomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

struct OfflineRecognizerConfig {
    FeatureConfig feat_config;
    OfflineModelConfig model_config;
    OfflineLMConfig lm_config;
    const char* decoding_method;
    std::int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    HomophoneReplacerConfig hr;
};

struct OfflineRecognizer;
struct OfflineStream;

// ---- Voice activity -------------------------------------------------------

struct SileroVadModelConfig {
    const char* model;
    float threshold;
    float min_silence_duration;
    float min_speech_duration;
    std::int32_t window_size;
    float max_speech_duration;
};
// The same fields for the other detector family.
using TenVadModelConfig = SileroVadModelConfig;
struct VadModelConfig {
    SileroVadModelConfig silero_vad;
    std::int32_t sample_rate;
    std::int32_t num_threads;
    const char* provider;
    std::int32_t debug;
    TenVadModelConfig ten_vad;
};

struct SpeechSegment {
    std::int32_t start;  // index of the first sample in the detector's input
    float* samples;
    std::int32_t n;
};

struct VoiceActivityDetector;

// ---- Resampling -----------------------------------------------------------

struct ResampleOut {
    const float* samples;
    std::int32_t n;
};

struct LinearResampler;

}  // extern "C"

// The library's functions the engine calls, resolved once.
struct Runtime {
    const char* (*GetVersionStr)();

    const OfflineRecognizer* (*CreateOfflineRecognizer)(const OfflineRecognizerConfig*);
    void (*DestroyOfflineRecognizer)(const OfflineRecognizer*);
    const OfflineStream* (*CreateOfflineStream)(const OfflineRecognizer*);
    void (*DestroyOfflineStream)(const OfflineStream*);
    void (*AcceptWaveformOffline)(const OfflineStream*, std::int32_t sample_rate, const float* samples,
                                  std::int32_t n);
    void (*DecodeOfflineStream)(const OfflineRecognizer*, const OfflineStream*);
    const char* (*GetOfflineStreamResultAsJson)(const OfflineStream*);
    void (*DestroyOfflineStreamResultJson)(const char*);

    const VoiceActivityDetector* (*CreateVoiceActivityDetector)(const VadModelConfig*, float buffer_seconds);
    void (*DestroyVoiceActivityDetector)(const VoiceActivityDetector*);
    void (*VoiceActivityDetectorAcceptWaveform)(const VoiceActivityDetector*, const float* samples, std::int32_t n);
    std::int32_t (*VoiceActivityDetectorEmpty)(const VoiceActivityDetector*);
    const SpeechSegment* (*VoiceActivityDetectorFront)(const VoiceActivityDetector*);
    void (*VoiceActivityDetectorPop)(const VoiceActivityDetector*);
    void (*VoiceActivityDetectorFlush)(const VoiceActivityDetector*);
    void (*DestroySpeechSegment)(const SpeechSegment*);

    const LinearResampler* (*CreateLinearResampler)(std::int32_t rate_in, std::int32_t rate_out, float cutoff_hz,
                                                    std::int32_t num_zeros);
    void (*DestroyLinearResampler)(const LinearResampler*);
    const ResampleOut* (*LinearResamplerResample)(const LinearResampler*, const float* input, std::int32_t n,
                                                  std::int32_t flush);
    void (*LinearResamplerResampleFree)(const ResampleOut*);
};

}  // namespace savrun::platform::sherpa

namespace savrun::platform {

// The library's file name; it lies beside the executable, with ONNX
// Runtime's beside it.
inline constexpr const char* kSpeechRuntimeFile = "libsherpa-onnx-c-api.so";

// The runtime loaded from `library` (an absolute path), every function
// resolved; the system's reason on failure. Loaded once per path and kept
// for the life of the process.
const sherpa::Runtime* load_speech_runtime(const std::string& library, std::string& reason);

// The runtime beside the running executable.
const sherpa::Runtime* speech_runtime(std::string& reason);

}  // namespace savrun::platform
