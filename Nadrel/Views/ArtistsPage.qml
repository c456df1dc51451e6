pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The artists page: the header with the artist and album counts above the
// split view, the index of every artist on the left and the selected
// artist's page on the right. One artist stays selected while the library
// has artists; loading, a failed connection and a library without artists
// show their states instead.
LibraryPage {
    id: page

    objectName: "artistsPage"
    clip: true

    // The view model's bridge and its artists-page part, read by name.
    readonly property var source: page.viewModel
    readonly property var artists: page.source && page.source.artistsPage ? page.source.artistsPage : null
    readonly property string pageState: page.artists ? page.artists.pageState : "loadingPlaceholder"
    readonly property bool showsContent: page.pageState === "content"
    readonly property int artworkGeneration: page.source ? page.source.artworkGeneration : 0

    LibraryAlbumActions {
        id: albumActions
        viewModel: page.viewModel
    }
    UserSetting {
        id: thumbnails

        key: "nadrel.album-thumbnail-size.v1"
        defaultValue: "large"
    }

    PageScroller {
        anchors.fill: parent
        visible: !page.showsContent

        LibraryStateView {
            objectName: "artistsPageState"
            width: parent.width
            pageState: page.showsContent ? "" : page.pageState
            syncState: page.source ? page.source.syncState : ""
            onSyncNowRequested: page.source.manualRefresh()
        }
    }

    PageScroller {
        id: scroller

        objectName: "artistsPageScroller"
        anchors.fill: parent
        visible: page.showsContent

        Column {
            width: parent.width
            spacing: 20

            LibraryPageHeader {
                objectName: "artistsPageHeader"
                title: qsTrId("tabArtists")
                primaryCount: page.source ? page.source.artists.count : 0
                primaryLabel: qsTrId("artistUnitLabel")
                secondaryCount: page.source ? page.source.albums.count : 0
                secondaryLabel: qsTrId("albumUnitLabel")
            }
            LibrarySplitView {
                id: split

                objectName: "artistsSplit"
                width: parent.width
                height: implicitHeight
                containerHeight: page.height
                indexModel: page.showsContent ? page.source.artists : null
                indexDelegate: Component {
                    ArtistIndexRow {
                        id: row

                        required property string artistID
                        required property string serverID
                        required name
                        required property var albumCount
                        required property string artworkKey
                        property int requestId: 0

                        function endRequest() {
                            if (row.requestId !== 0 && page.source)
                                page.source.artworkRequestEnded(row.requestId);
                            row.requestId = 0;
                        }

                        objectName: "artistIndexRow"
                        width: split.index.width - 2 * LibrarySplit.indexHorizontalInset
                        artworkStore: page.artworkStore
                        artistId: row.artistID
                        serverId: row.serverID
                        albumCountText: qsTrId("albumCount", row.albumCount)
                        artworkKey: row.artworkKey
                        artworkGeneration: page.artworkGeneration
                        isSelected: page.artists !== null && page.artists.selectedArtistID === row.artistID
                        promotes: true
                        onSelect: page.artists.selectArtistWithID(row.artistID)
                        onLoadArtwork: {
                            row.endRequest();
                            row.requestId = page.source.artistCellAppeared(row.artistID, "prefetch", "artists.cell");
                        }
                        onPromoteArtwork: lane => page.artists.promoteArtwork(row.artistID, lane)
                        Component.onDestruction: row.endRequest()
                    }
                }

                ArtistPage {
                    objectName: "artistDetail"
                    visible: page.artists !== null && page.artists.hasSelection
                    anchors.fill: parent
                    anchors.leftMargin: LibrarySplit.artistDetailLeadingInset
                    anchors.rightMargin: LibrarySplit.artistDetailTrailingInset
                    anchors.topMargin: 24
                    artist: page.artists ? page.artists.selectedArtist : ({})
                    albums: page.artists ? page.artists.albums : null
                    relatedArtists: page.artists ? page.artists.relatedArtists : []
                    artworkStore: page.artworkStore
                    artworkGeneration: page.artworkGeneration
                    isFavorite: page.artists ? page.artists.isFavorite : false
                    favoriteSymbol: page.artists ? page.artists.favoriteSymbol : "star"
                    favoriteHelpKey: page.artists ? page.artists.favoriteHelpKey : "favoriteArtist"
                    offlineStates: page.source ? page.source.offlineStates : ({})
                    downloadProgress: page.source ? page.source.downloadProgress : ({})
                    thumbnailSize: thumbnails.value
                    loadArtwork: album => albumActions.loadGridArtwork(album)
                    endArtwork: id => albumActions.endArtwork(id)
                    loadArtistArtwork: artist => page.source.artistCellAppeared(artist.artistID, "foreground", "artists.cell")
                    onFavorite: page.artists.toggleFavorite()
                    onArtistSelected: artist => page.artists.selectArtist(artist)
                    onAlbumSelected: album => albumActions.openAlbum(album)
                }
                ContentUnavailableView {
                    objectName: "artistsPickPlaceholder"
                    visible: page.artists !== null && !page.artists.hasSelection
                    anchors.fill: parent
                    title: qsTrId("pickArtistTitle")
                    symbol: "music.mic"
                    description: qsTrId("pickArtistMessage")
                }
            }
        }
    }

    // The selected artist's picture, asked in the foreground without the
    // cells' wait; a new artist, cover or artwork generation asks again.
    KeyedTask {
        id: detailArtwork

        property int requestId: 0

        key: page.artists ? page.artists.detailTaskKey : ""
        generation: page.artworkGeneration
        active: page.showsContent && page.artists !== null && page.artists.hasSelection
        onStarted: detailArtwork.requestId = page.source.artistDetailAppeared(page.artists.selectedArtistID, "foreground")
        onCancelled: {
            if (detailArtwork.requestId !== 0)
                page.source.artworkRequestEnded(detailArtwork.requestId);
            detailArtwork.requestId = 0;
        }
    }

    Connections {
        target: page.artists

        function onArtistIdentifiersChanged() {
            page.artists.ensureSelection();
        }
    }
    Component.onCompleted: {
        if (page.artists)
            page.artists.ensureSelection();
    }
}
