pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// One album of a grid: the cover with its badge (a download ring, else the
// offline mark), the title, the caption and, when the grid takes tag
// clicks, up to two tag chips.
Item {
    id: cell

    property var album: null
    property ArtworkStoreHandle artworkStore: null
    property real side: 184
    property bool showsYearInCaption: false
    property int artworkGeneration: 0
    property var loadArtwork: null
    property var endArtwork: null
    property var promoteArtwork: null
    property string visibilitySurface: ""
    property var progress: undefined
    property string offlineState: ""
    property var tags: []
    property bool showsTags: false
    readonly property var badge: LibraryCollections.badge(cell.progress, cell.offlineState)

    signal selected(var album)
    signal tagSelected(var tag)

    width: side
    implicitHeight: label.implicitHeight

    Column {
        id: label

        width: cell.side
        spacing: 6

        AlbumCover {
            id: cover

            objectName: "gridCellCover"
            width: cell.side
            height: cell.side
            album: cell.album
            artworkStore: cell.artworkStore
            diagnosticSurface: "grid"

            Item {
                objectName: "gridCellBadge"
                property string kind: cell.badge.kind
                visible: kind !== "none"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 6
                width: 34
                height: 34
                opacity: visible ? 1 : 0

                Behavior on opacity {
                    NumberAnimation {
                        duration: 150
                    }
                }

                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: Theme.dark ? Qt.rgba(0.1, 0.1, 0.1, 0.7) : Qt.rgba(1, 1, 1, 0.7)
                }
                ProgressRing {
                    objectName: "gridCellRing"
                    anchors.centerIn: parent
                    visible: cell.badge.kind === "progress"
                    width: 20
                    height: 20
                    determinate: cell.badge.determinate
                    value: cell.badge.fraction
                }
                SymbolIcon {
                    anchors.centerIn: parent
                    visible: cell.badge.kind === "offline"
                    symbol: "arrow.down.circle.fill"
                    size: 20
                    color: Theme.accent
                }
            }
        }
        Text {
            width: parent.width
            text: cell.album ? cell.album.title : ""
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.primaryText
            font.pixelSize: Theme.bodySize
            font.weight: Font.Medium
        }
        Text {
            objectName: "gridCellCaption"
            width: parent.width
            text: cell.album ? LibraryCollections.caption(cell.showsYearInCaption, cell.album.year, cell.album.artistName) : ""
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.secondaryText
            font.pixelSize: Theme.captionSize
        }
        Row {
            visible: cell.showsTags && cell.tags.length > 0
            spacing: 4

            Repeater {
                model: cell.showsTags ? cell.tags.slice(0, 2) : []

                delegate: Rectangle {
                    id: chip

                    required property var modelData

                    objectName: "gridCellTagChip"
                    width: chipText.implicitWidth + 12
                    height: chipText.implicitHeight + 6
                    radius: 5
                    color: Qt.rgba(0.19, 0.69, 0.78, 0.18)

                    Text {
                        id: chipText

                        anchors.centerIn: parent
                        text: chip.modelData.value
                        color: Qt.rgba(0.19, 0.69, 0.78, 1)
                        font.pixelSize: Theme.captionSize - 1
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: cell.tagSelected(chip.modelData)
                    }
                }
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        z: -1
        cursorShape: Qt.PointingHandCursor
        onClicked: cell.selected(cell.album)
    }
    AlbumArtworkTask {
        album: cell.album
        generation: cell.artworkGeneration
        load: cell.loadArtwork
        end: cell.endArtwork
    }
    // Without a promote action nothing is reported: the diagnostics count
    // only the surfaces whose requests move between lanes.
    ArtworkVisibilityReport {
        id: visibilityReport

        store: cell.artworkStore
        surface: cell.visibilitySurface
    }
    VisibilityTracker {
        threshold: 0.05
        onReported: shown => {
            if (cell.promoteArtwork && cell.album)
                cell.promoteArtwork(cell.album, visibilityReport.report(shown));
        }
    }
}
