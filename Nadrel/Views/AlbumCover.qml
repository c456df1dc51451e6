import QtQuick
import Nadrel.Views

// An album's square cover from the artwork store, on a quiet fill with
// rounded corners, with the disc symbol until the picture is there.
Rectangle {
    id: cover

    property var album: null
    property ArtworkStoreHandle artworkStore: null
    property string diagnosticSurface: ""
    property int cornerRadius: 8

    radius: cornerRadius
    color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.05)
    clip: true

    ArtworkImage {
        id: picture

        anchors.fill: parent
        store: cover.artworkStore
        kind: "album"
        serverId: cover.album ? cover.album.serverID : ""
        imageId: cover.album ? cover.album.albumID : ""
        pixelSize: 320
        diagnosticSurface: cover.diagnosticSurface

        SymbolIcon {
            anchors.centerIn: parent
            visible: !picture.hasImage
            symbol: "opticaldisc"
            size: 30
            color: Theme.secondaryText
        }
    }
}
