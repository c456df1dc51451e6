/*
 * Pins the texts, symbols and enabled states that the album side panel, the top bar and the
 * cover-size toggle show for given inputs. Nearly all the calls are static and turn plain values
 * into display values, so the tests pass arguments and compare results without building a view.
 * The exception is stopping a sync, which also changes the cancellation object it is given. Tables
 * cover the cases where several inputs compete, such as stored state against live progress.
 */
#include "Nadrel/Presenters/AlbumSidePanelPresenter.hpp"
#include "Nadrel/Presenters/AlbumThumbnailSize.hpp"
#include "Nadrel/Presenters/ArtworkTaskKey.hpp"
#include "Nadrel/Presenters/TopBarPresenter.hpp"
#include "Nadrel/Sync/LibrarySyncCancellation.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using SidePanelState = AlbumSidePanelPresenter::OfflineState;
using SidePanelAction = AlbumSidePanelPresenter::DownloadAction;
// The expected labels are English, so the language is passed explicitly wherever a call takes one.
const NadrelLanguage kSidePanelEnglish = NadrelLanguage::english;

// An empty expected size stands for a download whose total is not known.
AlbumDownloadProgress sidePanelProgress(std::optional<std::int64_t> expected, std::int64_t received) {
    AlbumDownloadProgress progress;
    progress.expectedBytes = expected;
    progress.receivedBytes = received;
    return progress;
}

// A missing year drops its separator too, leaving "12 tracks" with no leading dot. A count of zero
// takes the plural form.
TEST(AlbumSidePanelPresenterHeader, CaptionAndOfflineBadge) {
    Album album;
    album.year = 1997;
    EXPECT_EQ(AlbumSidePanelPresenter::captionLine(album, 12), "1997 · 12 tracks");
    EXPECT_EQ(AlbumSidePanelPresenter::captionLine(album, 0), "1997 · 0 tracks");
    album.year.reset();
    EXPECT_EQ(AlbumSidePanelPresenter::captionLine(album, 12), "12 tracks");

    // These five states share one badge, so the header does not reveal which stage a download has
    // reached.
    for (auto state : {SidePanelState::queued, SidePanelState::staging, SidePanelState::downloading,
                       SidePanelState::verifying, SidePanelState::committing}) {
        EXPECT_EQ(AlbumSidePanelPresenter::offlineBadge(state),
                  (AlbumSidePanelPresenter::Badge{"Downloading…", "arrow.down.circle"}));
    }
    EXPECT_EQ(AlbumSidePanelPresenter::offlineBadge(SidePanelState::available)->symbol, "arrow.down.circle.fill");
    EXPECT_EQ(AlbumSidePanelPresenter::offlineBadge(SidePanelState::failed)->text, "Download failed");
    // An album with no offline state gets no badge at all, rather than an empty one.
    EXPECT_EQ(AlbumSidePanelPresenter::offlineBadge(std::nullopt), std::nullopt);
}

// Live progress wins over the stored state, then available offers removal, and the remaining
// states offer a download whose label depends on the state. Loading or missing tracks disable the
// download action alone; cancelling and removing stay enabled.
TEST(AlbumSidePanelPresenterDownload, FiveRowTableAndProgressForms) {
    struct Row {
        const char* name;
        std::optional<SidePanelState> state;
        std::optional<AlbumDownloadProgress> progress;
        bool isLoading;
        bool hasTracks;
        SidePanelAction action;
        const char* label;
        bool disabled;
        // The filled fraction from 0 to 1. Empty means that no fraction can be computed, even
        // though progress is being shown.
        std::optional<double> bar;
    };
    // With 420 of 1000 bytes the fraction is 0.42 and the label says 42%. With 1500 of 1000 it is
    // capped at 1.0 and 100%. An unknown, zero or negative size gives no fraction, which also
    // avoids a division by zero, and the label falls back to "Cancel download". Unfinished states
    // without progress offer to resume.
    const Row rows[] = {
        {"progress without size", SidePanelState::downloading, sidePanelProgress(std::nullopt, 10), true, false,
         SidePanelAction::cancelDownload, "Cancel download", false, std::nullopt},
        {"progress with zero size", std::nullopt, sidePanelProgress(0, 10), false, true,
         SidePanelAction::cancelDownload, "Cancel download", false, std::nullopt},
        {"progress with negative size", std::nullopt, sidePanelProgress(-5, 10), false, true,
         SidePanelAction::cancelDownload, "Cancel download", false, std::nullopt},
        {"progress 42%", SidePanelState::downloading, sidePanelProgress(1000, 420), false, true,
         SidePanelAction::cancelDownload, "Downloading 42%", false, 0.42},
        {"received above expected", SidePanelState::downloading, sidePanelProgress(1000, 1500), false, true,
         SidePanelAction::cancelDownload, "Downloading 100%", false, 1.0},
        {"available with progress still present", SidePanelState::available, sidePanelProgress(1000, 0), false,
         true, SidePanelAction::cancelDownload, "Downloading 0%", false, 0.0},
        {"available", SidePanelState::available, std::nullopt, true, false, SidePanelAction::removeOffline,
         "Remove download", false, std::nullopt},
        {"queued", SidePanelState::queued, std::nullopt, false, true, SidePanelAction::download, "Resume Download",
         false, std::nullopt},
        {"committing while loading", SidePanelState::committing, std::nullopt, true, true,
         SidePanelAction::download, "Resume Download", true, std::nullopt},
        {"failed", SidePanelState::failed, std::nullopt, false, true, SidePanelAction::download, "Download Again",
         false, std::nullopt},
        {"none", std::nullopt, std::nullopt, false, true, SidePanelAction::download, "Download", false,
         std::nullopt},
        {"none without tracks", std::nullopt, std::nullopt, false, false, SidePanelAction::download, "Download",
         true, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto control = AlbumSidePanelPresenter::downloadControl(row.state, row.progress, row.isLoading,
                                                                      row.hasTracks, kSidePanelEnglish);
        EXPECT_EQ(control.action, row.action);
        EXPECT_EQ(control.label, row.label);
        EXPECT_EQ(control.isDisabled, row.disabled);
        // Depends on progress being present, not on a known fraction, so the rows without a bar
        // value still expect progress to show.
        EXPECT_EQ(control.showsProgress, row.progress.has_value());
        // Compared exactly, without a tolerance. Dividing 420 by 1000 in double precision gives
        // the same value as the literal 0.42; going through float would fail here.
        EXPECT_EQ(control.progressValue, row.bar);
    }
}

TEST(AlbumSidePanelPresenterTracks, AreaPlaceholdersRowsAndPlayEnablement) {
    using Area = AlbumSidePanelPresenter::TrackArea;
    // The arguments are loading, then whether tracks exist. Existing tracks win over loading, so a
    // refresh keeps the rows on screen; placeholders appear when loading has nothing to show yet.
    EXPECT_EQ(AlbumSidePanelPresenter::trackArea(false, false), Area::noTracksMessage);
    EXPECT_EQ(AlbumSidePanelPresenter::trackArea(true, false), Area::placeholders);
    EXPECT_EQ(AlbumSidePanelPresenter::trackArea(true, true), Area::tracks);
    EXPECT_FALSE(AlbumSidePanelPresenter::canPlay(true, true));  // background refresh: rows, but no Play
    EXPECT_FALSE(AlbumSidePanelPresenter::canPlay(false, false));
    EXPECT_TRUE(AlbumSidePanelPresenter::canPlay(false, true));
    // The count is held between 1 and 24: 0 and -3 become 1, 12 passes unchanged and 40 becomes
    // 24.
    EXPECT_EQ(AlbumSidePanelPresenter::placeholderRowCount(0), 1);
    EXPECT_EQ(AlbumSidePanelPresenter::placeholderRowCount(-3), 1);
    EXPECT_EQ(AlbumSidePanelPresenter::placeholderRowCount(12), 12);
    EXPECT_EQ(AlbumSidePanelPresenter::placeholderRowCount(40), 24);
    // Takes a zero-based index and shows a one-based number.
    EXPECT_EQ(AlbumSidePanelPresenter::rowNumberText(0), "1");
    Track track;
    track.id = "t1";
    EXPECT_TRUE(AlbumSidePanelPresenter::isCurrentRow(std::string("t1"), track));
    EXPECT_FALSE(AlbumSidePanelPresenter::isCurrentRow(std::string("t9"), track));
    // With nothing playing, no row is marked as current.
    EXPECT_FALSE(AlbumSidePanelPresenter::isCurrentRow(std::nullopt, track));
}

TEST(TopBarPresenterCounts, PluralByLanguageTabsAndStopSync) {
    EXPECT_EQ(TopBarPresenter::counts(0, 0, kSidePanelEnglish), (TopBarPresenter::Counts{"0 artists", "0 albums"}));
    EXPECT_EQ(TopBarPresenter::counts(1, 1, kSidePanelEnglish), (TopBarPresenter::Counts{"1 artist", "1 album"}));
    // Russian has more than two forms; the count's language decides.
    EXPECT_NE(TopBarPresenter::counts(2, 5, NadrelLanguage::russian).artists,
              TopBarPresenter::counts(5, 5, NadrelLanguage::russian).artists);

    const auto tabs = TopBarPresenter::tabs(LibraryTab::artists, kSidePanelEnglish);
    // An assertion that stops the test, because the indexing below would read past the end of a
    // shorter list.
    ASSERT_EQ(tabs.size(), 5u);
    EXPECT_EQ(tabs[0].title, "Home");
    EXPECT_EQ(tabs[4].tab, LibraryTab::favorites);
    // Checks both directions: the chosen tab is marked as selected and the others are not.
    for (const auto& tab : tabs) EXPECT_EQ(tab.isSelected, tab.tab == LibraryTab::artists);

    // A null cancellation is accepted and gives the same text, so a caller with no sync object
    // needs no special case.
    EXPECT_EQ(TopBarPresenter::stopSync(nullptr), "Stopping sync…");
    LibrarySyncCancellation cancellation;
    EXPECT_EQ(TopBarPresenter::stopSync(&cancellation), "Stopping sync…");
    // The call above did more than return a text: it also cancelled the object it was given.
    EXPECT_TRUE(cancellation.cancelled());
    EXPECT_FALSE(TopBarPresenter::showsClearButton(""));
    EXPECT_TRUE(TopBarPresenter::showsClearButton("a"));
}

// Only "small" leads to "large"; the other stored values here behave like "large". An unrecognised
// "medium" therefore toggles to "small", and the next toggle gives "large", so the setting returns
// to known values. The help text names the size that a click would switch to, not the current one.
TEST(ThumbnailSizePresenterToggle, UnknownValuesCountAsLarge) {
    struct Row {
        const char* stored;
        const char* symbol;
        const char* help;
        const char* next;
    };
    const Row rows[] = {
        {"large", "square.grid.3x3", "Use small covers", "small"},
        {"small", "square.grid.2x2", "Use large covers", "large"},
        {"medium", "square.grid.3x3", "Use small covers", "small"},
        {"", "square.grid.3x3", "Use small covers", "small"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(AlbumThumbnailSize::symbol(row.stored), row.symbol);
        EXPECT_EQ(AlbumThumbnailSize::helpText(row.stored, kSidePanelEnglish), row.help);
        EXPECT_EQ(AlbumThumbnailSize::toggled(row.stored), row.next);
    }
}

// Equal inputs must give equal keys, since a changed key is what restarts an artwork task. In the
// text form a dash takes the place of a missing cover id, so the part after the bar is still
// filled.
TEST(ArtworkTaskKeyPresenterText, IdCoverOrDashAndGeneration) {
    EXPECT_EQ(ArtworkTaskKey::idText("al1", std::string("cv1")), "al1|cv1");
    EXPECT_EQ(ArtworkTaskKey::idText("ar1", std::nullopt), "ar1|-");
    const auto before = ArtworkTaskKey::make("ar1", std::nullopt, 3);
    EXPECT_NE(before, ArtworkTaskKey::make("ar1", std::string("cv"), 3));  // a cover id restarts the task
    EXPECT_NE(before, ArtworkTaskKey::make("ar1", std::nullopt, 4));       // so does a new generation
    EXPECT_EQ(before, ArtworkTaskKey::make("ar1", std::nullopt, 3));
}

}  // namespace
}  // namespace nadrel
