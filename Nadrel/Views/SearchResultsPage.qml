import QtQuick
import QtQuick.Window
import Nadrel.Views

// The search results, shown for as long as the search field holds text:
// the matching artists, then the matching albums with their years and,
// while the search has more albums, a row that reads the next page. A
// search that found nothing says so, quoting the text as typed.
LibraryPage {
    id: page

    objectName: "searchResultsPage"
    clip: true

    // The view model's bridge and its current results, read by name.
    readonly property var source: page.viewModel
    readonly property var results: page.source ? page.source.searchResults : null
    readonly property bool showsNoResults: page.results === null || page.results.showsNoResults
    readonly property string searchText: page.source ? page.source.searchText : ""
    // The next-page row's "loaded" call, while a page is being read.
    property var pageLoadReturned: null
    // New results show the row only after they were drawn once and the grid
    // has its height: shown earlier, the row would measure itself where the
    // grid ended before and read a page nobody scrolled to.
    property bool nextPageArmed: true
    property bool nextPageArmPending: false

    Connections {
        target: page.results

        function onResultsChanged() {
            page.nextPageArmed = false;
            page.nextPageArmPending = true;
            page.Window.window?.requestUpdate();
        }
    }
    Connections {
        target: page.Window.window
        enabled: page.nextPageArmPending

        function onFrameSwapped() {
            page.nextPageArmPending = false;
            page.nextPageArmed = true;
        }
    }

    LibraryAlbumActions {
        id: albumActions
        viewModel: page.viewModel
    }
    UserSetting {
        id: thumbnails

        key: "nadrel.album-thumbnail-size.v1"
        defaultValue: "large"
    }

    ContentUnavailableView {
        objectName: "searchNoResults"
        visible: page.showsNoResults
        anchors.fill: parent
        anchors.bottomMargin: 96
        title: page.results ? page.results.noResultsTitle(page.searchText) : ""
        symbol: "magnifyingglass"
        description: page.results ? page.results.noResultsMessage() : ""
    }

    PageScroller {
        objectName: "searchResultsScroller"
        anchors.fill: parent
        visible: !page.showsNoResults

        ArtistShelf {
            objectName: "searchArtistShelf"
            visible: page.results !== null && page.results.showsArtists
            width: parent.width
            title: qsTrId("artistsHeader")
            // A plain array, as the shelf counts it.
            artists: page.results ? Array.from(page.results.artists) : []
            artworkStore: page.artworkStore
            artworkGeneration: page.source ? page.source.artworkGeneration : 0
            loadArtwork: artist => page.source.artistCellAppeared(artist.artistID, "foreground", "artists.cell")
            endArtwork: id => albumActions.endArtwork(id)
            onSelected: artist => page.source.artistsPage.selectArtist(artist)
        }
        // Placed by bindings rather than a column: the next-page row must be
        // where it belongs as soon as it shows, or it would measure itself on
        // screen at the top and read a page nobody scrolled to.
        Item {
            objectName: "searchAlbumsSection"
            visible: page.results !== null && page.results.showsAlbums
            width: parent.width
            height: nextPage.visible ? nextPage.y + nextPage.height : grid.y + grid.height

            Text {
                id: albumsTitle

                objectName: "searchAlbumsTitle"
                text: qsTrId("albumsHeader")
                color: Theme.primaryText
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
            }
            AlbumGrid {
                id: grid

                objectName: "searchAlbumGrid"
                y: albumsTitle.height + 12
                width: parent.width
                // The page scrolls as a whole, so the grid is as tall as its rows.
                height: page.results ? Math.ceil(page.results.count / Math.max(1, grid.columns.count)) * grid.view.cellHeight : 0
                albums: page.results
                artworkStore: page.artworkStore
                artworkGeneration: page.source ? page.source.artworkGeneration : 0
                showsYearInCaption: true
                loadArtwork: album => albumActions.loadGridArtwork(album)
                endArtwork: id => albumActions.endArtwork(id)
                offlineStates: page.source ? page.source.offlineStates : ({})
                downloadProgress: page.source ? page.source.downloadProgress : ({})
                visibilitySurface: "albums.grid"
                thumbnailSize: thumbnails.value
                onSelected: album => albumActions.openAlbum(album)
                Component.onCompleted: grid.view.interactive = false
            }
            SearchNextPageRow {
                id: nextPage

                objectName: "searchNextPageRow"
                y: grid.y + grid.height + 12
                visible: page.results !== null && page.results.showsNextPageRow && page.nextPageArmed && grid.height > 0
                width: parent.width
                itemCount: page.results ? page.results.count : 0
                load: done => {
                    page.pageLoadReturned = done;
                    page.source.loadMoreSearchResults();
                }
            }
        }
    }

    Connections {
        target: page.source

        function onSearchPageLoadEnded() {
            const done = page.pageLoadReturned;
            page.pageLoadReturned = null;
            if (done)
                done();
        }
    }
}
