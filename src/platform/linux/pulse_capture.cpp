// Capture through libpulse's threaded main loop (PulseAudio, or PipeWire's
// pulse server). "The microphone" is the default source unless that source
// is a sink's monitor; "the output" is the monitor of the default sink. Each
// stream records from its device by name, never from a default alias.
//
// libpulse is loaded when a device is first asked for, not with the
// program: with its own dependencies it is a dozen libraries that every
// start of the window would otherwise map and link for nothing.
#include "base/error.h"
#include "platform/audio_capture.h"
#include "platform/linux/shared_library.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace savrun::platform {

namespace {

// The libpulse functions called here. Each is a pointer of this namespace
// named as the function: the calls below read as calls of the library and
// reach the loaded one (a pointer, unlike a function, also keeps
// argument-dependent lookup from finding the library's own declaration).
#define SAVRUN_PULSE_CALLS(X) \
    X(pa_channel_map_init_auto) \
    X(pa_channel_map_init_extend) \
    X(pa_context_connect) \
    X(pa_context_disconnect) \
    X(pa_context_errno) \
    X(pa_context_get_server_info) \
    X(pa_context_get_sink_info_by_name) \
    X(pa_context_get_source_info_by_name) \
    X(pa_context_get_state) \
    X(pa_context_new) \
    X(pa_context_rttime_new) \
    X(pa_context_set_state_callback) \
    X(pa_context_unref) \
    X(pa_operation_cancel) \
    X(pa_operation_get_state) \
    X(pa_operation_unref) \
    X(pa_parse_sample_format) \
    X(pa_rtclock_now) \
    X(pa_sample_format_to_string) \
    X(pa_sample_spec_valid) \
    X(pa_stream_connect_record) \
    X(pa_stream_disconnect) \
    X(pa_stream_drop) \
    X(pa_stream_get_state) \
    X(pa_stream_new) \
    X(pa_stream_peek) \
    X(pa_stream_set_moved_callback) \
    X(pa_stream_set_read_callback) \
    X(pa_stream_set_state_callback) \
    X(pa_stream_unref) \
    X(pa_strerror) \
    X(pa_threaded_mainloop_free) \
    X(pa_threaded_mainloop_get_api) \
    X(pa_threaded_mainloop_lock) \
    X(pa_threaded_mainloop_new) \
    X(pa_threaded_mainloop_signal) \
    X(pa_threaded_mainloop_start) \
    X(pa_threaded_mainloop_stop) \
    X(pa_threaded_mainloop_unlock) \
    X(pa_threaded_mainloop_wait) \
    X(pa_usec_to_bytes)

// Set once, by the first load; read only after it (see `pulse_missing`).
SAVRUN_PULSE_CALLS(SAVRUN_LIBRARY_POINTER)

// The client library by its soname, which has named its interface since 0.9.
constexpr const char* kPulseLibrary = "libpulse.so.0";

std::optional<std::string> load_pulse() {
    linux_library::Loading library(kPulseLibrary);
    if (!library.handle) return library.missing;
    SAVRUN_PULSE_CALLS(SAVRUN_LIBRARY_LOOKUP)
    return library.missing;
}

// Why libpulse could not be loaded, or nothing once it is: every entry point
// asks first, and the first to ask loads it (once, for every thread).
const std::optional<std::string>& pulse_missing() {
    static const std::optional<std::string> missing = load_pulse();
    return missing;
}

// No wait on the sound server lasts longer than this.
constexpr pa_usec_t kServerWait = 5 * PA_USEC_PER_SEC;
// Delivery period asked of the server, in milliseconds of audio: the level
// meter's step, well short of the half second after which a channel's
// timeline is padded; 10 ms (WASAPI's period) woke the stream's thread and
// the channel worker ten times as often, which cost a live recording more CPU
// than its voice detectors.
constexpr std::uint32_t kFragmentMs = 100;

std::string server_error(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

CaptureFormat capture_format(const pa_sample_spec& spec) {
    CaptureFormat out;
    out.channels = spec.channels;
    out.rate = spec.rate;
    switch (spec.format) {
        case PA_SAMPLE_S16LE: out.format = SampleFormat::i16; break;
        case PA_SAMPLE_S32LE: out.format = SampleFormat::i32; break;
        case PA_SAMPLE_FLOAT32LE: out.format = SampleFormat::f32; break;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24_32LE: out.format = SampleFormat::i24; break;
        case PA_SAMPLE_U8: out.format = SampleFormat::u8; break;
        case PA_SAMPLE_ALAW: out.format = SampleFormat::alaw; break;
        case PA_SAMPLE_ULAW: out.format = SampleFormat::ulaw; break;
        default: break;
    }
    if (out.format) {
        out.format_name = std::string(sample_format_name(*out.format));
    } else {
        const char* name = pa_sample_format_to_string(spec.format);
        out.format_name = name != nullptr ? name : "desconocido";
    }
    return out;
}

// A threaded main loop with a connected context. Every member is used with
// the loop's lock held, except open and the destructor.
class Connection {
public:
    static std::expected<std::unique_ptr<Connection>, std::string> open() {
        std::unique_ptr<Connection> c(new Connection());
        c->loop_ = pa_threaded_mainloop_new();
        if (c->loop_ == nullptr) return std::unexpected(std::string("pa_threaded_mainloop_new failed"));
        c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Savrun");
        if (c->context_ == nullptr) return std::unexpected(std::string("pa_context_new failed"));
        pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
        if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return std::unexpected(server_error(c->context_));
        if (pa_threaded_mainloop_start(c->loop_) < 0) return std::unexpected(std::string("pa_threaded_mainloop_start failed"));
        c->started_ = true;
        Lock hold(*c);
        const bool ready = c->wait_for([&] {
            const auto state = pa_context_get_state(c->context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!ready) return std::unexpected(std::string("Timeout"));
        if (pa_context_get_state(c->context_) != PA_CONTEXT_READY) return std::unexpected(server_error(c->context_));
        return c;
    }

    ~Connection() {
        if (context_ != nullptr) {
            if (started_) pa_threaded_mainloop_lock(loop_);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            if (started_) pa_threaded_mainloop_unlock(loop_);
        }
        if (loop_ != nullptr) {
            if (started_) pa_threaded_mainloop_stop(loop_);
            pa_threaded_mainloop_free(loop_);
        }
    }

    class Lock {
    public:
        explicit Lock(Connection& c) : c_(c) { pa_threaded_mainloop_lock(c_.loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(c_.loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        Connection& c_;
    };

    // Waits (lock held) until `done` or kServerWait has passed; false on
    // the time limit.
    template <typename Done>
    bool wait_for(Done done) {
        late_ = false;
        auto* timer = pa_context_rttime_new(context_, pa_rtclock_now() + kServerWait, &Connection::on_timer, this);
        while (!done() && !late_) pa_threaded_mainloop_wait(loop_);
        if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        return done();
    }

    // Runs an operation (lock held) to its end within the time limit.
    bool finish(pa_operation* op) {
        if (op == nullptr) return false;
        const bool ended = wait_for([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!ended) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ended;
    }

    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

private:
    Connection() = default;
    static void on_state(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }
    static void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<Connection*>(self)->late_ = true;
        static_cast<Connection*>(self)->signal();
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
    bool late_ = false;
};

struct ServerDefaults {
    std::string sink;
    std::string source;
};

std::optional<ServerDefaults> server_defaults(Connection& c) {
    struct Answer {
        Connection* c;
        std::optional<ServerDefaults> defaults;
    } answer{&c, std::nullopt};
    auto* op = pa_context_get_server_info(
        c.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* a = static_cast<Answer*>(data);
            if (info != nullptr)
                a->defaults = ServerDefaults{info->default_sink_name ? info->default_sink_name : "",
                                             info->default_source_name ? info->default_source_name : ""};
            a->c->signal();
        },
        &answer);
    if (!c.finish(op)) return std::nullopt;
    return answer.defaults;
}

struct DeviceAnswer {
    Connection* c;
    bool found = false;
    bool is_monitor = false;
    CaptureDevice device;
};

// The name, description and format every device answer has; `extra` adds
// what differs between sources and sinks.
template <typename Info, typename Extra>
void take_device(DeviceAnswer& answer, const Info* info, int eol, Extra extra) {
    if (eol == 0 && info != nullptr && !answer.found) {
        answer.found = true;
        answer.device.id = info->name;
        if (info->description != nullptr && *info->description != '\0') answer.device.name = info->description;
        answer.device.format = capture_format(info->sample_spec);
        extra(*info);
    }
    answer.c->signal();
}

std::optional<DeviceAnswer> finished(Connection& c, pa_operation* op, DeviceAnswer& answer) {
    if (!c.finish(op)) return std::nullopt;
    return answer;
}

std::optional<DeviceAnswer> source_by_name(Connection& c, const std::string& name) {
    DeviceAnswer answer{&c};
    auto* op = pa_context_get_source_info_by_name(
        c.context(), name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* a = static_cast<DeviceAnswer*>(data);
            take_device(*a, info, eol, [a](const pa_source_info& source) {
                a->is_monitor = source.monitor_of_sink != PA_INVALID_INDEX;
                a->device.source = source.name;
            });
        },
        &answer);
    return finished(c, op, answer);
}

std::optional<DeviceAnswer> sink_by_name(Connection& c, const std::string& name) {
    DeviceAnswer answer{&c};
    auto* op = pa_context_get_sink_info_by_name(
        c.context(), name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* a = static_cast<DeviceAnswer*>(data);
            take_device(*a, info, eol, [a](const pa_sink_info& sink) {
                a->device.source = sink.monitor_source_name != nullptr ? sink.monitor_source_name : "";
            });
        },
        &answer);
    return finished(c, op, answer);
}

// The default device of the kind; failure texts as the open reports them.
std::expected<CaptureDevice, CaptureFailure> default_device(Connection& c, CaptureSource source) {
    const auto defaults = server_defaults(c);
    if (!defaults) return std::unexpected(CaptureFailure{CaptureStep::config, server_error(c.context())});
    const std::string& name = source == CaptureSource::microphone ? defaults->source : defaults->sink;
    if (name.empty()) return std::unexpected(CaptureFailure{CaptureStep::no_device, "no default device"});
    auto answer = source == CaptureSource::microphone ? source_by_name(c, name) : sink_by_name(c, name);
    if (!answer) return std::unexpected(CaptureFailure{CaptureStep::config, server_error(c.context())});
    if (!answer->found || answer->is_monitor || answer->device.source.empty())
        return std::unexpected(CaptureFailure{CaptureStep::no_device, "no default device"});
    return std::move(answer->device);
}

class PulseStream final : public CaptureStream {
public:
    PulseStream(std::unique_ptr<Connection> connection, CaptureCallbacks callbacks)
        : connection_(std::move(connection)), callbacks_(std::move(callbacks)) {}

    ~PulseStream() override {
        {
            Connection::Lock hold(*connection_);
            stopping_ = true;
            if (stream_ != nullptr) {
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_set_moved_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
        }
        // Stops the loop's thread: no callback runs after this.
        connection_.reset();
    }

    std::optional<CaptureFailure> start(const CaptureDevice& device, const pa_sample_spec& spec) {
        Connection::Lock hold(*connection_);
        pa_channel_map map;
        if (pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr)
            pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(connection_->context(), "Savrun", &spec, &map);
        if (stream_ == nullptr) return CaptureFailure{CaptureStep::open, server_error(connection_->context())};
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &spec));
        if (pa_stream_connect_record(stream_, device.source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            return CaptureFailure{CaptureStep::open, server_error(connection_->context())};
        const bool settled = connection_->wait_for([this] {
            const auto state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled) return CaptureFailure{CaptureStep::start, "Timeout"};
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return CaptureFailure{CaptureStep::start, server_error(connection_->context())};
        started_ = true;
        return std::nullopt;
    }

private:
    void report(CaptureTrouble trouble, std::string text) {
        if (stopping_ || !started_ || reported_.exchange(true)) return;
        if (callbacks_.trouble) callbacks_.trouble(trouble, std::move(text));
    }

    static void on_state(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        self->connection_->signal();
        const auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            self->report(CaptureTrouble::device_gone, std::string());
    }

    static void on_moved(pa_stream*, void* data) {
        static_cast<PulseStream*>(data)->report(CaptureTrouble::route_changed, std::string());
    }

    static void on_read(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        for (;;) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
            if (bytes != nullptr && self->callbacks_.data)
                self->callbacks_.data(std::span(static_cast<const std::byte*>(bytes), size));
            pa_stream_drop(stream);
        }
    }

    std::unique_ptr<Connection> connection_;
    CaptureCallbacks callbacks_;
    pa_stream* stream_ = nullptr;
    bool stopping_ = false;
    bool started_ = false;
    std::atomic<bool> reported_{false};
};

std::optional<pa_sample_format_t> pulse_format(const std::string& name) {
    const auto format = pa_parse_sample_format(name == "i16"   ? "s16le"
                                               : name == "i32" ? "s32le"
                                               : name == "f32" ? "float32le"
                                               : name == "u8"  ? "u8"
                                                               : name.c_str());
    if (format == PA_SAMPLE_INVALID) return std::nullopt;
    return format;
}

}  // namespace

std::expected<CaptureDevice, CaptureFailure> default_capture_device(CaptureSource source) {
    if (const auto& missing = pulse_missing()) return std::unexpected(CaptureFailure{CaptureStep::no_device, *missing});
    auto connection = TRY(Connection::open(), [&](auto&& e) { return CaptureFailure{CaptureStep::no_device, e}; });
    Connection::Lock hold(*connection);
    return default_device(*connection, source);
}

std::optional<std::string> default_capture_device_id(CaptureSource source) {
    if (pulse_missing()) return std::nullopt;
    // A recording asks this of both channels every 2 s: one connection is
    // kept for the questions (a new one costs a thread, a handshake and a
    // shared-memory pool each time), opened again when the server it reached
    // went away or the environment names another one. Never destroyed: it
    // outlives every caller, and its thread ends with the process.
    struct Kept {
        std::mutex lock;
        std::unique_ptr<Connection> connection;
        std::string server;
    };
    static auto* kept = new Kept();
    auto server_named = [] {
        const char* server = std::getenv("PULSE_SERVER");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        return std::string(server ? server : "") + '\n' + (runtime ? runtime : "");
    };
    std::lock_guard hold_kept(kept->lock);
    const auto server = server_named();
    if (kept->connection && kept->server == server) {
        Connection::Lock hold(*kept->connection);
        if (pa_context_get_state(kept->connection->context()) == PA_CONTEXT_READY) {
            auto device = default_device(*kept->connection, source);
            if (device) return device->id;
            if (pa_context_get_state(kept->connection->context()) == PA_CONTEXT_READY) return std::nullopt;
        }
    }
    kept->connection.reset();
    auto opened = Connection::open();
    if (!opened) return std::nullopt;
    kept->connection = std::move(*opened);
    kept->server = server;
    Connection::Lock hold(*kept->connection);
    auto device = default_device(*kept->connection, source);
    if (!device) return std::nullopt;
    return device->id;
}

std::expected<std::unique_ptr<CaptureStream>, CaptureFailure> start_capture(CaptureSource, const CaptureDevice& device,
                                                                           CaptureCallbacks callbacks) {
    if (const auto& missing = pulse_missing()) return std::unexpected(CaptureFailure{CaptureStep::open, *missing});
    auto format = pulse_format(device.format.format_name);
    if (!format) return std::unexpected(CaptureFailure{CaptureStep::open, "Invalid argument"});
    pa_sample_spec spec{*format, device.format.rate, static_cast<std::uint8_t>(device.format.channels)};
    if (!pa_sample_spec_valid(&spec)) return std::unexpected(CaptureFailure{CaptureStep::open, "Invalid argument"});
    auto connection = TRY(Connection::open(), [&](auto&& e) { return CaptureFailure{CaptureStep::open, e}; });
    auto stream = std::make_unique<PulseStream>(std::move(connection), std::move(callbacks));
    if (auto failure = stream->start(device, spec)) return std::unexpected(std::move(*failure));
    return stream;
}

}  // namespace savrun::platform
