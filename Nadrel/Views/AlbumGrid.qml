pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// Albums in an adaptive grid of square covers, for a page whose body it is:
// the grid is the page's scroller and `pageHeader` scrolls with it. Columns
// are as many as fit at the setting's narrowest width, sharing the rest up
// to its widest. Lazy with reused cells, so a library of thousands of
// albums makes only the cells near the screen.
Item {
    id: grid

    property var albums: null
    property ArtworkStoreHandle artworkStore: null
    property bool showsYearInCaption: false
    property int artworkGeneration: 0
    property var loadArtwork: null
    property var endArtwork: null
    property var promoteArtwork: null
    property var offlineStates: ({})
    property var downloadProgress: ({})
    property string visibilitySurface: ""
    property var tagsForAlbum: null
    property string thumbnailSize: "large"
    // The page's header: an item of the page, moved into the grid's content.
    property Item pageHeader: null
    // Where the header sits against the grid: the page's header spans the
    // page while the cells keep their own insets.
    property real headerLeading: 0
    property real headerWidth: width
    property real headerSpacing: 28
    readonly property var sizes: LibraryCollections.layout(grid.thumbnailSize)
    // The grid's own width holds one spacing more than the columns, so the
    // last column's trailing spacing never pushes a column out.
    readonly property var columns: LibraryCollections.columns(grid.thumbnailSize, grid.width - grid.sizes.gridSpacing)
    readonly property real side: columns.width

    signal selected(var album)
    signal tagSelected(var tag)
    function adoptHeader() {
        if (grid.pageHeader)
            grid.pageHeader.parent = headerHolder;
    }

    onPageHeaderChanged: adoptHeader()
    Component.onCompleted: {
        adoptHeader();
        grid.traceBody();
        grid.traceAppeared();
    }

    // The verbose traces of the albums page: each new list or count is a new
    // body; the grid appears when it comes on screen with albums.
    readonly property int albumCount: view.count
    function traceBody() {
        if (grid.albums)
            AlbumGridSpans.gridBody(grid.albumCount);
    }
    property bool hasTracedAppearance: false
    function traceAppeared() {
        if (!grid.visible) {
            grid.hasTracedAppearance = false;
        } else if (grid.albums && !grid.hasTracedAppearance) {
            grid.hasTracedAppearance = true;
            AlbumGridSpans.gridAppeared();
        }
    }
    onAlbumsChanged: {
        grid.traceBody();
        grid.traceAppeared();
    }
    onAlbumCountChanged: grid.traceBody()
    onVisibleChanged: grid.traceAppeared()

    function tagsOf(album) {
        const lookup = grid.tagsForAlbum;
        return lookup ? lookup(album) : [];
    }

    // The scroller, for the page and for tests.
    property alias view: view
    property alias contentY: view.contentY
    // Space above the header (the page's padding).
    property real topMargin: 0
    property alias bottomMargin: view.bottomMargin

    // The header is a child of the content rather than the view's own
    // header, which cannot make components bound to this file.
    GridView {
        id: view

        anchors.fill: parent
        // The header rides in the content above the first row, so it
        // scrolls with the cells.
        topMargin: grid.topMargin + (grid.pageHeader ? headerHolder.height + grid.headerSpacing : 0)

        model: grid.albums
        cellWidth: grid.side + grid.sizes.gridSpacing
        cellHeight: grid.side + grid.sizes.gridSpacing + 6 + 18 + 6 + 16 + (grid.tagsForAlbum ? 26 : 0)
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        cacheBuffer: Math.max(0, view.cellHeight)

        delegate: Component {
            AlbumGridCell {
                id: cellItem

                required property string albumID
                required property string serverID
                required property string title
                required property string artistName
                required property var year
                required property var coverArtID
                required property int index

                function traceAppearance() {
                    AlbumGridSpans.cellBody();
                    if (cellItem.index === 0)
                        AlbumGridSpans.firstCell();
                }

                Component.onCompleted: cellItem.traceAppearance()
                GridView.onReused: cellItem.traceAppearance()

                album: ({
                        albumID: cellItem.albumID,
                        serverID: cellItem.serverID,
                        title: cellItem.title,
                        artistName: cellItem.artistName,
                        year: cellItem.year,
                        coverArtID: cellItem.coverArtID
                    })
                side: grid.side
                artworkStore: grid.artworkStore
                showsYearInCaption: grid.showsYearInCaption
                artworkGeneration: grid.artworkGeneration
                loadArtwork: grid.loadArtwork
                endArtwork: grid.endArtwork
                promoteArtwork: grid.promoteArtwork
                visibilitySurface: grid.visibilitySurface
                progress: grid.downloadProgress ? grid.downloadProgress[cellItem.albumID] : undefined
                offlineState: grid.offlineStates && grid.offlineStates[cellItem.albumID] ? grid.offlineStates[cellItem.albumID] : ""
                showsTags: grid.tagsForAlbum !== null
                tags: grid.tagsOf(cellItem.album)
                onSelected: album => grid.selected(album)
                onTagSelected: tag => grid.tagSelected(tag)
            }
        }

        Item {
            id: headerHolder

            parent: view.contentItem
            x: -grid.headerLeading
            y: -height - grid.headerSpacing
            width: grid.headerWidth
            height: grid.pageHeader ? grid.pageHeader.height : 0
        }
    }
}
