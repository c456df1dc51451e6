#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nadrel::testing {

/// The level of what reaches a PulseAudio sink, read from its monitor
/// source with `parec` (16-bit stereo at 44.1 kHz) in windows of 20 ms.
/// A window is loud when its RMS is above -40 dBFS; the null sink's monitor
/// gives exact zeros while nothing plays. The pitch of a loud window is
/// its left channel's zero crossings, which for the journey's pure tones
/// tells one track from another.
class SinkLevelMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kLoudRms = 0.01;

    explicit SinkLevelMeter(const std::string& sink) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"parec",         "--device=" + sink + ".monitor", "--format=s16le", "--rate=44100",
                                      "--channels=2",  "--raw",                         "--latency-msec=10"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (spawned != 0) {
            ::close(pipeEnds[0]);
            pid_ = -1;
            return;
        }
        fd_ = pipeEnds[0];
        reader_ = std::thread([this] { read(); });
    }
    ~SinkLevelMeter() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    SinkLevelMeter(const SinkLevelMeter&) = delete;
    SinkLevelMeter& operator=(const SinkLevelMeter&) = delete;

    bool started() const { return pid_ > 0; }
    /// Whether parec has delivered any window yet (the stream is open).
    bool listening() const { return windows_.load() > 0; }

    /// The time of the first loud window that began at or after `since`,
    /// or none yet.
    std::optional<Clock::time_point> firstLoudSince(Clock::time_point since) const {
        std::lock_guard lock(mutex_);
        for (const auto& at : loud_)
            if (at >= since) return at;
        return std::nullopt;
    }
    /// Whether every window of the last `span` was silent (and at least
    /// one window arrived in it).
    bool silentFor(Clock::duration span) const {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        if (lastWindow_ < now - span / 2) return false;
        return loud_.empty() || loud_.back() < now - span;
    }
    /// The median pitch in hertz of the first `windows` loud windows at or
    /// after `since`; none until that many have arrived.
    std::optional<double> pitchSince(Clock::time_point since, std::size_t windows = 10) const {
        std::vector<double> pitches;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [at, hertz] : pitches_)
                if (at >= since && pitches.size() < windows) pitches.push_back(hertz);
        }
        if (pitches.size() < windows) return std::nullopt;
        std::nth_element(pitches.begin(), pitches.begin() + windows / 2, pitches.end());
        return pitches[windows / 2];
    }
    /// The RMS of the loudest window since `since`, for messages.
    double peakSince(Clock::time_point since) const {
        std::lock_guard lock(mutex_);
        double peak = 0;
        for (const auto& [at, rms] : levels_)
            if (at >= since && rms > peak) peak = rms;
        return peak;
    }

private:
    void read() {
        constexpr std::size_t kWindowBytes = 882 * 4;  // 20 ms of 16-bit stereo
        std::vector<std::uint8_t> window;
        std::uint8_t buffer[4096];
        for (;;) {
            const auto got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) return;
            window.insert(window.end(), buffer, buffer + got);
            while (window.size() >= kWindowBytes) {
                double sum = 0;
                int crossings = 0;
                int lastSign = 0;
                for (std::size_t at = 0; at + 1 < kWindowBytes; at += 2) {
                    const auto sample = static_cast<std::int16_t>(window[at] | (window[at + 1] << 8));
                    const double value = sample / 32768.0;
                    sum += value * value;
                    if (at % 4 != 0 || sample == 0) continue;  // the left channel's non-zero samples
                    const int sign = sample > 0 ? 1 : -1;
                    if (lastSign != 0 && sign != lastSign) ++crossings;
                    lastSign = sign;
                }
                window.erase(window.begin(), window.begin() + kWindowBytes);
                const double rms = std::sqrt(sum / (kWindowBytes / 2));
                const auto now = Clock::now();
                std::lock_guard lock(mutex_);
                lastWindow_ = now;
                if (rms > kLoudRms) {
                    loud_.push_back(now);
                    pitches_.emplace_back(now, crossings / 2.0 / 0.02);
                }
                levels_.emplace_back(now, rms);
                if (levels_.size() > 20'000) levels_.erase(levels_.begin(), levels_.begin() + 10'000);
                if (loud_.size() > 20'000) loud_.erase(loud_.begin(), loud_.begin() + 10'000);
                if (pitches_.size() > 20'000) pitches_.erase(pitches_.begin(), pitches_.begin() + 10'000);
                ++windows_;
            }
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> loud_;
    std::vector<std::pair<Clock::time_point, double>> levels_;
    std::vector<std::pair<Clock::time_point, double>> pitches_;
    Clock::time_point lastWindow_{};
    std::atomic<long> windows_{0};
};

}  // namespace nadrel::testing
