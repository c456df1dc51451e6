/*
 * Runs the player bar's repeat, shuffle and direct-output actions against a real coordinator and
 * its settings, checking that each change is stored and that switching direct output while nothing
 * plays leaves both outputs untouched.
 */
#include "Nadrel/Presenters/PlayerBarPresenter.hpp"

#include "tests/Nadrel/Playback/Coordinator/CoordinatorTestSupport.hpp"

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

struct PlayerBarCoordinatorPresenterTest : CoordinatorFixture {};

TEST_F(PlayerBarCoordinatorPresenterTest, RepeatPersistsEachPressAndDirectOutputRestartsNothing) {
    make();
    auto& queue = coordinator->queue();
    // A second queue built with this key reads the same stored entries, which is how the loop
    // proves a press was saved and not just held in memory.
    const auto key = queue.persistenceKey();
    std::vector<PlaybackQueue::RepeatMode> modes;
    for (int press = 0; press < 3; ++press) {
        modes.push_back(PlayerBarPresenter::pressRepeat(queue));
        // Each press is stored: a queue restored from the settings has it.
        PlaybackQueue restored(settings, key);
        EXPECT_EQ(restored.repeatMode(), modes.back());
    }
    EXPECT_EQ(modes, (std::vector{PlaybackQueue::RepeatMode::all, PlaybackQueue::RepeatMode::one,
                                  PlaybackQueue::RepeatMode::off}));
    PlayerBarPresenter::toggleShuffle(queue);
    EXPECT_TRUE(queue.isShuffleEnabled());

    // Reads the starting value instead of assuming one, so the checks hold whichever default the
    // coordinator has.
    const bool before = coordinator->directOutputEnabled();
    EXPECT_EQ(PlayerBarPresenter::toggleDirectOutput(*coordinator, settings), !before);
    EXPECT_EQ(coordinator->directOutputEnabled(), !before);
    EXPECT_EQ(settings.boolValue(PlayerBarPresenter::kDirectOutputSettingKey), !before);
    EXPECT_EQ(coordinator->lastDirectOutputFailure(), std::nullopt);
    // Work may still be queued at this point. Draining it first matters, because the empty call
    // lists would otherwise prove nothing about actions still waiting.
    main.drain();
    EXPECT_TRUE(standard->calls.empty());
    EXPECT_TRUE(exclusive->calls.empty());
}

}  // namespace
}  // namespace nadrel::testing
