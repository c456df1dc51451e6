#pragma once

#include "Nadrel/Playback/Gst/GstPlaybackBackend.hpp"
#include "tests/Support/ManualExecutor.hpp"
#include "tests/Support/ReferringBodies.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nadrel::testing {

/// Media files made once per test program by ffmpeg and flac.
class GstTestMedia {
public:
    static const GstTestMedia& shared() {
        static const GstTestMedia media;
        return media;
    }

    std::filesystem::path folder() const { return folder_; }
    std::filesystem::path file(const std::string& name) const { return folder_ / name; }

    /// Runs a shell command quietly; false when it failed.
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

private:
    GstTestMedia() {
        folder_ = std::filesystem::temp_directory_path() / ("nadrel-gst-media-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        const std::string tone = "ffmpeg -y -nostdin -f lavfi -i sine=frequency=440:duration=1.5:sample_rate=44100 ";
        const auto in = [&](const std::string& name) { return "'" + (folder_ / name).string() + "'"; };
        ok_ = run(tone + "-ac 2 " + in("tone.wav")) &&
              run("flac -s -f -o " + in("tone.flac") + " " + in("tone.wav")) &&
              run(tone + "-c:a libmp3lame -b:a 128k " + in("tone.mp3")) &&
              run(tone + "-c:a libopus -b:a 96k " + in("tone.opus")) &&
              run(tone + "-c:a alac " + in("tone-alac.m4a")) &&
              run(tone + "-c:a aac -b:a 128k " + in("tone-aac.m4a")) &&
              // A ramp whose sample value tells its own time: 0.45 * t full scale.
              run("ffmpeg -y -nostdin -f lavfi -i \"aevalsrc=exprs=0.45*t:s=44100:d=2\" -c:a pcm_s16le " +
                  in("ramp.wav")) &&
              run("flac -s -f -o " + in("ramp.flac") + " " + in("ramp.wav"));
        std::ofstream corrupt(folder_ / "corrupt.flac", std::ios::binary);
        for (int i = 0; i < 64 * 1024; ++i) corrupt.put(static_cast<char>((i * 7919 + 13) % 251));
        // Names the tone beside it, by a relative address as a real one may.
        std::ofstream(folder_ / "reference.mov", std::ios::binary) << referenceMovie("tone.wav");
    }
    ~GstTestMedia() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

public:
    bool ok() const { return ok_; }

private:
    std::filesystem::path folder_;
    bool ok_ = false;
};

/// Drains the executor until `done` holds; false after `limit` of real time
/// (a bound on waiting for the pipeline, never a time-out under test).
inline bool drainUntil(ManualExecutor& main, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        main.drain();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

/// What a backend reported through its callbacks, all on the main executor.
struct BackendEvents {
    std::vector<std::exception_ptr> failures;
    int stalls = 0;
    int ends = 0;
    std::vector<double> times;
    bool offMain = false;

    void attach(NadrelPlaybackBackend& backend, ManualExecutor& main) {
        backend.onItemFailure = [this, &main](std::exception_ptr error) {
            offMain |= !main.isCurrent();
            failures.push_back(error);
        };
        backend.onPlaybackStall = [this, &main] {
            offMain |= !main.isCurrent();
            ++stalls;
        };
        backend.onPlaybackEnded = [this, &main] {
            offMain |= !main.isCurrent();
            ++ends;
        };
        backend.onTimeUpdate = [this, &main](double seconds) {
            offMain |= !main.isCurrent();
            times.push_back(seconds);
        };
    }
};

/// A preparation's result once its completion ran.
struct PreparationResult {
    std::optional<TimelinePreparation> result;
    std::function<void(TimelinePreparation)> completion() {
        return [this](TimelinePreparation value) { result = std::move(value); };
    }
    template <typename ErrorType>
    bool failedWith() const {
        if (!result || result->succeeded()) return false;
        try {
            std::rethrow_exception(result->error);
        } catch (const ErrorType&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

}  // namespace nadrel::testing
