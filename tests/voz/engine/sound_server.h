// A private PulseAudio server started for one test, with null sinks as
// outputs and a pipe source as the microphone.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace savrun::voz {

inline constexpr const char* kSpeakers =
    "load-module module-null-sink sink_name=altavoces rate=48000 channels=2 format=float32le "
    "sink_properties=device.description=Altavoces\n";
inline constexpr const char* kHeadphones = "load-module module-null-sink sink_name=audifonos rate=44100 channels=2\n";

class SoundServer : public ::testing::Test {
protected:
    // Starts the server with the native protocol and `modules`.
    void start(const std::string& modules) {
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        const auto script = dir_ / "servidor.pa";
        std::ofstream(script) << "load-module module-native-protocol-unix auth-anonymous=1\n" << modules;
        env_.set("XDG_RUNTIME_DIR", dir_.path().string());
        env_.set("PULSE_SERVER", "unix:" + (dir_ / "pulse" / "native").string());
        // Kept off the session bus: a server there takes a bus name only one
        // server of the session may hold, so tests running at once would stop
        // each other's servers from starting.
        const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS HOME='" + dir_.path().string() +
                                    "' pulseaudio -n -F '" + script.string() +
                                    "' --daemonize=yes --exit-idle-time=-1 --log-target=stderr 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << "pulseaudio did not start";
        started_ = true;
    }
    void TearDown() override {
        if (started_) static_cast<void>(std::system("pulseaudio -k 2>/dev/null"));
    }
    static void pactl(const std::string& args) {
        ASSERT_EQ(std::system(("pactl " + args + " >/dev/null").c_str()), 0) << args;
    }
    // The index of the module that loaded the named sink.
    static std::string module_of(const std::string& sink) {
        const std::string command = "pactl list short modules | grep 'sink_name=" + sink + " ' | cut -f1";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[64];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            ::pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    testing::TempDir dir_;
    testing::ScopedEnv env_;
    bool started_ = false;
};

}  // namespace savrun::voz
