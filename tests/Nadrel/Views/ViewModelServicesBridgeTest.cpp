/*
 * Checks favorites and lyrics as QML sees them through LibraryViewModelBridge. The fixture owns
 * one bridge and a spy for each of five signals, and counts() turns the spies into a single value,
 * so one comparison shows both the signals that fired and those that stayed quiet. Favorite
 * toggles finish later and need draining, while the lyrics results are ready when loadLyrics
 * returns.
 */
#include "Nadrel/Services/Lyrics/EnrichmentRepository.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "Nadrel/Views/Bridge/LyricsLineListModel.hpp"
#include "tests/Nadrel/ViewModel/ViewModelServicesTestSupport.hpp"
#include "tests/Nadrel/Views/ViewsTestApplication.hpp"

#include <QAbstractListModel>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

class ViewModelServicesBridgeTest : public ViewModelServicesTest {
protected:
    void SetUp() override { QtApplication::shared(); }

    /// The signal counts of the services' properties, in one value.
    struct Counts {
        // The tests fill these by position, so a new or moved field changes the meaning of every
        // Counts{...} below.
        int favoriteAlbums, favoriteArtists, trackID, documents, loading;
        bool operator==(const Counts&) const = default;
    };
    Counts counts() const {
        return {static_cast<int>(favoriteAlbums.count()), static_cast<int>(favoriteArtists.count()),
                static_cast<int>(trackID.count()), static_cast<int>(documents.count()),
                static_cast<int>(loading.count())};
    }

    // Must stay above the spies: members are initialised in declaration order, and each spy
    // connects to the bridge.
    LibraryViewModelBridge bridge{vm};
    QSignalSpy favoriteAlbums{&bridge, &LibraryViewModelBridge::favoriteAlbumIDsChanged};
    QSignalSpy favoriteArtists{&bridge, &LibraryViewModelBridge::favoriteArtistIDsChanged};
    QSignalSpy trackID{&bridge, &LibraryViewModelBridge::lyricsTrackIDChanged};
    QSignalSpy documents{&bridge, &LibraryViewModelBridge::lyricsDocumentsChanged};
    QSignalSpy loading{&bridge, &LibraryViewModelBridge::isLoadingLyricsChanged};
};

TEST_F(ViewModelServicesBridgeTest, TogglesNotifyTheirSetAndAnswerTheQuery) {
    connect(/*withClient=*/false);
    bridge.toggleFavoriteAlbum("al1");
    ASSERT_TRUE(harness.drainUntil([&] { return favoriteAlbums.count() == 1; }));
    EXPECT_TRUE(bridge.isFavoriteAlbum("al1"));
    EXPECT_FALSE(bridge.isFavoriteAlbum("al2"));
    EXPECT_EQ(bridge.property("favoriteAlbumIDs").toStringList(), QStringList{"al1"});
    bridge.toggleFavoriteArtist("ar1");
    ASSERT_TRUE(harness.drainUntil([&] { return favoriteArtists.count() == 1; }));
    EXPECT_TRUE(bridge.isFavoriteArtist("ar1"));
    // Each toggle notified its own set once and nothing else. The extra parentheses keep the
    // commas within the braces from splitting the macro's arguments.
    EXPECT_EQ((counts()), (Counts{1, 1, 0, 0, 0}));
}

TEST_F(ViewModelServicesBridgeTest, LoadLyricsFillsTheLineModelOfTheCurrentTrack) {
    connect(true, ServerCapabilities{});
    LyricsDocument document;
    document.isSynced = true;
    document.offsetMilliseconds = 250;
    document.lines = {{1000, "first"}, {2500, "second"}};
    // Saved under the same server and track ids that the lookup uses, so loadLyrics finds the
    // document without a request.
    EnrichmentRepository(*harness.settings).saveLyrics({document}, "s1", "t1");
    // The lyrics follow the queue's current track, so t1 has to be in the queue before the load.
    vm->playback()->queue().replace({track("t1")}, 0);

    bridge.loadLyrics();
    EXPECT_EQ((counts()), (Counts{0, 0, 1, 1, 2})) << "loading went on and off within the call";
    EXPECT_EQ(bridge.property("lyricsTrackID").toString(), "t1");
    EXPECT_FALSE(bridge.property("isLoadingLyrics").toBool());
    auto* model = qobject_cast<QAbstractListModel*>(bridge.property("lyricsLines").value<QObject*>());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->rowCount(), 2);
    const auto roles = model->roleNames();
    EXPECT_EQ(roles.value(LyricsLineListModel::StartMillisecondsRole), "startMilliseconds");
    EXPECT_EQ(roles.value(LyricsLineListModel::TextRole), "text");
    // The model gives start times with the document's offset added: 2500 + 250 = 2750.
    EXPECT_EQ(model->data(model->index(1), LyricsLineListModel::StartMillisecondsRole).toLongLong(), 2750);
    EXPECT_EQ(model->data(model->index(1), LyricsLineListModel::TextRole).toString(), "second");

    // Another track without cached lyrics and no lookup: the model empties.
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    vm->playback()->queue().replace({track("t2")}, 0);
    connect(/*withClient=*/false);
    bridge.loadLyrics();
    EXPECT_EQ(model->rowCount(), 0);
    // The old lines go away in one reset, and the track id moves to t2 even though it has no
    // lyrics.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(bridge.property("lyricsTrackID").toString(), "t2");
}

}  // namespace
}  // namespace nadrel::testing
