pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The albums page: the whole library as one album grid under the page
// header and the cover-size toggle, or, while the window shows the recent
// additions, those albums with a way back. Loading, a failed connection
// and an empty library show their states instead. The grid is the page's
// scroller, header included, so it stays lazy.
LibraryPage {
    id: page

    objectName: "albumsPage"
    clip: true

    // The view model's bridge, read by name.
    readonly property var source: page.viewModel

    readonly property string availability: page.source ? page.source.availability : "loading"
    readonly property var albumModel: page.source ? page.source.albums : null
    readonly property int albumCount: page.albumModel ? page.albumModel.count : 0
    readonly property bool showsRecent: page.shell !== null && page.shell.isShowingRecentAdditions
    readonly property string state: page.availability === "loading" ? "loading"
        : page.showsRecent ? "recent"
        : page.availability === "connectionFailed" ? "failed"
        : page.albumCount === 0 ? "empty" : "library"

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
        objectName: "albumsPageState"
        visible: page.state === "loading" || page.state === "failed" || page.state === "empty"
        anchors.fill: parent
        title: page.state === "loading" ? qsTrId("loadingLibraryMessage") : page.state === "failed" ? qsTrId("errorConnectionTitle") : qsTrId("emptyLibraryTitle")
        symbol: page.state === "failed" ? "wifi.exclamationmark" : "square.grid.2x2"
    }

    AlbumGrid {
        id: libraryGrid

        objectName: "albumsLibraryGrid"
        visible: page.state === "library"
        anchors.fill: parent
        // The page's padding plus the grid's own insets, 24 leading and 28
        // trailing; the header spans the page's padded width.
        anchors.leftMargin: 32 + 24
        anchors.rightMargin: 32 + 28
        topMargin: 32
        bottomMargin: 32 + 96
        headerLeading: 24
        headerWidth: page.width - 64
        albums: page.state === "library" ? page.albumModel : null
        artworkStore: page.artworkStore
        artworkGeneration: page.source ? page.source.artworkGeneration : 0
        offlineStates: page.source ? page.source.offlineStates : ({})
        downloadProgress: page.source ? page.source.downloadProgress : ({})
        visibilitySurface: "albums.grid"
        thumbnailSize: thumbnails.value
        loadArtwork: album => albumActions.loadRailArtwork(album)
        endArtwork: id => albumActions.endArtwork(id)
        promoteArtwork: (album, lane) => albumActions.promoteArtwork(album, lane)
        onSelected: album => albumActions.openAlbum(album)
        pageHeader: Column {
            spacing: 28

            LibraryPageHeader {
                objectName: "albumsPageHeader"
                title: qsTrId("tabAlbums")
                primaryCount: page.albumCount
                primaryLabel: qsTrId("albumUnitLabel")
                secondaryCount: page.source && page.source.artists ? page.source.artists.count : 0
                secondaryLabel: qsTrId("artistUnitLabel")
            }
            // The toggle sits on a row of its own, at the trailing edge.
            Item {
                width: libraryGrid.headerWidth
                height: toggle.implicitHeight

                AlbumThumbnailSizeToggle {
                    id: toggle

                    anchors.right: parent.right
                }
            }
        }
    }

    AlbumGrid {
        id: recentGrid

        objectName: "albumsRecentGrid"
        visible: page.state === "recent"
        anchors.fill: parent
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        topMargin: 32
        bottomMargin: 32 + 96
        headerSpacing: 12
        headerWidth: page.width - 64
        albums: page.state === "recent" ? page.recentAlbums : null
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
            spacing: 12

            RailHeader {
                objectName: "albumsRecentHeader"
                width: recentGrid.headerWidth
                title: qsTrId("recentlyAdded")
                actionText: qsTrId("backAction")
                fontSize: Theme.titleSize
                onTriggered: {
                    if (page.shell)
                        page.shell.isShowingRecentAdditions = false;
                }
            }
            Text {
                text: qsTrId("recentlyAdded")
                color: Theme.secondaryText
                font.pixelSize: Theme.bodySize
            }
        }
    }

    // The albums updated in the last seven days, newest first, decided
    // with the home page's rail by the bridge.
    readonly property var recentAlbums: page.source ? (page.source.recentlyAddedAlbums ?? []) : []
}
