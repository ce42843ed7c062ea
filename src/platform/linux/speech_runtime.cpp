#include "platform/speech_runtime.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/process_info.h"

namespace savrun::platform {

namespace {

template <typename Fn>
bool resolve(void* handle, const char* name, Fn& slot, std::string& reason) {
    ::dlerror();
    void* found = ::dlsym(handle, name);
    if (found == nullptr) {
        const char* why = ::dlerror();
        reason = why != nullptr ? why : std::string("no symbol ") + name;
        return false;
    }
    slot = reinterpret_cast<Fn>(found);
    return true;
}

bool resolve_all(void* h, sherpa::Runtime& r, std::string& reason) {
    return resolve(h, "SherpaOnnxGetVersionStr", r.GetVersionStr, reason) &&
           resolve(h, "SherpaOnnxCreateOfflineRecognizer", r.CreateOfflineRecognizer, reason) &&
           resolve(h, "SherpaOnnxDestroyOfflineRecognizer", r.DestroyOfflineRecognizer, reason) &&
           resolve(h, "SherpaOnnxCreateOfflineStream", r.CreateOfflineStream, reason) &&
           resolve(h, "SherpaOnnxDestroyOfflineStream", r.DestroyOfflineStream, reason) &&
           resolve(h, "SherpaOnnxAcceptWaveformOffline", r.AcceptWaveformOffline, reason) &&
           resolve(h, "SherpaOnnxDecodeOfflineStream", r.DecodeOfflineStream, reason) &&
           resolve(h, "SherpaOnnxGetOfflineStreamResultAsJson", r.GetOfflineStreamResultAsJson, reason) &&
           resolve(h, "SherpaOnnxDestroyOfflineStreamResultJson", r.DestroyOfflineStreamResultJson, reason) &&
           resolve(h, "SherpaOnnxCreateVoiceActivityDetector", r.CreateVoiceActivityDetector, reason) &&
           resolve(h, "SherpaOnnxDestroyVoiceActivityDetector", r.DestroyVoiceActivityDetector, reason) &&
           resolve(h, "SherpaOnnxVoiceActivityDetectorAcceptWaveform", r.VoiceActivityDetectorAcceptWaveform,
                   reason) &&
           resolve(h, "SherpaOnnxVoiceActivityDetectorEmpty", r.VoiceActivityDetectorEmpty, reason) &&
           resolve(h, "SherpaOnnxVoiceActivityDetectorFront", r.VoiceActivityDetectorFront, reason) &&
           resolve(h, "SherpaOnnxVoiceActivityDetectorPop", r.VoiceActivityDetectorPop, reason) &&
           resolve(h, "SherpaOnnxVoiceActivityDetectorFlush", r.VoiceActivityDetectorFlush, reason) &&
           resolve(h, "SherpaOnnxDestroySpeechSegment", r.DestroySpeechSegment, reason) &&
           resolve(h, "SherpaOnnxCreateLinearResampler", r.CreateLinearResampler, reason) &&
           resolve(h, "SherpaOnnxDestroyLinearResampler", r.DestroyLinearResampler, reason) &&
           resolve(h, "SherpaOnnxLinearResamplerResample", r.LinearResamplerResample, reason) &&
           resolve(h, "SherpaOnnxLinearResamplerResampleFree", r.LinearResamplerResampleFree, reason);
}

struct Loaded {
    const sherpa::Runtime* runtime = nullptr;
    std::string reason;
};

}  // namespace

const sherpa::Runtime* load_speech_runtime(const std::string& library, std::string& reason) {
    static std::mutex lock;  // Lock order: a leaf lock.
    static std::map<std::string, Loaded> loaded;
    std::lock_guard hold(lock);
    auto [entry, fresh] = loaded.try_emplace(library);
    if (fresh) {
        if (!std::filesystem::path(library).is_absolute()) {
            entry->second.reason = "not an absolute path: " + library;
        } else if (void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            // Kept for the life of the process: the runtime's threads and
            // static objects outlive any one user.
            auto runtime = std::make_unique<sherpa::Runtime>();
            if (resolve_all(handle, *runtime, entry->second.reason)) entry->second.runtime = runtime.release();
        } else {
            const char* why = ::dlerror();
            entry->second.reason = why != nullptr ? why : "dlopen failed";
        }
    }
    if (entry->second.runtime == nullptr) reason = entry->second.reason;
    return entry->second.runtime;
}

const sherpa::Runtime* speech_runtime(std::string& reason) {
    auto own = own_executable_path();
    if (!own) {
        reason = own.error().message();
        return nullptr;
    }
    return load_speech_runtime((std::filesystem::path(*own).parent_path() / kSpeechRuntimeFile).string(), reason);
}

}  // namespace savrun::platform
