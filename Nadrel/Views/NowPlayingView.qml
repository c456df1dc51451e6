import QtQuick
import Nadrel.Views

// The large now-playing screen over the whole library (NowPlayingContent
// draws it). The window keeps the chosen panel and whether the view shows.
Item {
    id: view

    required property MainWindowController shell
    property NowPlayingBridge nowPlaying: null
    property ArtworkStoreHandle artworkStore: null
    property int artworkGeneration: 0

    /// A related album was chosen: the window hides the view at once and
    /// opens the album.
    signal relatedAlbumOpened(var album)

    objectName: "nowPlayingView"

    HomeBackdrop {
        anchors.fill: parent
    }
    // Presses never reach the library underneath.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    // The content, once the program hands over the bridge.
    Loader {
        id: contentLoader

        objectName: "nowPlayingContentLoader"
        anchors.fill: parent

        Binding {
            target: contentLoader.item
            property: "artworkGeneration"
            value: view.artworkGeneration
            when: contentLoader.item !== null
        }
    }
    // The content exists while the view shows, so its tasks (the lyrics,
    // the related covers) run only then and its scrubber starts afresh.
    property NowPlayingBridge shownBridge: null
    function showContent() {
        const bridge = view.visible ? view.nowPlaying : null;
        if (bridge === view.shownBridge)
            return;
        view.shownBridge = bridge;
        if (bridge !== null)
            contentLoader.setSource(Qt.resolvedUrl("NowPlayingContent.qml"), {
                "shell": view.shell,
                "bridge": bridge,
                "artworkStore": view.artworkStore,
                "artworkGeneration": view.artworkGeneration,
                "openRelatedAlbum": album => view.relatedAlbumOpened(album)
            });
        else
            contentLoader.source = "";
    }
    onNowPlayingChanged: showContent()
    onVisibleChanged: showContent()
    Component.onCompleted: showContent()
}
