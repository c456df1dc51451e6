#pragma once

// A private PulseAudio for tests: null sinks (by default two,
// "nadrel_route_one" and "nadrel_route_two"; the first is the default) and
// a native socket in a temporary folder, under a temporary HOME, stopped
// with the test. Sinks may carry properties, such as the "alsa.card" a
// sound server writes on the sinks of a sound card.
//
// Running as root: PulseAudio only warns ("This program is not intended to
// be run as root") when started without --system, so the same command line
// works for root in CI and for an ordinary user. "-n" loads no default
// script, so nothing touches a sound card, D-Bus or the user's own server.

#include "Platform/SoundServer/PulseSoundServer.hpp"
#include "tests/Platform/Keychain/ChildProcess.hpp"
#include "tests/Support/TempFolder.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nadrel::testing {

class PrivatePulseServer {
public:
    static constexpr const char* kFirstSink = "nadrel_route_one";
    static constexpr const char* kSecondSink = "nadrel_route_two";

    struct Sink {
        std::string name;
        /// The module's sink_properties ("device.description=Route-One alsa.card=1").
        std::string properties;
    };

    PrivatePulseServer()
        : PrivatePulseServer({{kFirstSink, "device.description=Route-One"},
                              {kSecondSink, "device.description=Route-Two"}}) {}

    /// The first sink is the default.
    explicit PrivatePulseServer(const std::vector<Sink>& sinks) {
        const auto home = folder_ / "home";
        const auto run = folder_ / "run";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(run);
        socket_ = (run / "native").string();
        const auto script = folder_ / "server.pa";
        {
            std::ofstream out(script);
            // Quoted, so a value list with spaces stays one argument.
            for (const auto& sink : sinks)
                out << "load-module module-null-sink sink_name=" << sink.name << " sink_properties=\""
                    << sink.properties << "\"\n";
            if (!sinks.empty()) out << "set-default-sink " << sinks.front().name << "\n";
            out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_ << "\n";
        }
        if (!hasProgram("pulseaudio")) return;
        child_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--disable-shm=yes", "-F", script.string()},
            ChildProcess::Options{{"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(),
                                   "PULSE_RUNTIME_PATH=" + run.string(), "PULSE_STATE_PATH=" + home.string(),
                                   "XDG_CONFIG_HOME=" + (home / "config").string()},
                                  std::nullopt,
                                  false});
        if (!child_->started()) return;
        // The socket appears once the sinks exist; the server answers soon
        // after. Bounded so that a server that never comes up fails the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                PulseSoundServer(server(), std::chrono::milliseconds(2000)).outputDevices();
                ready_ = true;
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }

    /// Whether pulseaudio is installed, started and answers.
    bool ready() const { return ready_; }
    /// The server address for PULSE_SERVER or PulseSoundServer.
    std::string server() const { return "unix:" + socket_; }
    /// A cookie file that the client may create without touching the real HOME.
    std::string cookieFile() const { return (folder_ / "client-cookie").string(); }

private:
    TempFolder folder_;
    std::string socket_;
    std::unique_ptr<ChildProcess> child_;
    bool ready_ = false;
};

}  // namespace nadrel::testing
