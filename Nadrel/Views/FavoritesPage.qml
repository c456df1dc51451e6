pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The favourites page: the header with the favourite album and artist
// counts, then the favourite albums as a grid and the favourite artists as
// a shelf below it, or the empty message when there are none. The lists
// follow the view model's favourites at once, wherever one was toggled.
// The grid is the page's scroller, header and shelf included, so it stays
// lazy.
LibraryPage {
    id: page

    objectName: "favoritesPage"
    clip: true

    // The view model's bridge, read by name.
    readonly property var source: page.viewModel
    readonly property FavoritesPageBridge favorites: page.source && page.source.favoritesPage ? page.source.favoritesPage : null
    readonly property bool isEmpty: page.favorites === null || page.favorites.isEmpty
    readonly property int albumCount: page.favorites ? page.favorites.albumCount : 0
    readonly property int artistCount: page.favorites ? page.favorites.artistCount : 0

    LibraryAlbumActions {
        id: albumActions
        viewModel: page.viewModel
    }
    UserSetting {
        id: thumbnails

        key: "nadrel.album-thumbnail-size.v1"
        defaultValue: "large"
    }

    AlbumGrid {
        id: grid

        objectName: "favoritesAlbumGrid"
        anchors.fill: parent
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        topMargin: 32
        // The artist shelf follows the last row, then the page's padding.
        bottomMargin: (page.artistCount > 0 ? shelf.height + 28 : 0) + 32 + 96
        headerWidth: page.width - 64
        albums: page.favorites ? page.favorites.albums : null
        artworkStore: page.artworkStore
        artworkGeneration: page.source ? page.source.artworkGeneration : 0
        offlineStates: page.source ? page.source.offlineStates : ({})
        downloadProgress: page.source ? page.source.downloadProgress : ({})
        visibilitySurface: "albums.grid"
        thumbnailSize: thumbnails.value
        loadArtwork: album => albumActions.loadGridArtwork(album)
        endArtwork: id => albumActions.endArtwork(id)
        onSelected: album => albumActions.openAlbum(album)
        pageHeader: Column {
            spacing: 28

            LibraryPageHeader {
                objectName: "favoritesPageHeader"
                title: qsTrId("favorites")
                primaryCount: page.albumCount
                primaryLabel: qsTrId("albumUnitLabel")
                secondaryCount: page.artistCount
                secondaryLabel: qsTrId("artistUnitLabel")
            }
            ContentUnavailableView {
                objectName: "favoritesEmpty"
                visible: page.isEmpty
                width: grid.headerWidth
                height: page.isEmpty ? 360 : 0
                title: qsTrId("emptyFavoritesTitle")
                symbol: "star"
                description: qsTrId("emptyFavoritesMessage")
            }
        }

        // The artist shelf rides in the grid's content below the last row.
        ArtistShelf {
            id: shelf

            objectName: "favoritesArtistShelf"
            parent: grid.view.contentItem
            visible: page.artistCount > 0
            y: grid.view.contentHeight + 28
            width: grid.width
            title: qsTrId("tabArtists")
            // The shelf counts a plain array.
            artists: page.favorites ? Array.from(page.favorites.artists) : []
            artworkStore: page.artworkStore
            artworkGeneration: page.source ? page.source.artworkGeneration : 0
            loadArtwork: artist => page.source.artistCellAppeared(artist.artistID, "foreground", "artists.cell")
            endArtwork: id => albumActions.endArtwork(id)
            onSelected: artist => page.selectArtist(artist)
        }
    }

    // The artists page's own way to open an artist: the search ends and the
    // artists tab shows it.
    function selectArtist(artist) {
        const artists = page.source ? page.source.artistsPage : null;
        if (artists && artist)
            artists.selectArtistWithID(artist.artistID);
    }
}
