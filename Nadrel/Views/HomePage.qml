pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The home page: the library's size, then rails of albums: the recent
// additions (with "View all", which the albums page answers), the recently
// played, today's albums, the favourites and the tag picks. What it shows
// comes decided from the bridge's `home`; an empty pick list gives no
// section. Every rail asks for covers in the prefetch lane and promotes
// what comes on screen; the cover size follows the albums page's toggle.
LibraryPage {
    id: page

    objectName: "homePage"

    readonly property var source: page.viewModel
    // Read once per change: the bridge decides it afresh on each read.
    readonly property var home: page.source ? (page.source.home ?? ({})) : ({})
    readonly property var recentlyAdded: page.home.recentlyAdded ?? []
    readonly property int artworkGeneration: page.source ? page.source.artworkGeneration : 0

    UserSetting {
        id: thumbnails

        key: "nadrel.album-thumbnail-size.v1"
        defaultValue: "large"
    }
    LibraryAlbumActions {
        id: albumActions

        viewModel: page.viewModel
    }

    PageScroller {
        id: scroller

        objectName: "homeScroller"
        anchors.fill: parent

        LibraryPageHeader {
            objectName: "homeHeader"
            title: qsTrId("tabHome")
            primaryCount: page.home.albumCount ?? 0
            primaryLabel: qsTrId("albumUnitLabel")
            secondaryCount: page.home.artistCount ?? 0
            secondaryLabel: qsTrId("artistUnitLabel")
        }
        Column {
            objectName: "homeRecentlyAdded"
            width: parent.width
            visible: page.recentlyAdded.length > 0
            spacing: 12

            RailHeader {
                objectName: "homeRecentlyAddedHeader"
                width: parent.width
                title: qsTrId("recentlyAdded")
                actionText: qsTrId("viewAllAction")
                fontSize: Theme.headlineSize
                onTriggered: {
                    if (page.shell)
                        page.shell.isShowingRecentAdditions = true;
                }
            }
            Shelf {
                objectName: "homeRecentlyAddedShelf"
                width: parent.width
                albums: page.recentlyAdded
                artworkStore: page.artworkStore
                artworkGeneration: page.artworkGeneration
                loadArtwork: album => albumActions.loadRailArtwork(album)
                endArtwork: id => albumActions.endArtwork(id)
                promoteArtwork: (album, lane) => albumActions.promoteArtwork(album, lane)
                visibilitySurface: "home.rail"
                thumbnailSize: thumbnails.value
                onSelected: album => albumActions.openAlbum(album)
            }
        }
        Shelf {
            objectName: "homeRecentlyPlayedShelf"
            title: qsTrId("recentlyPlayed")
            albums: page.home.recentlyPlayed ?? []
            emptyMessage: qsTrId("emptyRecentArtistsMessage")
            width: parent.width
            artworkStore: page.artworkStore
            artworkGeneration: page.artworkGeneration
            loadArtwork: album => albumActions.loadRailArtwork(album)
            endArtwork: id => albumActions.endArtwork(id)
            promoteArtwork: (album, lane) => albumActions.promoteArtwork(album, lane)
            visibilitySurface: "home.rail"
            thumbnailSize: thumbnails.value
            onSelected: album => albumActions.openAlbum(album)
        }
        Shelf {
            objectName: "homeTodayShelf"
            title: qsTrId("todayAlbums")
            albums: page.home.todayAlbums ?? []
            width: parent.width
            artworkStore: page.artworkStore
            artworkGeneration: page.artworkGeneration
            loadArtwork: album => albumActions.loadRailArtwork(album)
            endArtwork: id => albumActions.endArtwork(id)
            promoteArtwork: (album, lane) => albumActions.promoteArtwork(album, lane)
            visibilitySurface: "home.rail"
            thumbnailSize: thumbnails.value
            onSelected: album => albumActions.openAlbum(album)
        }
        Shelf {
            objectName: "homeFavoritesShelf"
            title: qsTrId("favorites")
            albums: page.home.favorites ?? []
            emptyMessage: qsTrId("emptyFavoriteAlbumsMessage")
            width: parent.width
            artworkStore: page.artworkStore
            artworkGeneration: page.artworkGeneration
            loadArtwork: album => albumActions.loadRailArtwork(album)
            endArtwork: id => albumActions.endArtwork(id)
            promoteArtwork: (album, lane) => albumActions.promoteArtwork(album, lane)
            visibilitySurface: "home.rail"
            thumbnailSize: thumbnails.value
            onSelected: album => albumActions.openAlbum(album)
        }
        // "Genres" and "Decades" read the same in every language.
        TagShelfSection {
            objectName: "homeGenres"
            width: parent.width
            title: "Genres"
            shelves: page.home.genrePicks ?? []
            artworkStore: page.artworkStore
            artworkGeneration: page.artworkGeneration
            actions: albumActions
            thumbnailSize: thumbnails.value
            visibilitySurface: "home.rail"
        }
        TagShelfSection {
            objectName: "homeDecades"
            width: parent.width
            title: "Decades"
            shelves: page.home.decadePicks ?? []
            artworkStore: page.artworkStore
            artworkGeneration: page.artworkGeneration
            actions: albumActions
            thumbnailSize: thumbnails.value
            visibilitySurface: "home.rail"
        }
        TagShelfSection {
            objectName: "homeMyTags"
            width: parent.width
            title: qsTrId("myTags")
            shelves: page.home.culturePicks ?? []
            artworkStore: page.artworkStore
            artworkGeneration: page.artworkGeneration
            actions: albumActions
            thumbnailSize: thumbnails.value
            visibilitySurface: "home.rail"
        }
    }
}
