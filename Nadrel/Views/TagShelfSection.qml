pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// A titled group of album shelves, one per tag pick, for the home page.
// Shows nothing at all without picks. Its shelves ask for covers in the
// prefetch lane and promote what comes on screen.
Column {
    id: section

    property string title: ""
    // [{id, title, albums}]
    property var shelves: []
    property ArtworkStoreHandle artworkStore: null
    property int artworkGeneration: 0
    property LibraryAlbumActions actions: null
    property string thumbnailSize: "large"
    property string visibilitySurface: ""

    visible: section.shelves.length > 0
    spacing: 20

    Text {
        objectName: "tagSectionTitle"
        text: section.title
        color: Theme.primaryText
        font.pixelSize: Theme.headlineSize
        font.weight: Font.DemiBold
    }
    Repeater {
        model: section.shelves

        delegate: Shelf {
            required property var modelData

            objectName: "tagSectionShelf"
            width: section.width
            title: modelData.title
            albums: modelData.albums
            artworkStore: section.artworkStore
            artworkGeneration: section.artworkGeneration
            loadArtwork: album => section.actions.loadRailArtwork(album)
            endArtwork: id => section.actions.endArtwork(id)
            promoteArtwork: (album, lane) => section.actions.promoteArtwork(album, lane)
            visibilitySurface: section.visibilitySurface
            thumbnailSize: section.thumbnailSize
            onSelected: album => section.actions.openAlbum(album)
        }
    }
}
