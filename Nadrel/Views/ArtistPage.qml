import QtQuick
import Nadrel.Views

// One artist's detail: the round picture, the name, the number of albums
// given and the favourite star; the albums as a grid (or "No local
// albums"); and, only when there are any, the related artists. It loads
// nothing itself: the artists page hands it the data and the actions.
Flickable {
    id: page

    // The artist as a map {artistID, serverID, name, albumCount, coverArtID}.
    property var artist: ({})
    // The artist's albums as a list model (roles of the album grid).
    property var albums: null
    readonly property int albumCount: page.albums ? page.albums.count : 0
    property var relatedArtists: []
    property ArtworkStoreHandle artworkStore: null
    property int artworkGeneration: 0
    property bool isFavorite: false
    property string favoriteSymbol: "star"
    property string favoriteHelpKey: "favoriteArtist"
    property var offlineStates: ({})
    property var downloadProgress: ({})
    property string thumbnailSize: "large"
    // Album cells: takes an album map, answers a request id; `endArtwork` ends it.
    property var loadArtwork: null
    property var endArtwork: null
    // Related-artist cards: takes an artist map, answers a request id.
    property var loadArtistArtwork: null

    signal favorite
    signal artistSelected(var artist)
    signal albumSelected(var album)

    clip: true
    contentWidth: width
    contentHeight: column.height + 96
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column

        width: page.width
        spacing: 26

        Item {
            objectName: "artistHeader"
            width: parent.width
            height: 144

            Rectangle {
                id: pictureFrame

                objectName: "artistHeaderPicture"
                width: 144
                height: 144
                radius: 72
                clip: true
                // The quaternary fill behind an empty picture.
                color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.05)

                ArtworkImage {
                    id: picture

                    objectName: "artistHeaderImage"
                    anchors.fill: parent
                    radius: pictureFrame.radius
                    store: page.artworkStore
                    kind: "artist"
                    serverId: page.artist.serverID !== undefined ? page.artist.serverID : ""
                    imageId: page.artist.artistID !== undefined ? page.artist.artistID : ""
                    pixelSize: 320
                    diagnosticSurface: "artistHeader"
                }
                SymbolIcon {
                    objectName: "artistHeaderPlaceholder"
                    anchors.centerIn: parent
                    visible: !picture.hasImage
                    symbol: "person.fill"
                    size: 48
                    color: Theme.secondaryText
                }
            }
            Column {
                anchors.left: pictureFrame.right
                anchors.leftMargin: 22
                anchors.right: star.left
                anchors.rightMargin: 22
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Text {
                    objectName: "artistHeaderName"
                    width: parent.width
                    text: page.artist.name !== undefined ? page.artist.name : ""
                    elide: Text.ElideRight
                    color: Theme.primaryText
                    font.pixelSize: 32
                    font.bold: true
                }
                Text {
                    objectName: "artistHeaderCount"
                    text: qsTrId("albumCount", page.albumCount)
                    color: Theme.secondaryText
                    font.pixelSize: Theme.headlineSize
                }
            }
            PlayerBarButton {
                id: star

                objectName: "artistFavoriteButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                symbol: page.favoriteSymbol
                size: 18
                accent: page.isFavorite
                help: qsTrId(page.favoriteHelpKey)
                onClicked: page.favorite()
            }
        }
        Divider {
            width: parent.width
        }
        ContentUnavailableView {
            objectName: "artistNoAlbums"
            visible: page.albumCount === 0
            width: parent.width
            height: visible ? implicitHeight : 0
            title: qsTrId("noLocalAlbums")
            symbol: "opticaldisc"
        }
        AlbumGrid {
            id: grid

            objectName: "artistAlbumGrid"
            visible: page.albumCount > 0
            width: parent.width
            // The detail scrolls as a whole, so the grid is as tall as its
            // rows; an artist's albums are few.
            height: visible ? Math.ceil(page.albumCount / Math.max(1, grid.columns.count)) * grid.view.cellHeight : 0
            albums: page.albums
            artworkStore: page.artworkStore
            artworkGeneration: page.artworkGeneration
            showsYearInCaption: false
            loadArtwork: page.loadArtwork
            endArtwork: page.endArtwork
            offlineStates: page.offlineStates
            downloadProgress: page.downloadProgress
            visibilitySurface: "albums.grid"
            thumbnailSize: page.thumbnailSize
            onSelected: album => page.albumSelected(album)
            Component.onCompleted: grid.view.interactive = false
        }
        Item {
            objectName: "artistRelatedDivider"
            visible: page.relatedArtists.length > 0
            width: parent.width
            height: visible ? 9 : 0

            Divider {
                y: 8
                width: parent.width
            }
        }
        ArtistShelf {
            objectName: "artistRelatedShelf"
            visible: page.relatedArtists.length > 0
            width: parent.width
            title: qsTrId("relatedArtists")
            artists: page.relatedArtists
            artworkStore: page.artworkStore
            artworkGeneration: page.artworkGeneration
            loadArtwork: page.loadArtistArtwork
            endArtwork: page.endArtwork
            onSelected: artist => page.artistSelected(artist)
        }
    }
}
