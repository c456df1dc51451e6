#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/ResolvedDelivery.hpp"
#include "Nadrel/Library/ServerCapabilities.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Playback/Coordinator/NowPlayingCenter.hpp"
#include "Nadrel/Playback/Coordinator/OfflineFileAnswer.hpp"
#include "Nadrel/Playback/Coordinator/SleepWakeMonitor.hpp"
#include "Nadrel/Playback/NadrelPlaybackBackend.hpp"
#include "Nadrel/Playback/PlaybackCoordinatorError.hpp"
#include "Nadrel/Playback/PlaybackExecutionAuthority.hpp"
#include "Nadrel/Playback/PlaybackQueue.hpp"
#include "Nadrel/Playback/PlaybackSession.hpp"
#include "Nadrel/Playback/SourceFormatFacts.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Nadrel/Server/NetworkContextMonitor.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Settings/Settings.hpp"
#include "SorvanCore/Streaming/SVStreamProfile.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace nadrel {

class ResourceScheduler;

/// Turns "play this track" into sound and keeps everything that belongs to
/// the current play attempt: the session, the queue, the two backends (the
/// standard one and Direct Output), the execution epochs that tell current
/// backend reports from stale ones, and the records the fallbacks need.
///
/// Main thread only. Work that waits (the server's transcode decision, a
/// backend's first audio, the owner's hooks) continues in callbacks on the
/// main thread that hold the coordinator weakly and test the attempt's
/// lease and epoch again before acting; a result that lost its currency is
/// logged and dropped. Operations that wait take an optional completion,
/// called once on the main thread when they are done.
class PlaybackCoordinator : public std::enable_shared_from_this<PlaybackCoordinator> {
public:
    using PlaybackError = PlaybackCoordinatorError;
    using Done = std::function<void()>;
    using Answer = std::function<void(bool)>;
    /// Runs blocking work (server requests) off the main thread.
    using WorkRunner = std::function<void(std::function<void()>)>;

    static constexpr const char* kDirectOutputEnabledKey = "nadrel.directOutput.enabled.v1";
    static constexpr const char* kMobileDataMessage = "Playback is paused on mobile data until you confirm streaming.";
    /// Reopens of one track's stream after item failures, across delivery
    /// generations; a stream that fails right after every start stops here.
    static constexpr int kMaxReopensPerTrack = 3;

    /// What an exclusive PCM source reads when the owner supplies none: a
    /// stream URL for any start time, the headers, and whether byte ranges
    /// are the transport (the original file) or each time gets its own
    /// server stream (a transcode).
    struct AssetSourceRequest {
        std::function<std::string(double)> urlForTime;
        CustomHTTPHeaders customHeaders;
        bool rangedTransport = false;
        SourceFormatFacts declaredFacts;
        /// Requested when a newer attempt or a stop made the source useless.
        std::stop_token stop;
    };

    /// Everything the coordinator runs on. The pointers, the scheduler and
    /// both backends are required and outlive the coordinator (the program
    /// builds the standard and the Direct Output backend itself); the rest
    /// is optional.
    struct Environment {
        MainExecutor* main = nullptr;
        Settings* settings = nullptr;
        const Clock* mediaClock = nullptr;
        ResourceScheduler* scheduler = nullptr;
        std::shared_ptr<NadrelPlaybackBackend> standardBackend;
        std::shared_ptr<NadrelPlaybackBackend> exclusiveBackend;
        /// Absent: the shared task pool.
        WorkRunner runBlocking;
        std::shared_ptr<NowPlayingCenter> nowPlaying;
        std::shared_ptr<RemoteCommandCenter> remoteCommands;
        std::shared_ptr<SleepWakeMonitor> sleepWake;
        std::shared_ptr<NetworkContextMonitor> networkMonitor;
        PlaybackQueue::RandomSource random;
        /// Makes a decoding PCM source over a URL; absent or failing means
        /// no source. Called on a worker through `runBlocking` (opening it
        /// reads from the server); the answer comes back to the main thread.
        std::function<std::shared_ptr<PCMSource>(const AssetSourceRequest&)> makeAssetSource;
        /// The text shown when a queue track has neither an offline copy
        /// nor a server; absent: the shared localization state's.
        std::function<std::string()> connectFirstText;
    };

    struct TranscodeRecord {
        std::string trackID;
        std::string params;
        NavidromeClient client;
    };
    struct ProfiledTranscodeRecord {
        std::string trackID;
        sorvan::SVEffectiveStreamingIntent intent;
        NavidromeClient client;
    };
    struct ExclusiveFallbackRecord {
        Track track;
        std::filesystem::path fileURL;
        std::vector<Track> context;
        std::int64_t index = 0;
        std::optional<NavidromeClient> client;
        std::optional<ServerCapabilities> capabilities;
    };
    struct DirectFallbackRecord {
        Track track;
        sorvan::SVEffectiveStreamingIntent intent;
        NavidromeClient client;
        ServerCapabilities capabilities;
    };
    struct RemoteExclusiveFallbackRecord {
        Track track;
        NavidromeClient client;
        ServerCapabilities capabilities;
    };
    struct SleepResume {
        std::string trackID;
        double position = 0;
    };

    static std::shared_ptr<PlaybackCoordinator> create(Environment environment);
    ~PlaybackCoordinator();
    PlaybackCoordinator(const PlaybackCoordinator&) = delete;
    PlaybackCoordinator& operator=(const PlaybackCoordinator&) = delete;

    // --- play attempts ------------------------------------------------------
    void playFile(const Track& track, const std::filesystem::path& fileURL, const std::vector<Track>& context,
                  std::int64_t index, const std::optional<NavidromeClient>& client,
                  const std::optional<ServerCapabilities>& capabilities, bool forceStandard);
    void playStream(const Track& track, const NavidromeClient& client, const ServerCapabilities& capabilities,
                    std::optional<double> startPosition, bool allowsPublicFallback, bool forceStandard,
                    Done done = {});
    /// `startPosition`: where on the track it begins (the start when none).
    void playQueueTrack(const Track& track, const std::optional<NavidromeClient>& client,
                        const std::optional<ServerCapabilities>& capabilities, Done done = {},
                        std::optional<double> startPosition = std::nullopt);
    /// A start its owner could not even begin (a downloaded copy that cannot
    /// be read) ends as any failed track does: what sounded stops, the
    /// entry shows this track paused at 0, Play is a new attempt. `context`
    /// replaces the queue when given.
    void failStart(const Track& track, const std::optional<std::vector<Track>>& context, std::int64_t index,
                   const std::string& message);

    // --- queue actions and transport ---------------------------------------
    void replaceQueue(const std::vector<Track>& tracks, std::int64_t startIndex, const NavidromeClient& client,
                      const ServerCapabilities& capabilities, Done done = {});
    /// A skip moves the queue and starts an attempt. While the attempt of an
    /// earlier skip is still starting, skips only add up to one target; when
    /// that attempt has started, the queue moves to the target at once and
    /// one attempt plays there (none when it is back on the starting track). `done` runs once the attempt that plays
    /// the skip's outcome has started.
    void next(const std::optional<NavidromeClient>& client, Done done = {});
    void previous(const std::optional<NavidromeClient>& client, Done done = {});
    void select(std::int64_t index, const std::optional<NavidromeClient>& client, Done done = {});
    void stopAndClear();
    void togglePlayPause();
    /// Plays the loaded track again. After the queue ended, the track
    /// failed or playback was stopped (the backend holds no item) that is a
    /// new attempt at the queue's current track, from its start. While a
    /// start has not sounded yet, it takes back a pause of that start and
    /// lets the backend go on once it holds the new track (never the
    /// previous one): the start says "Playing" itself. A start paused at
    /// its first audio sounds now.
    void resume();
    /// Pauses what plays. A start that has not sounded yet is held: it
    /// stays paused at its first audio until Play.
    void pauseFromRemoteCommand();
    /// Ends playback with the track still shown, stopped at its start; a
    /// start under way ends too. Play afterwards plays the track from its
    /// start.
    void stopFromRemoteCommand();
    void updateNowPlayingInfo(const Track& track, const Album& album, const std::optional<NowPlayingArtwork>& artwork);
    /// An album's cover, loaded after its entry went out: it joins the entry
    /// while the entry shows a track of that album (`artwork.identifier`).
    void updateNowPlayingArtwork(const NowPlayingArtwork& artwork);

    /// Answers true when playback runs at the new position afterwards. A
    /// target that is not a finite number answers false and changes nothing.
    void seek(double target, Answer answer = {});
    /// A seek asked for by the desktop's media controls: while one runs,
    /// only the latest request waits and runs after it.
    void requestSeek(double target);
    /// What the transport controls can act on now, from the queue.
    TransportAvailability transportAvailability() const;

    // --- backend switching and report filter -------------------------------
    void activateBackend(const std::shared_ptr<NadrelPlaybackBackend>& backend);
    std::optional<PlaybackExecutionEpoch> acceptedEpoch(const NadrelPlaybackBackend* reporter) const;

    // --- URL providers of the active transcode records ----------------------
    static std::string profiledStreamURL(const ProfiledTranscodeRecord& record, double offset);
    static std::string transcodeSessionURL(const TranscodeRecord& record, double offset);

    // --- sleep and wake ----------------------------------------------------
    void handleWillSleep();
    void handleDidWake();

    // --- the owner's server connection ---------------------------------------
    /// The connection the owner has now: every new attempt (Play after an
    /// end, a failure or a wake; a skip; the queue's next track) plays with
    /// it. A track already under way keeps its own route until it ends.
    void useConnection(const NavidromeClient& client, const ServerCapabilities& capabilities);
    /// The owner forgot its server: nothing here uses that client or its
    /// credentials again. A streamed track stops where it is and shows
    /// paused there (Play is a new attempt from that position); a local
    /// file goes on; records, routes and skips that hold the client drop it.
    void forgetConnection();

    // --- state read by the owner and the views -----------------------------
    PlaybackSession& session() { return session_; }
    const PlaybackSession& session() const { return session_; }
    PlaybackQueue& queue() { return queue_; }
    const std::shared_ptr<NadrelPlaybackBackend>& backend() const { return backend_; }
    const std::shared_ptr<NadrelPlaybackBackend>& standardBackend() const { return standardBackend_; }
    const std::shared_ptr<NadrelPlaybackBackend>& exclusiveBackend() const { return exclusiveBackend_; }
    std::optional<PlaybackExecutionEpoch> backendEpoch(const NadrelPlaybackBackend* backend) const;
    const PlaybackExecutionAuthority& execution() const { return execution_; }
    const PlaybackOutputStatus& outputStatus() const { return outputStatus_; }
    const std::optional<std::string>& lastDirectOutputFailure() const { return lastDirectOutputFailure_; }
    void clearLastDirectOutputFailure() { lastDirectOutputFailure_.reset(); }
    const std::optional<PlaybackSignalPath>& signalPath() const { return signalPath_; }
    sorvan::SVStreamNetworkContext networkContext() const { return networkContext_; }
    /// The desktop services it was given (null where none was).
    const std::shared_ptr<NowPlayingCenter>& nowPlayingCenter() const { return environment_.nowPlaying; }
    const std::shared_ptr<RemoteCommandCenter>& remoteCommandCenter() const { return environment_.remoteCommands; }
    const std::shared_ptr<SleepWakeMonitor>& sleepWakeMonitor() const { return environment_.sleepWake; }
    const std::shared_ptr<NetworkContextMonitor>& networkContextMonitor() const { return environment_.networkMonitor; }
    /// Whether Direct Output can open a streamed track (an asset source factory was given).
    bool opensAssetSources() const { return static_cast<bool>(environment_.makeAssetSource); }
    void setNetworkContext(sorvan::SVStreamNetworkContext context) { networkContext_ = context; }
    bool directOutputEnabled() const { return directOutputEnabled_; }
    void setDirectOutputEnabled(bool enabled) { directOutputEnabled_ = enabled; }
    bool cellularPlaybackAllowed() const { return cellularPlaybackAllowed_; }
    void setCellularPlaybackAllowed(bool allowed) { cellularPlaybackAllowed_ = allowed; }
    const sorvan::SVStreamingPolicy& streamingPolicy() const { return streamingPolicy_; }
    void setStreamingPolicy(sorvan::SVStreamingPolicy policy) { streamingPolicy_ = std::move(policy); }
    const std::optional<NavidromeClient>& configuredPublicClient() const { return configuredPublicClient_; }
    void setConfiguredPublicClient(std::optional<NavidromeClient> client) {
        configuredPublicClient_ = std::move(client);
    }
    const std::optional<NavidromeClient>& activeClient() const { return activeClient_; }
    const std::optional<ServerCapabilities>& activeCapabilities() const { return activeCapabilities_; }
    const std::optional<Track>& activeTrack() const { return activeTrack_; }
    bool activeAllowsPublicFallback() const { return activeAllowsPublicFallback_; }
    const std::optional<TranscodeRecord>& activeTranscode() const { return activeTranscode_; }
    const std::optional<ProfiledTranscodeRecord>& activeProfiledTranscode() const { return activeProfiledTranscode_; }
    const std::optional<ExclusiveFallbackRecord>& exclusiveFallback() const { return exclusiveFallback_; }
    const std::optional<RemoteExclusiveFallbackRecord>& remoteExclusiveFallback() const {
        return remoteExclusiveFallback_;
    }
    const std::optional<DirectFallbackRecord>& directFallback() const { return directFallback_; }
    const std::optional<SleepResume>& sleepResume() const { return sleepResume_; }
    bool stallRecoveryInFlight() const { return stallRecoveryInFlight_; }

    // --- hooks the owner installs ------------------------------------------
    std::function<void(const Track&)> onAutomaticTrackStarted;
    /// Every start of a track, once, at its first audio (whatever brought
    /// it: the attempt's commit, a seek or a reopen that took it over).
    std::function<void(const Track&, DeliveryKind)> onPlaybackStarted;
    /// A track failed: the session shows it failed at 0 and Play tries it
    /// again. Called once per failed attempt, after the desktop was told.
    std::function<void(const Track&)> onPlaybackFailed;
    /// Answers a committed offline copy of the track, none, or a copy that
    /// cannot be played (the track then fails with its cause, unstreamed).
    std::function<void(const Track&, std::function<void(OfflineFileAnswer)>)> resolveOfflineFile;
    /// Answers a PCM source Direct Output can play, or none.
    std::function<void(const Track&, std::function<void(std::shared_ptr<PCMSource>)>)> resolveExclusiveSource;
    /// Starts the stored queue's current track when the desktop's Play finds
    /// nothing loaded (after a launch), as the owner's own play button does.
    /// Absent: the coordinator plays it as a queue track.
    std::function<void()> playStoredQueue;

private:
    using Lease = PlaybackSession::Lease;
    /// The outcome of a first-audio wait: the media position, or the error.
    struct FirstAudio {
        double position = 0;
        std::exception_ptr error;
    };
    enum class DeliveryChoice { direct, profiled, transcodeSession };
    struct StreamAttempt;
    /// How a track stops sounding.
    enum class TrackEnd {
        ended,     // the queue played out
        failed,    // the attempt or the item failed for good
        stopped,   // the queue was cleared
        replaced,  // a new attempt begins
        halted,    // the desktop's Stop: the track stays shown, at its start
    };

    explicit PlaybackCoordinator(Environment environment);
    void playFileAttempt(const Track& track, const std::filesystem::path& fileURL, const std::vector<Track>& context,
                         std::int64_t index, const std::optional<NavidromeClient>& client,
                         const std::optional<ServerCapabilities>& capabilities, bool forceStandard,
                         bool installQueue, double startPosition = 0);
    void wire();
    void installBackendCallbacks(const std::shared_ptr<NadrelPlaybackBackend>& backend);
    void stamp(const NadrelPlaybackBackend* backend, PlaybackExecutionEpoch epoch);
    void setPlaybackCritical(bool critical);
    void setNowPlayingState(NowPlayingPlaybackState state);
    /// The one place a track's end is told: the session, the backend, the
    /// desktop's status and entry, and what Play does next. `failed` takes
    /// the failure's text and the lease it fails under (none: whatever the
    /// session shows now); it does nothing when that lease lost its
    /// currency or the track has already failed.
    void endTrack(TrackEnd end, const std::string& message = {}, std::optional<Lease> lease = std::nullopt);
    /// The track the session shows, as the last attempt or the queue has it.
    std::optional<Track> sessionTrack() const;
    /// An attempt has begun and not sounded yet (nor ended).
    bool startUnderWay() const;
    /// A pause during a start: nothing sounds, and the start stays paused
    /// at its first audio.
    void holdStart();
    /// The first audio of a held start: ready and paused there, not yet
    /// announced.
    void holdAtFirstAudio(const Lease& lease, double mediaPosition);
    /// Where the user asked the start of `lease` to begin, by a seek made
    /// before its backend held it.
    std::optional<double> requestedStart(const Lease& lease) const;
    void playFromRemoteCommand();
    /// A new attempt at the queue's current track with the last client.
    void playCurrentQueueTrack();
    std::weak_ptr<PlaybackCoordinator> weak() { return weak_from_this(); }
    /// Runs `fn` on the main thread later, while the coordinator lives.
    void later(std::function<void(PlaybackCoordinator&)> fn);

    // commit and events
    void awaitFirstTimelinePCM(double localTime, double timelineOrigin, const Lease& lease,
                               PlaybackExecutionEpoch epoch, std::function<void(FirstAudio)> then);
    /// Starts the backend and marks the session playing at `mediaPosition`,
    /// a position on the track's timeline as the first-audio wait answers it,
    /// and tells the desktop (the entry of the active track, playing). The
    /// first audio of an attempt is its start: the owner's started hook runs
    /// then, once, whatever brought it (a commit, a seek, a reopen).
    void resumeAtFirstAudio(const Lease& lease, double mediaPosition);
    /// The desktop's entry of the track, with elapsed time and rate as the
    /// session has them: the entry shown when it is this track's, else a new
    /// one (keeping only a cover of the track's own album).
    void publishEntryOf(const Track& track);
    /// The entry's elapsed time and rate as the session has them now.
    void stampElapsedTime(NowPlayingInfo& info) const;
    /// The now-playing entry's elapsed time and rate from the session, as
    /// they are after a pause, a resume or (jumped) a seek.
    void publishElapsedTime(bool jumped);
    void publishTransportAvailability();
    /// Gives the now-playing entry the backend's length once it knows it,
    /// when the track declared none that counts.
    void publishBackendLength();
    enum class SkipKind { next, previous, select };
    void skip(SkipKind kind, std::int64_t index, const std::optional<NavidromeClient>& client, Done done);
    void startSkipAttempt(const Track& track, std::optional<NavidromeClient> client, Done done);
    /// Forgets skips that wait: a new queue or a stop replaced what they moved.
    void dropPendingSkips();
    void runExclusiveLocalSource(const Track& track, const std::filesystem::path& fileURL, const Lease& lease,
                                 PlaybackExecutionEpoch epoch, std::shared_ptr<bool> cancelled);
    void commitAfterLocalLoad(const Lease& lease, PlaybackExecutionEpoch epoch, double startPosition = 0);
    void handleEndOfTrack(Done done);
    void handleStall();
    /// The standard backend stalled while its track sounds: its item is
    /// opened again at the position.
    void recoverStandardStall();
    void cancelOfflineSourceTask();

    // stream delivery
    void resolveStream(std::shared_ptr<StreamAttempt> attempt);
    void continueAfterDecision(std::shared_ptr<StreamAttempt> attempt);
    void chooseBackend(std::shared_ptr<StreamAttempt> attempt);
    void openAssetSource(std::shared_ptr<StreamAttempt> attempt);
    void afterExclusiveSource(std::shared_ptr<StreamAttempt> attempt, std::shared_ptr<PCMSource> source);
    void cancelAssetSourceTask();
    void startExclusiveSource(std::shared_ptr<StreamAttempt> attempt, std::shared_ptr<PCMSource> source);
    void loadStandard(std::shared_ptr<StreamAttempt> attempt);
    void completeStream(std::shared_ptr<StreamAttempt> attempt);
    void failStreamAttempt(std::shared_ptr<StreamAttempt> attempt, std::exception_ptr error);
    void logAttempt(const StreamAttempt& attempt, const std::string& text) const;

    // fallbacks
    void handleItemFailure(std::exception_ptr error);
    /// The ladder's first rung for a local file: Direct Output failed it,
    /// the standard backend plays it on from where it sounded last, in the
    /// queue as it is now. False when it is not on that rung.
    bool replayLocalFileOnStandard();
    void leaveDirectOutput();
    /// Notes where the failing track's sound stopped, when Play can go on
    /// from there.
    void rememberFailedPlace();
    /// That place, once, when the session still shows this track's failure.
    std::optional<double> takeFailedPlace(const Track& track);
    /// Fails the track the session shows while it is still the attempt of
    /// `sessionGeneration`.
    void failCurrentTrack(const std::string& message, std::int64_t sessionGeneration);
    void resolveItemFailure(std::exception_ptr error, double position);
    void tryPublicRouteFallback(double position, Answer answer);
    void reopenProfiledTranscode(const std::string& trackID, const sorvan::SVEffectiveStreamingIntent& intent,
                                 const NavidromeClient& client, std::optional<sorvan::SVStreamFallbackReason> reason,
                                 Done done);
    void reopenTranscodeSession(const std::string& trackID, const NavidromeClient& client, Done done);
    void afterReopenFailure(std::exception_ptr error, const char* reason, Done done);
    /// A delivery revision for reopening `trackID`, or none (after calling
    /// `done`) when the session moved to another track or has none.
    std::optional<Lease> beginReopen(const std::string& trackID, const Done& done);
    bool mayReopen(const std::string& trackID);

    // seeking
    void seekLocalTime(const ResolvedDelivery& delivery, double target, const Lease& lease,
                       PlaybackExecutionEpoch epoch, Answer answer);
    void seekReopen(DeliveryChoice kind, double target, PlaybackExecutionEpoch epoch, Answer answer);

    // wake
    void resumeAfterWake(const NavidromeClient& client, double position);
    /// Ends what sounds without losing the track: nothing stays loaded, the
    /// session and the desktop show the track paused at `position`, and
    /// Play is a new attempt from there. Steps of an attempt still under
    /// way find their lease stale.
    void holdForNewAttempt(double position);
    /// Lets go of what the backends hold for the current track, so the next
    /// Play is a new attempt.
    void releaseItemForNewAttempt();
    /// A new attempt at the queue's current track that then moves to
    /// `position`, while the session still shows that track.
    void playCurrentQueueTrackFrom(double position);
    /// The client and capabilities a new attempt plays with: the owner's
    /// connection (its public route when the last attempt fell back to
    /// it), or the last attempt's while the owner told none.
    std::optional<NavidromeClient> attemptClient() const;
    std::optional<ServerCapabilities> attemptCapabilities() const;

    Environment environment_;
    MainExecutor& main_;
    ResourceScheduler& scheduler_;
    PlaybackSession session_;
    PlaybackQueue queue_;
    std::shared_ptr<NadrelPlaybackBackend> standardBackend_;
    std::shared_ptr<NadrelPlaybackBackend> exclusiveBackend_;
    std::shared_ptr<NadrelPlaybackBackend> backend_;
    sorvan::SVStreamingPolicy streamingPolicy_;
    std::optional<TranscodeRecord> activeTranscode_;
    std::optional<ProfiledTranscodeRecord> activeProfiledTranscode_;
    std::optional<NavidromeClient> activeClient_;
    std::optional<NavidromeClient> configuredPublicClient_;
    std::optional<ServerCapabilities> activeCapabilities_;
    std::optional<Track> activeTrack_;
    bool activeAllowsPublicFallback_ = false;
    bool directOutputEnabled_ = false;
    std::optional<ExclusiveFallbackRecord> exclusiveFallback_;
    // A retry is spent per (session generation, delivery generation): a
    // later track starts again at delivery generation 0 and keeps its own.
    std::set<std::pair<std::int64_t, std::int64_t>> retriedFailedTranscodeSessions_;
    std::set<std::string> profiledMP3FallbackTrackIDs_;
    std::map<std::string, int> reopenCounts_;
    std::optional<DirectFallbackRecord> directFallback_;
    std::optional<RemoteExclusiveFallbackRecord> remoteExclusiveFallback_;
    std::set<std::string> attemptedDirectFallbackTrackIDs_;
    std::optional<SleepResume> sleepResume_;
    PlaybackExecutionAuthority execution_;
    std::map<const NadrelPlaybackBackend*, PlaybackExecutionEpoch> backendEpoch_;
    std::shared_ptr<bool> offlineSourceTask_;  // the running task's cancellation flag
    std::stop_source assetSourceTask_;         // the asset source being opened, if any
    NetworkContextMonitor::Observation networkContextObservation_;
    std::shared_ptr<void> sleepWakeObservation_;
    sorvan::SVStreamNetworkContext networkContext_ = sorvan::SVStreamNetworkContext::desktop;
    bool cellularPlaybackAllowed_ = false;
    PlaybackOutputStatus outputStatus_ = PlaybackOutputStatus::standard();
    std::optional<std::string> lastDirectOutputFailure_;
    std::optional<PlaybackSignalPath> signalPath_;
    bool stallRecoveryInFlight_ = false;
    // Where a track that sounded stopped when it failed, while the session
    // shows that failure: Play goes on from there when its source can.
    struct FailedPlace {
        std::int64_t sessionGeneration = 0;
        std::string trackID;
        double position = 0;
    };
    std::optional<FailedPlace> failedPlace_;
    // The queue ended or the track failed: the backend was stopped under the
    // session's snapshot, so there is no item to resume, pause or seek, and
    // Play is a new attempt, until an attempt begins.
    bool playStartsOver_ = false;
    // Where Play starts the held track again (a sleep or a forgotten server
    // ended it there), valid for the session generation that held it.
    struct RestartPoint {
        std::int64_t sessionGeneration = 0;
        std::string trackID;
        double position = 0;
    };
    std::optional<RestartPoint> restartAt_;
    // The owner's connection, once it told one; until then a new attempt
    // plays with the last attempt's client. The generation is raised at
    // every change: a step that waited meanwhile plays with the connection
    // of now, not the one it captured.
    struct Connection {
        NavidromeClient client;
        ServerCapabilities capabilities;
    };
    bool connectionKnown_ = false;
    std::optional<Connection> connection_;
    std::uint64_t connectionGeneration_ = 0;
    // The session generation whose start (first audio) was announced.
    std::int64_t announcedStart_ = -1;
    // The session generation whose item the active backend holds. Until an
    // attempt gives its backend the new track, that backend may still hold
    // the previous track's item, which neither Play nor a seek may touch.
    std::int64_t loadedStart_ = -1;
    // What the user asked of a start that has not sounded: the generation
    // whose start is paused, where it begins, and its first audio once it
    // came while paused.
    std::int64_t pausedStart_ = -1;
    std::optional<std::pair<std::int64_t, double>> startTarget_;
    struct HeldFirstAudio {
        Lease lease;
        double mediaPosition = 0;
    };
    std::optional<HeldFirstAudio> heldFirstAudio_;
    // Skip coalescing: an attempt of a skip is starting; skips arrived
    // meanwhile (their completions wait); the generation ends a starting
    // attempt's say once the queue was replaced or cleared.
    bool skipAttemptStarting_ = false;
    bool skipPending_ = false;
    std::int64_t pendingSkipSteps_ = 0;
    std::optional<std::int64_t> pendingSelect_;
    std::optional<NavidromeClient> pendingSkipClient_;
    std::vector<Done> pendingSkipDone_;
    std::uint64_t skipGeneration_ = 0;
    // Seeks of the media controls: one runs, the latest waits.
    bool remoteSeekRunning_ = false;
    std::optional<double> pendingRemoteSeek_;
    std::optional<TransportAvailability> publishedAvailability_;
};

/// The text of a failure as it may be shown or logged: its description with
/// the query of every URL in it removed, so no login, token or salt leaves.
std::string playbackErrorText(const std::exception_ptr& error);
/// The same cleaning for any text.
std::string withoutURLQueries(const std::string& text);
/// A length in seconds that can bound a position: a finite number of at
/// least a millisecond. Anything else (0, negative, not a number, a
/// denormal) counts as unknown.
std::optional<double> knownLength(std::optional<double> seconds);

}  // namespace nadrel
