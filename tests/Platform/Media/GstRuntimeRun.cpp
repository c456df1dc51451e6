// A process that uses GStreamer as the program does, for tests that watch
// what such a process leaves behind: the runtime's initialisation, then a
// player that plays the file given first to its end and sees the file
// given second fail. Exits 0 when both went so, 1 when they did not, 2 on
// wrong arguments.
#include "Platform/Media/GstRuntime.hpp"
#include "Platform/Media/MediaPlayer.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

// GStreamer's quark table shows as a leak at exit (see GstRuntimeTests).
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

using nadrel::media::MediaPlayer;
using nadrel::media::MediaPlayerEvent;
using Kind = MediaPlayerEvent::Kind;

/// The first ended or failed event of each generation.
class Outcomes {
public:
    void note(const MediaPlayerEvent& event) {
        if (event.kind != Kind::ended && event.kind != Kind::failed) return;
        std::lock_guard lock(mutex_);
        outcomes_.try_emplace(event.generation, event.kind);
        changed_.notify_all();
    }

    std::optional<Kind> await(std::uint64_t generation) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return outcomes_.contains(generation); });
        const auto found = outcomes_.find(generation);
        return found != outcomes_.end() ? std::optional<Kind>(found->second) : std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Kind> outcomes_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (!nadrel::media::initialiseGStreamer()) return 1;
    Outcomes outcomes;
    nadrel::media::MediaPlayerOptions options;
    options.sink = nadrel::media::MediaPlayerOptions::Sink::fake;
    options.sync = false;
    MediaPlayer player(options, [&](const MediaPlayerEvent& event) { outcomes.note(event); });
    player.play();
    const bool played = outcomes.await(player.loadFile(std::filesystem::path(argv[1]))) == Kind::ended;
    const bool refused = outcomes.await(player.loadFile(std::filesystem::path(argv[2]))) == Kind::failed;
    player.unload();
    return played && refused ? 0 : 1;
}
