// The playback hooks: the engine asks for offline files of queue tracks
// and for DSD sources on the exclusive path, and reports each start.
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Offline/OfflineDownloadManager.hpp"
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Playback/ExclusiveFormats.hpp"
#include "Nadrel/ViewModel/DSDSourceFactory.hpp"
#include "Nadrel/ViewModel/LibraryViewModel.hpp"
#include "Nadrel/ViewModel/PlaybackTrackRules.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "SorvanCore/DSD/SVCoreFileByteSource.hpp"

#include <cctype>
#include <mutex>

namespace nadrel {

namespace {

/// The engine waits for every answer, so one is given even when the view
/// model goes away mid-way: whichever copy of this holder dies last without
/// having answered posts "none" to the main thread.
template <typename Value>
class HookAnswer {
public:
    HookAnswer(std::function<void(Value)> answer, MainExecutor& main)
        : state_(std::make_shared<State>(std::move(answer), main)) {}

    void operator()(Value value) const { state_->give(std::move(value)); }

private:
    struct State {
        State(std::function<void(Value)> fn, MainExecutor& executor) : answer(std::move(fn)), main(executor) {}
        ~State() {
            if (!answer) return;
            main.post([answer = std::move(answer)] { answer(Value{}); });
        }
        void give(Value value) {
            auto fn = std::move(answer);
            answer = nullptr;
            if (fn) fn(std::move(value));
        }
        std::function<void(Value)> answer;
        MainExecutor& main;
    };
    std::shared_ptr<State> state_;
};

bool hasHTTPScheme(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme.rfind("http", 0) == 0;
}

std::optional<std::string> activeServerIDOf(const std::optional<NadrelServer>& server) {
    return server ? std::optional<std::string>(server->id) : std::nullopt;
}

}  // namespace

// --- seams --------------------------------------------------------------------

void LibraryViewModel::setDSDSourceFactory(std::shared_ptr<DSDSourceFactory> factory) {
    dsdSources_ = factory ? std::move(factory) : std::make_shared<UnavailableDSDSourceFactory>();
}

void LibraryViewModel::setOutputDeviceSystem(audio::OutputDeviceSystem* system) { outputDevices_ = system; }

void LibraryViewModel::observePlaybackHandoffs(PlaybackHandoffObserver observer) {
    playbackHandoffObserver_ = std::move(observer);
}

void LibraryViewModel::handOffScrobble(const Track& track, const Album& album) {
    if (playbackHandoffObserver_.scrobble) playbackHandoffObserver_.scrobble(track, album);
    scheduleScrobble(track, album);
}

void LibraryViewModel::handOffLargeCover(const Album& album) {
    constexpr std::int64_t kLargeCoverPixels = 1024;
    if (playbackHandoffObserver_.largeCover) playbackHandoffObserver_.largeCover(album, kLargeCoverPixels);
    requestAlbumArtwork(album, ArtworkLane::foreground, ArtworkConsumer{}, kLargeCoverPixels);
}

// --- hooks --------------------------------------------------------------------

void LibraryViewModel::resolveOfflineFile(const Track& track, std::function<void(OfflineFileAnswer)> answer) {
    HookAnswer<OfflineFileAnswer> reply(std::move(answer), main_);
    const auto album = albumOfTrackOnServer(presentation_, track, activeServerIDOf(activeServer_));
    if (!album) return reply(OfflineFileAnswer{});
    resolveOfflineCopy(track, *album, [reply](std::optional<std::filesystem::path> file, std::exception_ptr error) {
        // A queue step over a copy that cannot be rendered fails as the
        // album's own Play of it does; streaming it would hide the fault.
        reply(error ? OfflineFileAnswer::unplayable(playbackErrorText(error)) : OfflineFileAnswer(std::move(file)));
    });
}

void LibraryViewModel::resolveExclusiveSource(const Track& track,
                                              std::function<void(std::shared_ptr<PCMSource>)> answer) {
    HookAnswer<std::shared_ptr<PCMSource>> reply(std::move(answer), main_);
    const std::string codec = track.sourceFormat ? track.sourceFormat->codec.value_or("") : "";
    if (!isDSDFormat(codec)) return reply(nullptr);
    const auto album = albumOfTrackOnServer(presentation_, track, activeServerIDOf(activeServer_));
    if (!album) return reply(nullptr);
    background(
        std::stop_token{},
        [offline = offlineDownloads_, track, album = *album](std::stop_token) {
            return offline->localFileURL(album.id, track.id, album.serverID);
        },
        [track, reply](LibraryViewModel& self, Outcome<std::optional<std::filesystem::path>> outcome) {
            const auto file = outcome.value ? *outcome.value : std::nullopt;
            const auto capability = defaultDeviceCapability(self.outputDevices_);
            const auto declared = declaredSourceFacts(track);
            auto makeSource = [&self, capability, declared](auto openBytes, sorvan::SVCorePCMSourceTransport transport) {
                return [openBytes = std::move(openBytes), transport, factory = self.dsdSources_, capability,
                        declared](std::stop_token) {
                    std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> bytes = openBytes(*factory);
                    try {
                        return factory->makeDSDSource(bytes, capability, declared, transport);
                    } catch (...) {
                        bytes->close();
                        throw;
                    }
                };
            };
            auto deliver = [reply, trackID = track.id](LibraryViewModel&, Outcome<std::shared_ptr<PCMSource>> made) {
                // The engine then opens the track its own way; why this way
                // failed is only found here.
                if (!made.value)
                    runtimeLog("playback", "track=" + trackID + " format=dsd route=exclusive state=failed reason=" +
                                               playbackErrorText(made.error));
                reply(made.value ? *made.value : nullptr);
            };
            if (file) {
                // The DSD file itself is read here; its WAV rendering is for
                // the standard path only.
                auto open = [path = *file](DSDSourceFactory&) {
                    return std::make_shared<sorvan::SVCoreFileByteSource>(path);
                };
                self.background(std::stop_token{},
                                makeSource(std::move(open), sorvan::SVCorePCMSourceTransport::localFile),
                                deliver);
                return;
            }
            if (!self.client_ || !hasHTTPScheme(self.client_->baseURL)) return reply(nullptr);
            std::string url;
            try {
                url = self.client_->rawStreamURL(track.id);
            } catch (...) {
                return reply(nullptr);
            }
            // The range probe waits for the server, so it runs off the main thread.
            auto open = [url = std::move(url), headers = self.client_->customHeaders](DSDSourceFactory& factory) {
                return factory.openRemoteRange(url, headers);
            };
            self.background(std::stop_token{},
                            makeSource(std::move(open), sorvan::SVCorePCMSourceTransport::remoteRange),
                            deliver);
        });
}

void LibraryViewModel::playbackStarted(const Track& track, DeliveryKind kind) {
    const auto album = albumOfTrackByIdentifier(presentation_, track);
    if (!album) return;
    publish(playbackDeliveryKind_, std::optional<DeliveryKind>(kind), Field::playbackDeliveryKind);
    std::optional<NavidromeRoute> route;
    if (client_) {
        const auto& publicClient = playback_->configuredPublicClient();
        route = publicClient && publicClient->baseURL == client_->baseURL ? NavidromeRoute::public_
                                                                          : NavidromeRoute::lan;
    }
    publish(playbackRoute_, route, Field::playbackRoute);
    updateNowPlaying(track, *album);
    publish(nowPlayingText_, nowPlayingLine(track, *album, kind == DeliveryKind::offline), Field::nowPlayingText);
    handOffScrobble(track, *album);
    // The now-playing view wants a large cover; this request holds the view
    // model until it is made.
    main_.post([self = shared_from_this(), album = *album] { self->handOffLargeCover(album); });
}

void LibraryViewModel::playbackFailed(const Track& track) {
    // The desktop names the failed track whole, as at a start; the engine
    // has set its status and position.
    if (const auto album = albumOfTrackByIdentifier(presentation_, track)) updateNowPlaying(track, *album);
    showPlaybackFailure();
}

}  // namespace nadrel
