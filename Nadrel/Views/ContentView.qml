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
    property NowPlayingBridge nowPlaying: null
    property ErrorAlertBridge errorAlert: null
    property RoutePickerBridge routePicker: null
    readonly property bool showsSidePanel: shell.selectedAlbumId.length > 0
    // The view model's bridge, read by name.
    readonly property var library: window.viewModel
    /// What the page area shows: the page, or the library's shared state
    /// ("loadingPlaceholder" also while the view model is still being built).
    readonly property string shownPageState: LibraryPageStates.shownState(window.shell.page,
        window.library ? window.library.pageState : "loadingPlaceholder", window.shell.isShowingRecentAdditions)
    /// The now-playing view hides at once (opening a related album) or fades.
    property bool animatesNowPlaying: true

    objectName: "contentView"
    width: 1180
    height: 760
    // The now-playing view needs more room while it shows.
    minimumWidth: window.shell.isShowingNowPlaying ? 1280 : 940
    minimumHeight: window.shell.isShowingNowPlaying ? 760 : 640
    onMinimumWidthChanged: {
        if (window.width < window.minimumWidth)
            window.width = window.minimumWidth;
    }
    onMinimumHeightChanged: {
        if (window.height < window.minimumHeight)
            window.height = window.minimumHeight;
    }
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
                "routePicker": window.routePicker,
                "artworkStore": window.artworkStore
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
    onArtworkStoreChanged: {
        showPlayerBar();
        showSidePanel();
    }

    // Opens a related album from the now-playing view: the view goes at once
    // and the side panel shows the album.
    LibraryAlbumActions {
        id: albumActions
        viewModel: window.library
    }
    function openRelatedAlbum(album) {
        window.animatesNowPlaying = false;
        window.shell.isShowingNowPlaying = false;
        window.animatesNowPlaying = true;
        albumActions.openAlbum(album);
    }

    // The inline connection form lives as long as the not-connected state
    // shows: a new page or leaving the state discards what was typed.
    property ConnectionFormBridge inlineConnectionForm: null
    function updateInlineConnectionForm() {
        const wanted = window.shownPageState === "notConnected" && window.library !== null;
        if (wanted && window.inlineConnectionForm === null)
            window.inlineConnectionForm = window.library.makeConnectionForm(false);
        else if (!wanted && window.inlineConnectionForm !== null)
            // After the state's views have gone, so none reads a missing form.
            Qt.callLater(window.dropConnectionForms); // qmllint disable type
    }
    function dropInlineConnectionForm() {
        if (window.shownPageState !== "notConnected")
            window.inlineConnectionForm = null;
    }
    onShownPageStateChanged: updateInlineConnectionForm()
    onLibraryChanged: updateInlineConnectionForm()

    // The connection sheet's form is made each time the sheet opens.
    property ConnectionFormBridge sheetConnectionForm: null
    function updateSheetConnectionForm() {
        if (window.shell.isShowingConnection && window.library !== null) {
            if (window.sheetConnectionForm === null)
                window.sheetConnectionForm = window.library.makeConnectionForm(true);
        } else if (window.sheetConnectionForm !== null) {
            // After the sheet has gone, so it never reads a missing form.
            Qt.callLater(window.dropConnectionForms); // qmllint disable type
        }
    }
    function dropSheetConnectionForm() {
        if (!window.shell.isShowingConnection)
            window.sheetConnectionForm = null;
    }
    // Deferred with callLater, not a zero-interval Timer: Qt Quick runs a
    // Timer as an animation job, and one pending while the window is torn
    // down can leave Qt warning that its animation driver is not running.
    function dropConnectionForms() {
        window.dropInlineConnectionForm();
        window.dropSheetConnectionForm();
    }
    // The form the shown sheet edits; the sheet is made once per form.
    property ConnectionFormBridge shownSheetForm: null
    function showConnectionSheet() {
        const form = window.shell.isShowingConnection ? window.sheetConnectionForm : null;
        if (form === window.shownSheetForm)
            return;
        window.shownSheetForm = form;
        if (form !== null)
            connectionSheetLoader.setSource(Qt.resolvedUrl("ConnectionSheet.qml"), {
                "form": form,
                "focus": true
            });
        else
            connectionSheetLoader.source = "";
    }
    onSheetConnectionFormChanged: showConnectionSheet()
    function showErrorAlert() {
        if (window.errorAlert !== null)
            errorAlertLoader.setSource(Qt.resolvedUrl("ErrorAlert.qml"), {
                "alert": window.errorAlert
            });
        else
            errorAlertLoader.source = "";
    }
    onErrorAlertChanged: showErrorAlert()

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
        updateInlineConnectionForm();
        showErrorAlert();
        showPage();
        showPlayerBar();
        showSidePanel();
    }

    Connections {
        target: window.shell

        function onPageChanged() {
            window.inlineConnectionForm = null;
            window.updateInlineConnectionForm();
            window.showPage();
        }
        function onWindowStateChanged() {
            window.updateSheetConnectionForm();
            window.showConnectionSheet();
            if (window.shell.isShowingNowPlaying && window.nowPlaying !== null)
                window.nowPlaying.refresh();
        }
    }
    // Playback moves the now-playing view along with the player bar while it
    // shows; opening it refreshes it first.
    Connections {
        target: window.player

        function onChanged() {
            if (window.shell.isShowingNowPlaying && window.nowPlaying !== null)
                window.nowPlaying.refresh();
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
        Item {
            objectName: "pageArea"
            width: parent.width
            height: window.height - y

            Loader {
                id: pageLoader

                anchors.fill: parent
                visible: window.shownPageState === "content"

                // The view model is built after the first frame: a page shown
                // before then receives it when it comes.
                Binding {
                    target: pageLoader.item
                    property: "viewModel"
                    value: window.viewModel
                    when: pageLoader.item !== null
                }
            }
            // Loading, not connected, offline or an empty library: the
            // library pages show the shared state instead of their content.
            PageScroller {
                objectName: "pageStateScroller"
                anchors.fill: parent
                visible: window.shownPageState !== "content"

                LibraryStateView {
                    objectName: "libraryPageState"
                    width: parent.width
                    pageState: window.shownPageState
                    syncState: window.library ? window.library.syncState : ""
                    connectionForm: window.inlineConnectionForm
                    onSyncNowRequested: window.library?.manualRefresh()
                }
            }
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
        id: nowPlayingView

        shell: window.shell
        nowPlaying: window.nowPlaying
        artworkStore: window.artworkStore
        artworkGeneration: window.library ? window.library.artworkGeneration : 0
        z: 3
        anchors.fill: parent
        opacity: window.shell.isShowingNowPlaying ? 1 : 0
        visible: opacity > 0
        onRelatedAlbumOpened: album => window.openRelatedAlbum(album)

        Behavior on opacity {
            enabled: window.animatesNowPlaying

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

    // The connection sheet over a dimmed window, while the window state
    // asks for it; it closes when its form connects or is cancelled.
    Rectangle {
        objectName: "connectionSheetLayer"
        z: 5
        anchors.fill: parent
        visible: window.shell.isShowingConnection && window.sheetConnectionForm !== null
        color: Qt.rgba(0, 0, 0, 0.35)
        focus: visible

        MouseArea {
            anchors.fill: parent
        }
        Keys.onEscapePressed: window.sheetConnectionForm?.cancel()

        Loader {
            id: connectionSheetLoader

            anchors.centerIn: parent
            focus: true
        }
        Connections {
            target: window.sheetConnectionForm

            function onCloseRequested() {
                window.shell.isShowingConnection = false;
            }
        }
    }

    // The settings sheet exists only while it shows: each opening starts on
    // its first section with fresh values.
    Loader {
        id: settingsLoader

        z: 5
        anchors.fill: parent
        active: window.shell.isShowingSettings
        source: Qt.resolvedUrl("NadrelSettingsSheet.qml")

        Binding {
            target: settingsLoader.item
            property: "viewModel"
            value: window.viewModel
            when: settingsLoader.item !== null
        }
        Connections {
            target: settingsLoader.item
            ignoreUnknownSignals: true

            function onDismissed() {
                window.shell.isShowingSettings = false;
            }
            function onEditServerRequested() {
                window.shell.isShowingSettings = false;
                window.shell.isShowingConnection = true;
            }
        }
    }

    // The error alert, over everything, while the view model has an error.
    Loader {
        id: errorAlertLoader

        objectName: "errorAlertLayer"
        z: 6
        anchors.fill: parent
    }
}
