pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// A titled row of round artist cards. The title line stays even when the
// title is empty; an empty list shows `emptyMessage` instead of the row when
// there is one. Artist cards ask for their pictures while they live but are
// never promoted. The row is a lazy list.
Column {
    id: shelf

    property string title: ""
    property var artists: []
    property ArtworkStoreHandle artworkStore: null
    property int artworkGeneration: 0
    // Takes an artist ({artistID, serverID, name, albumCount, coverArtID})
    // and answers a request id; `endArtwork` takes that id.
    property var loadArtwork: null
    property var endArtwork: null
    property string emptyMessage: ""
    readonly property int artistCount: Array.isArray(artists) ? artists.length : (artists ? artists.count : 0)

    signal selected(var artist)

    spacing: 12

    Text {
        objectName: "artistShelfTitle"
        // Keeps its line with an empty title.
        text: shelf.title.length > 0 ? shelf.title : " "
        color: Theme.primaryText
        font.pixelSize: Theme.headlineSize
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "artistShelfEmptyMessage"
        visible: shelf.artistCount === 0 && shelf.emptyMessage.length > 0
        topPadding: 10
        bottomPadding: 10
        text: shelf.emptyMessage
        color: Theme.secondaryText
        font.pixelSize: Theme.bodySize
    }
    ListView {
        objectName: "artistShelfRail"
        visible: !(shelf.artistCount === 0 && shelf.emptyMessage.length > 0)
        width: shelf.width
        height: shelf.artistCount > 0 ? 164 + 8 + 18 + 16 : 0
        orientation: ListView.Horizontal
        spacing: 22
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        model: shelf.artists

        delegate: Item {
            id: card

            required property var modelData
            readonly property var artist: modelData

            objectName: "artistCard"
            width: 176
            height: label.implicitHeight

            Column {
                id: label

                width: parent.width
                spacing: 8

                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 164
                    height: 164
                    radius: 82
                    color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.05)
                    clip: true

                    ArtworkImage {
                        id: picture

                        anchors.fill: parent
                        store: shelf.artworkStore
                        kind: "artist"
                        serverId: card.artist.serverID !== undefined ? card.artist.serverID : ""
                        imageId: card.artist.artistID
                        pixelSize: 320

                        SymbolIcon {
                            anchors.centerIn: parent
                            visible: !picture.hasImage
                            symbol: "person.fill"
                            size: 32
                            color: Qt.rgba(1, 1, 1, 0.76)
                        }
                    }
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: card.artist.name
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.primaryText
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "artistCardCount"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTrId("albumCount", card.artist.albumCount)
                    color: Theme.secondaryText
                    font.pixelSize: Theme.captionSize
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: shelf.selected(card.artist)
            }
            AlbumArtworkTask {
                album: ({ albumID: card.artist.artistID, coverArtID: card.artist.coverArtID })
                generation: shelf.artworkGeneration
                load: () => {
                    const load = shelf.loadArtwork;
                    return load ? load(card.artist) : 0;
                }
                end: shelf.endArtwork
            }
        }
    }
}
