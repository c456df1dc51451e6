#include "Nadrel/Artwork/AlbumUISpans.hpp"
#include "Nadrel/Artwork/ArtworkDiagnostics.hpp"
#include "Nadrel/Artwork/ArtworkImagePresenter.hpp"
#include "Nadrel/Artwork/ArtworkPresentationStore.hpp"
#include "tests/Nadrel/Artwork/ArtworkTestSupport.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using namespace std::chrono_literals;

ArtworkImageRef picture() { return std::make_shared<const image::Image>(1, 1, std::vector<std::uint8_t>(4, 0)); }

TEST(ArtworkPresentationStore, KeysAndRepublishing) {
    EXPECT_EQ(ArtworkPresentationStore::presentationKey(std::nullopt, "al", 320), "*|al|320");
    EXPECT_EQ(ArtworkPresentationStore::presentationKey("s", "al", 1024), "s|al|1024");

    ArtworkPresentationStore store;
    auto slot = store.albumSlot("s", "a", 320);
    int redraws = 0;
    slot->addObserver([&] { ++redraws; });
    const auto first = picture();
    store.publishAlbum(first, "s", "a", 320);
    store.publishAlbum(picture(), "s", "b", 320);
    store.publishAlbum(first, "s", "a", 320);  // the same object: nothing moves
    EXPECT_EQ(store.albumGridOrder(), (ArtworkPresentationStore::Order{"s|a|320", "s|b|320"}));
    EXPECT_EQ(redraws, 1);
    const auto second = picture();
    store.publishAlbum(second, "s", "a", 320);  // a new object: moves to the end
    EXPECT_EQ(store.albumGridOrder(), (ArtworkPresentationStore::Order{"s|b|320", "s|a|320"}));
    EXPECT_EQ(slot->image(), second);
    EXPECT_EQ(store.albumImage("s", "a", 320), second);
    EXPECT_FALSE(store.artistImage("s", "a", 320));
}

TEST(ArtworkPresentationStore, EvictsTheOldestUnownedKeyPerSurface) {
    ArtworkPresentationStore store(3, 2);
    for (const auto* id : {"a", "b", "c"}) store.publishAlbum(picture(), "s", id, 320);
    store.publishAlbum(picture(), "s", "detail", 1024);  // not counted against the grid
    EXPECT_EQ(store.albumGridOrder().size(), 3u);
    store.publishAlbum(picture(), "s", "d", 320);
    EXPECT_FALSE(store.albumImage("s", "a", 320));
    EXPECT_FALSE(store.albumSlot("s", "a", 320)->image());
    EXPECT_EQ(store.albumGridOrder(), (ArtworkPresentationStore::Order{"s|b|320", "s|c|320", "s|d|320"}));

    // Keys on screen are passed over, however old.
    store.albumSlot("s", "b", 320)->addOwner();
    store.albumSlot("s", "c", 320)->addOwner();
    store.publishAlbum(picture(), "s", "e", 320);
    EXPECT_EQ(store.albumGridOrder(), (ArtworkPresentationStore::Order{"s|b|320", "s|c|320", "s|e|320"}));
    // Everything on screen: the order grows past its limit.
    store.albumSlot("s", "e", 320)->addOwner();
    auto f = store.albumSlot("s", "f", 320);
    f->addOwner();
    store.publishAlbum(picture(), "s", "f", 320);
    EXPECT_EQ(store.albumGridOrder().size(), 4u);
    // The key just published goes at once when only it is unowned.
    store.publishArtist(picture(), "s", "x", 320);
    EXPECT_TRUE(store.artistImage("s", "x", 320));
}

TEST(ArtworkImagePresenter, OwnsItsSlotOnScreenAndReportsOneRender) {
    FakeClock clock;
    ArtworkDiagnostics diagnostics(clock);
    testing::VerboseSetting verbose(true);
    log::ScopedCapture capture;
    auto slot = std::make_shared<ArtworkPresentationSlot>();
    ArtworkImagePresenter view(slot, "", diagnostics);
    view.slotAppeared();
    view.slotAppeared();
    view.slotDisappeared();
    view.slotDisappeared();
    view.slotDisappeared();
    EXPECT_EQ(slot->owners(), 0);
    EXPECT_FALSE(view.hasReportedRender());  // no image yet
    slot->setImage(picture());
    view.imagePresenceChanged();
    view.imagePresenceChanged();
    view.slotAppeared();
    EXPECT_TRUE(view.hasReportedRender());

    ArtworkImagePresenter shown(slot, "grid", diagnostics);
    shown.slotAppeared();  // the image is already there
    diagnostics.recordMemoryHit();
    diagnostics.emitStats();
    EXPECT_EQ(capture.sink().linesContaining("rendered=grid:1,unlabelled:1").size(), 1u);
}

TEST(AlbumUISpans, BodyLinesAreThrottledAndCountWhatWasSkipped) {
    testing::VerboseSetting verbose(true);
    log::ScopedCapture capture;
    FakeClock clock;
    AlbumUISpans spans(clock);
    spans.firstCell();
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"[album-ui] phase=first-cell dtMs=- main=1"});
    spans.pageEnter(120, 7);
    clock.advance(40ms);
    for (int i = 0; i < 20; ++i) spans.gridBody(120);
    auto grid = capture.sink().linesContaining("phase=grid-body");
    ASSERT_EQ(grid.size(), 9u);
    EXPECT_EQ(grid[0], "[album-ui] phase=grid-body n=1 sinceLast=1 albums=120 dtMs=40 main=1");
    EXPECT_EQ(grid[8], "[album-ui] phase=grid-body n=9 sinceLast=1 albums=120 dtMs=40 main=1");
    // A grid line in the last second also holds back page lines past the eighth.
    for (int i = 0; i < 9; ++i) spans.pageBody(120, 30);
    EXPECT_EQ(capture.sink().linesContaining("phase=page-body").size(), 8u);
    clock.advance(1000ms);
    spans.gridBody(120);
    grid = capture.sink().linesContaining("phase=grid-body");
    EXPECT_EQ(grid.back(), "[album-ui] phase=grid-body n=21 sinceLast=12 albums=120 dtMs=1040 main=1");

    // Verbose off: no lines, but the next line counts from the last one that
    // would have been written.
    verbose.set(false);
    for (int i = 0; i < 499; ++i) spans.cellBody();
    clock.advance(1000ms);
    spans.gridBody(120);
    verbose.set(true);
    spans.cellBody();
    clock.advance(1000ms);
    spans.gridBody(120);
    EXPECT_EQ(capture.sink().linesContaining("phase=cell-body"),
              (std::vector<std::string>{"[album-ui] phase=cell-body n=500 dtMs=2040 main=1"}));
    EXPECT_EQ(capture.sink().linesContaining("phase=grid-body").back(),
              "[album-ui] phase=grid-body n=23 sinceLast=1 albums=120 dtMs=3040 main=1");
    spans.gridAppeared();
    EXPECT_EQ(capture.lines().back(), "[album-ui] phase=grid-appeared cells=500 dtMs=3040 main=1");
    spans.pageEnter(0, 0);
    EXPECT_EQ(capture.lines().back(), "[album-ui] phase=page-enter albums=0 revision=0 main=1");
}

}  // namespace
}  // namespace nadrel
