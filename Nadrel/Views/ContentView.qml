import QtQuick
import QtQuick.Window
import Nadrel.Views

// The application's one window: the backdrop, the main column (top bar,
// divider, page area), the album side panel, the now-playing view and the
// player bar, drawn in that order. Pages, panels and sheets are views of
// their own; this file only places them.
Window {
    id: window

    required property MainWindowController shell
    property QtObject viewModel: null
    property ArtworkStoreHandle artworkStore: null
    property PlayerBarBridge player: null
    property AlbumSidePanelBridge sidePanel: null
    property TopBarBridge topBarStatus: null
    property RoutePickerBridge routePicker: null
    readonly property bool showsSidePanel: shell.selectedAlbumId.length > 0

    objectName: "contentView"
    width: 1180
    height: 760
    minimumWidth: 940
    minimumHeight: 640
    visible: true
    title: "Nadrel"
    color: Theme.backdrop

    // The player bar, and the side panel's content, once the program hands
    // over their bridges; until then the bar shows its empty frame.
    function showPlayerBar() {
        if (window.player !== null)
            playerBarLoader.setSource(Qt.resolvedUrl("BottomPlayerBar.qml"), {
                "shell": window.shell,
                "player": window.player,
                "routePicker": window.routePicker
            });
        else
            playerBarLoader.setSource(Qt.resolvedUrl("EmptyPlayerBar.qml"));
    }
    function showSidePanel() {
        if (window.sidePanel !== null)
            sidePanelLoader.setSource(Qt.resolvedUrl("AlbumSidePanel.qml"), {
                "detail": window.sidePanel,
                "artworkStore": window.artworkStore,
                "open": window.showsSidePanel
            });
        else
            sidePanelLoader.source = "";
    }
    onPlayerChanged: showPlayerBar()
    onRoutePickerChanged: showPlayerBar()
    onSidePanelChanged: showSidePanel()
    onArtworkStoreChanged: showSidePanel()

    function showPage() {
        pageLoader.setSource(Qt.resolvedUrl(window.shell.page + ".qml"), {
            "shell": window.shell,
            "viewModel": window.viewModel,
            "artworkStore": window.artworkStore
        });
    }

    // The content first appears with its first frame on screen, so the
    // start-up work never delays that frame; it appears again whenever the
    // window is shown after being hidden.
    property bool hasAppeared: false

    onFrameSwapped: {
        if (!window.hasAppeared) {
            window.hasAppeared = true;
            window.shell.windowAppeared();
        }
    }
    onVisibleChanged: {
        if (window.visible && window.hasAppeared)
            window.shell.windowAppeared();
    }
    Component.onCompleted: {
        showPage();
        showPlayerBar();
        showSidePanel();
    }

    Connections {
        target: window.shell

        function onPageChanged() {
            window.showPage();
        }
    }

    HomeBackdrop {
        anchors.fill: parent
    }

    Column {
        id: mainColumn

        objectName: "mainColumn"
        anchors.fill: parent
        spacing: 0

        Item {
            width: parent.width
            height: topBar.implicitHeight + 32

            TopBar {
                id: topBar

                objectName: "topBar"
                shell: window.shell
                status: window.topBarStatus
                anchors.fill: parent
                anchors.leftMargin: 28
                anchors.rightMargin: 28
                anchors.topMargin: 16
                anchors.bottomMargin: 16
            }
        }
        Divider {
            width: parent.width
        }
        Loader {
            id: pageLoader

            objectName: "pageArea"
            width: parent.width
            height: window.height - y
        }
    }

    // While an album is selected: the dim over the pages, then the panel at
    // the trailing edge. A click on the dim closes the panel.
    Rectangle {
        objectName: "sidePanelDim"
        z: 2
        anchors.fill: parent
        color: "black"
        opacity: window.showsSidePanel && window.sidePanel !== null ? 0.22 : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: Theme.panelAnimationMs
                easing.type: Easing.InOutQuad
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: window.sidePanel?.close()
        }
    }

    Loader {
        id: sidePanelLoader

        objectName: "albumSidePanel"
        z: 2
        width: 500
        height: parent.height
        x: window.showsSidePanel ? window.width - width : window.width
        opacity: window.showsSidePanel ? 1 : 0
        visible: opacity > 0

        Binding {
            target: sidePanelLoader.item
            property: "open"
            value: window.showsSidePanel
            when: sidePanelLoader.item !== null
        }

        Behavior on x {
            NumberAnimation {
                duration: Theme.panelAnimationMs
                easing.type: Easing.InOutQuad
            }
        }
        Behavior on opacity {
            NumberAnimation {
                duration: Theme.panelAnimationMs
                easing.type: Easing.InOutQuad
            }
        }
    }

    NowPlayingView {
        id: nowPlaying

        shell: window.shell
        z: 3
        anchors.fill: parent
        opacity: window.shell.isShowingNowPlaying ? 1 : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: Theme.panelAnimationMs
                easing.type: Easing.InOutQuad
            }
        }
    }

    Column {
        id: playerBarLayer

        objectName: "playerBarLayer"
        z: 4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 0

        Divider {
            width: parent.width
        }
        Loader {
            id: playerBarLoader

            objectName: "playerBarLoader"
            width: parent.width
        }
    }

    SettingsSheet {
        z: 5
        anchors.fill: parent
        visible: window.shell.isShowingSettings
        viewModel: window.viewModel
        onDismissed: window.shell.isShowingSettings = false
        onEditServerRequested: {
            window.shell.isShowingSettings = false;
            window.shell.isShowingConnection = true;
        }
    }
}
