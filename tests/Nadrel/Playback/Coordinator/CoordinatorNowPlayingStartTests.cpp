// What the desktop's now-playing centre is told when a track starts, however
// it starts (a stream, a downloaded file, a queue step, a restore whose seek
// takes over the start), and whose cover the entry shows.
#include "CoordinatorTestSupport.hpp"

namespace nadrel {
namespace {

using testing::CoordinatorFixture;
using testing::coverOf;
using testing::makeTrack;
using State = PlaybackSession::State;

Track onAlbum(Track track, const std::string& albumID) {
    track.albumID = albumID;
    return track;
}

Album albumNamed(const std::string& id) {
    Album value = testing::album("Mira Sand", "Album " + id);
    value.id = id;
    return value;
}

struct NowPlayingStart : CoordinatorFixture {};

TEST_F(NowPlayingStart, EveryStartTellsTheDesktopItPlaysWhereAndWhat) {
    enum class Start { stream, localFile, directOutputSource, queueStepToACopy, restoreThatSeeks };
    const struct {
        const char* name;
        Start start;
        double elapsed;
    } rows[] = {
        {"a stream", Start::stream, 0},
        {"a downloaded file", Start::localFile, 0},
        {"a downloaded file on Direct Output", Start::directOutputSource, 0},
        {"the next queue track from its copy", Start::queueStepToACopy, 0},
        {"a restored queue whose seek takes over the start", Start::restoreThatSeeks, 42},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        nowPlaying = std::make_shared<MemoryNowPlayingCenter>();
        make();
        // What the desktop shows before: another album's track, paused.
        nowPlaying->setInfo(NowPlayingInfo{"Old", "Old Artist", "Old Album", 95.0, 0.0, 300.0, "old",
                                           coverOf("old-album", 1),
                                           NowPlayingArtwork::identifierOfAlbum("server", "old-album")});
        nowPlaying->setPlaybackState(NowPlayingPlaybackState::paused);
        coordinator->resolveOfflineFile = [](const Track& t, std::function<void(std::optional<std::filesystem::path>)> r) {
            r("/music/" + t.id + ".flac");
        };
        if (row.start == Start::directOutputSource) {
            coordinator->setDirectOutputEnabled(true);
            coordinator->resolveExclusiveSource = [](const Track&, std::function<void(std::shared_ptr<PCMSource>)> r) {
                r(testing::fakeSource());
            };
        }
        const std::vector<Track> tracks{makeTrack("al-2/tr 1", 1), makeTrack("al-2/tr 2", 2)};
        const Track& started = row.start == Start::queueStepToACopy ? tracks[1] : tracks[0];
        switch (row.start) {
            case Start::stream: coordinator->replaceQueue(tracks, 0, client(), capabilities()); break;
            case Start::localFile:
            case Start::directOutputSource:
                coordinator->playFile(tracks[0], "/music/a.flac", tracks, 0, std::nullopt, std::nullopt, false);
                break;
            case Start::queueStepToACopy:
                coordinator->playFile(tracks[0], "/music/a.flac", tracks, 0, std::nullopt, std::nullopt, false);
                drain();
                nowPlaying->setPlaybackState(NowPlayingPlaybackState::paused);
                coordinator->next(std::nullopt);
                break;
            case Start::restoreThatSeeks:
                coordinator->playFile(tracks[0], "/music/a.flac", tracks, 0, std::nullopt, std::nullopt, false);
                coordinator->seek(row.elapsed);
                break;
        }
        drain();
        ASSERT_EQ(snapshot().state, State::playing);
        ASSERT_EQ(snapshot().trackID, started.id);
        EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
        const auto info = nowPlaying->info();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->trackID, started.id);
        EXPECT_EQ(info->title, started.title);
        EXPECT_EQ(info->durationSeconds, started.duration);
        EXPECT_EQ(info->playbackRate, 1.0);
        EXPECT_EQ(info->elapsedSeconds, row.elapsed);
        EXPECT_FALSE(info->artist) << "nothing of the old album's";
        EXPECT_FALSE(info->artwork) << "nothing of the old album's";
    }
}

TEST_F(NowPlayingStart, TheEntryShowsItsOwnAlbumsCoverOrNone) {
    make();
    coordinator->resolveOfflineFile = [](const Track& t, std::function<void(std::optional<std::filesystem::path>)> r) {
        r("/music/" + t.id + ".flac");
    };
    const Track first = onAlbum(makeTrack("a1", 1), "album-a");
    const Track second = onAlbum(makeTrack("b1", 1), "album-b");
    const Track third = onAlbum(makeTrack("b2", 2), "album-b");
    const auto coverA = coverOf("album-a", 1);
    const auto coverB = coverOf("album-b", 2);
    const auto laterB = coverOf("album-b", 3);
    coordinator->playFile(first, "/music/a1.flac", {first}, 0, std::nullopt, std::nullopt, false);
    drain();
    coordinator->updateNowPlayingInfo(first, albumNamed("album-a"), coverA);
    ASSERT_EQ(nowPlaying->info()->artwork, coverA);

    // Another album whose cover is not loaded yet: no cover, not the old one,
    // from the commit and from the owner's entry alike.
    coordinator->playFile(second, "/music/b1.flac", {second, third}, 0, std::nullopt, std::nullopt, false);
    drain();
    EXPECT_FALSE(nowPlaying->info()->artwork);
    coordinator->updateNowPlayingInfo(second, albumNamed("album-b"), std::nullopt);
    EXPECT_FALSE(nowPlaying->info()->artwork);

    // The album's next track starts while the cover loads for the first: the
    // cover joins the entry shown when it arrives, and the position stays put.
    coordinator->next(std::nullopt);
    drain();
    ASSERT_EQ(nowPlaying->info()->trackID, third.id);
    standard->onTimeUpdate(7);
    const auto elapsed = nowPlaying->info()->elapsedSeconds;
    coordinator->updateNowPlayingArtwork(coverB);
    EXPECT_EQ(nowPlaying->info()->artwork, coverB);
    EXPECT_EQ(nowPlaying->info()->elapsedSeconds, elapsed);
    // An entry of the same album without an image keeps it; another album's
    // cover never joins it.
    coordinator->updateNowPlayingInfo(third, albumNamed("album-b"), std::nullopt);
    EXPECT_EQ(nowPlaying->info()->artwork, coverB);
    coordinator->updateNowPlayingArtwork(coverA);
    EXPECT_EQ(nowPlaying->info()->artwork, coverB);

    // A cover that comes after its album was replaced is not shown, nor one
    // that comes after everything stopped.
    coordinator->playFile(first, "/music/a1.flac", {first}, 0, std::nullopt, std::nullopt, false);
    drain();
    ASSERT_EQ(nowPlaying->info()->trackID, first.id);
    EXPECT_FALSE(nowPlaying->info()->artwork);
    coordinator->updateNowPlayingArtwork(laterB);
    EXPECT_FALSE(nowPlaying->info()->artwork);
    coordinator->stopAndClear();
    coordinator->updateNowPlayingArtwork(coverA);
    EXPECT_FALSE(nowPlaying->info());
}

TEST_F(NowPlayingStart, ADownloadsStartThatANewerStartReplacedLeavesItsFirstAudioAlone) {
    make();
    // The user plays another album in the same turn as an advance to a
    // downloaded track, or a queue restore seeks at once.
    const Track downloaded = onAlbum(makeTrack("a2", 2), "album-a");
    const Track streamed = onAlbum(makeTrack("b1", 1), "album-b");
    coordinator->playFile(downloaded, "/music/a2.flac", {downloaded}, 0, std::nullopt, std::nullopt, false);
    coordinator->replaceQueue({streamed}, 0, client(), capabilities());
    drain();
    EXPECT_EQ(standard->preparedAt.size(), 1u) << "the replaced start waited on the backend";
    EXPECT_TRUE(logged("state=superseded-before-commit"));
    ASSERT_EQ(snapshot().trackID, streamed.id);
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(nowPlaying->info()->trackID, streamed.id);

    coordinator->playFile(downloaded, "/music/a2.flac", {downloaded}, 0, std::nullopt, std::nullopt, false);
    coordinator->seek(42);
    drain();
    EXPECT_EQ(standard->preparedAt.back(), 42);
    EXPECT_EQ(snapshot().mediaPosition, 42);
    EXPECT_EQ(nowPlaying->info()->elapsedSeconds, 42);
    EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
}

TEST_F(NowPlayingStart, AnAdvanceWhoseCopyIsFoundLateDoesNotTakeOverANewerStart) {
    make();
    std::function<void(std::optional<std::filesystem::path>)> answer;
    coordinator->resolveOfflineFile = [&](const Track&, std::function<void(std::optional<std::filesystem::path>)> r) {
        answer = std::move(r);
    };
    const Track first = onAlbum(makeTrack("a1", 1), "album-a");
    const Track second = onAlbum(makeTrack("a2", 2), "album-a");
    const Track other = onAlbum(makeTrack("b1", 1), "album-b");
    coordinator->playFile(first, "/music/a1.flac", {first, second}, 0, std::nullopt, std::nullopt, false);
    drain();
    // The downloaded track ends while the user starts another album; the
    // advance's copy is found after that start.
    standard->onPlaybackEnded();
    drain();
    ASSERT_TRUE(answer);
    coordinator->replaceQueue({other}, 0, client(), capabilities());
    drain();
    answer("/music/a2.flac");
    drain();
    EXPECT_TRUE(logged("track=a2 state=superseded-during-resolve"));
    EXPECT_EQ(standard->loadedFiles, std::vector<std::filesystem::path>{"/music/a1.flac"});
    EXPECT_EQ(snapshot().trackID, other.id);
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(nowPlaying->info()->trackID, other.id);
}

}  // namespace
}  // namespace nadrel
