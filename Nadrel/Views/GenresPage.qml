pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Nadrel.Views

// The genres page: the header with the genre and album counts above the
// split view, the index of the library's home genres on the leading side
// and the selected genre's albums under its title row on the other. The
// selection belongs to the window (the genres bridge keeps it), so the
// page only tells the bridge when it shows and goes.
LibraryPage {
    id: page

    objectName: "genresPage"
    clip: true

    // The view model's bridge, read by name.
    readonly property var source: page.viewModel
    readonly property GenresPageBridge genres: page.source && page.source.genresPage ? page.source.genresPage : null
    readonly property string pane: page.genres ? page.genres.pane : "noGenres"
    readonly property AlbumSubsetListModel genreAlbums: page.genres ? page.genres.albums : null

    Component.onCompleted: {
        page.genres?.pageAppeared();
        page.gridFramePending = page.gridKey.length > 0;
    }
    Component.onDestruction: page.genres?.pageDisappeared()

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
        id: scroller

        objectName: "genresPageScroller"
        anchors.fill: parent

        // The header and the split view, 20 points apart.
        Column {
            width: parent.width
            spacing: 20

            LibraryPageHeader {
                objectName: "genresPageHeader"
                title: qsTrId("tabGenres")
                primaryCount: page.genres ? page.genres.genreCount : 0
                primaryLabel: qsTrId("genreUnitLabel")
                secondaryCount: page.genres ? page.genres.albumCount : 0
                secondaryLabel: qsTrId("albumUnitLabel")
            }

            LibrarySplitView {
                id: split

                objectName: "genresSplit"
                width: parent.width
                height: implicitHeight
                containerHeight: page.height
                indexModel: page.genres ? page.genres.genres : []
                indexDelegate: Component {
                    GenreIndexRow {
                        required property var modelData

                        objectName: "genreRow"
                        width: split.index.width - 2 * LibrarySplit.indexHorizontalInset
                        name: modelData.name
                        count: modelData.count
                        isSelected: page.genres !== null && page.genres.selectedKey === modelData.key
                        onSelect: page.genres.select(modelData.key)
                    }
                }

                AlbumGrid {
                    id: grid

                    objectName: "genresAlbumGrid"
                    visible: page.pane === "albums"
                    anchors.fill: parent
                    anchors.leftMargin: 24
                    anchors.rightMargin: 24
                    topMargin: 24
                    bottomMargin: 24
                    headerSpacing: 18
                    clip: true
                    albums: page.pane === "albums" ? page.genreAlbums : null
                    artworkStore: page.artworkStore
                    artworkGeneration: page.source ? page.source.artworkGeneration : 0
                    offlineStates: page.source ? page.source.offlineStates : ({})
                    downloadProgress: page.source ? page.source.downloadProgress : ({})
                    visibilitySurface: "albums.grid"
                    thumbnailSize: thumbnails.value
                    loadArtwork: album => albumActions.loadGridArtwork(album)
                    endArtwork: id => albumActions.endArtwork(id)
                    onSelected: album => albumActions.openAlbum(album)
                    pageHeader: Item {
                        objectName: "genreTitleRow"
                        width: grid.headerWidth
                        height: titleColumn.implicitHeight

                        Column {
                            id: titleColumn

                            anchors.left: parent.left
                            anchors.right: clearButton.left
                            anchors.rightMargin: 12
                            spacing: 5

                            Text {
                                id: titleText

                                objectName: "genreDetailTitle"
                                width: parent.width
                                text: page.genres ? page.genres.selectedName : ""
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.primaryText
                                font.pixelSize: 24
                                font.weight: Font.DemiBold
                            }
                            Text {
                                objectName: "genreDetailCount"
                                text: qsTrId("albumCount", page.genreAlbums ? page.genreAlbums.count : 0)
                                color: Theme.secondaryText
                                font.pixelSize: 12
                            }
                        }
                        Text {
                            id: clearButton

                            objectName: "genreClearFilter"
                            anchors.right: parent.right
                            // On the title's first baseline.
                            y: titleText.baselineOffset - baselineOffset
                            text: qsTrId("clearFilterAction")
                            color: Theme.accent
                            font.pixelSize: Theme.bodySize

                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: page.genres.clearFilter()
                            }
                        }
                    }
                }
                ContentUnavailableView {
                    objectName: "genresPlaceholder"
                    visible: page.pane !== "albums"
                    anchors.fill: parent
                    title: page.pane === "pickGenre" ? qsTrId("pickGenreTitle") : qsTrId("emptyGenresTitle")
                    symbol: "guitars"
                    description: page.pane === "pickGenre" ? qsTrId("pickGenreMessage") : qsTrId("emptyGenresMessage")
                }
            }
        }
    }

    // The grid of a newly shown genre is on screen with the next frame.
    property bool gridFramePending: false
    readonly property string gridKey: page.pane === "albums" && page.genres ? page.genres.selectedKey : ""

    onGridKeyChanged: page.gridFramePending = page.gridKey.length > 0

    Connections {
        target: page.Window.window
        enabled: page.gridFramePending

        function onFrameSwapped() {
            page.gridFramePending = false;
            page.genres?.gridAppeared();
        }
    }
}
