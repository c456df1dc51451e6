pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// A titled row of album cards, for the home page. The title line shows only
// with a title; an empty list shows `emptyMessage` instead of the row when
// there is one. The row is a lazy list: cards are made near the viewport.
Column {
    id: shelf

    property string title: ""
    property var albums: []
    property ArtworkStoreHandle artworkStore: null
    property int artworkGeneration: 0
    property var loadArtwork: null
    property var endArtwork: null
    property var promoteArtwork: null
    property string visibilitySurface: ""
    property string emptyMessage: ""
    property string thumbnailSize: "large"
    readonly property var sizes: LibraryCollections.layout(shelf.thumbnailSize)
    readonly property int albumCount: Array.isArray(albums) ? albums.length : (albums ? albums.count : 0)

    signal selected(var album)

    spacing: 12

    Text {
        objectName: "shelfTitle"
        visible: shelf.title.length > 0
        text: shelf.title
        color: Theme.primaryText
        font.pixelSize: Theme.headlineSize
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "shelfEmptyMessage"
        visible: shelf.albumCount === 0 && shelf.emptyMessage.length > 0
        topPadding: 10
        bottomPadding: 10
        text: shelf.emptyMessage
        color: Theme.secondaryText
        font.pixelSize: Theme.bodySize
    }
    ListView {
        id: rail

        objectName: "shelfRail"
        visible: !(shelf.albumCount === 0 && shelf.emptyMessage.length > 0)
        width: shelf.width
        height: (shelf.albumCount > 0 ? (contentItem.childrenRect.height > 0 ? contentItem.childrenRect.height : shelf.sizes.railSide + 48) : 0) + 4
        topMargin: 2
        bottomMargin: 2
        orientation: ListView.Horizontal
        spacing: 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        model: shelf.albums

        delegate: AlbumRailCard {
            required property var modelData
            album: modelData
            side: shelf.sizes.railSide
            artworkStore: shelf.artworkStore
            artworkGeneration: shelf.artworkGeneration
            loadArtwork: shelf.loadArtwork
            endArtwork: shelf.endArtwork
            promoteArtwork: shelf.promoteArtwork
            visibilitySurface: shelf.visibilitySurface
            onSelected: album => shelf.selected(album)
        }
    }
}
