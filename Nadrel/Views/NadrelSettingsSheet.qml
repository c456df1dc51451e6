pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The settings sheet over the library: a fixed 900 × 680 panel (smaller,
// with its content scrolling, when the window is smaller) with the section
// picker and the chosen section. Each time it is shown it starts afresh, on
// the server section with its own copy of the streaming policy, which only
// Save sends back. The
// appearance is the one setting it writes directly.
Item {
    id: sheet

    // The view model bridge (or a stand-in with the same members); null
    // shows the sheet without a server.
    property var viewModel: null
    readonly property var serverRows: state.serverRows(
        sheet.viewModel ? sheet.viewModel.activeServer : null,
        sheet.viewModel ? sheet.viewModel.serverVersion : "")
    readonly property string syncState: sheet.viewModel ? sheet.viewModel.syncState : ""
    property bool isConfirmingDisconnect: false
    // Remove Server closes the sheet only once the disconnect has finished.
    property bool isAwaitingDisconnect: false

    // The update rows, the Last.fm account, the link opener and the folder
    // chooser: the program's, unless a test hands the sheet its own.
    property var updates: SettingsServices.updates
    property var lastFM: SettingsServices.lastFM
    property var linkOpener: SettingsServices.linkOpener
    property var folderChooser: SettingsServices.folderChooser
    property string appVersion: SettingsServices.appVersion
    property var supportLinks: SettingsServices.supportLinks

    // The sheet's own state for one presentation.
    property string downloadLocation: ""
    property bool isLoadingDownloadLocation: false
    property bool isChoosingFolder: false
    property bool isShowingOfflineMusic: false
    property bool isConfirmingRemoveAllOffline: false
    property bool isShowingUpdateExplanation: false
    readonly property var offlineAlbums: sheet.viewModel && sheet.viewModel.offlineAlbums ? sheet.viewModel.offlineAlbums : []

    // Close the sheet; Edit Connection asks the window to swap it for the
    // connection sheet.
    signal dismissed
    signal editServerRequested

    objectName: "settingsSheet"

    function disconnectAndClose() {
        if (!sheet.viewModel) {
            sheet.dismissed();
            return;
        }
        sheet.isAwaitingDisconnect = true;
        sheet.viewModel.disconnectServerAndNotify();
    }

    Connections {
        target: sheet.viewModel
        ignoreUnknownSignals: true

        function onDisconnectFinished() {
            if (!sheet.isAwaitingDisconnect)
                return;
            sheet.isAwaitingDisconnect = false;
            sheet.dismissed();
        }
        function onDownloadLocationRead(path) {
            // Only the load of this presentation counts.
            if (!sheet.isLoadingDownloadLocation)
                return;
            sheet.isLoadingDownloadLocation = false;
            sheet.downloadLocation = path;
        }
        function onStorageFolderChosen(path) {
            // "" = the folder could not be added; the view model says why.
            if (path.length > 0)
                sheet.downloadLocation = path;
        }
    }
    Connections {
        target: sheet.folderChooser
        ignoreUnknownSignals: true

        function onChosen(path) {
            if (!sheet.isChoosingFolder)
                return;
            sheet.isChoosingFolder = false;
            if (sheet.viewModel && path.length > 0)
                sheet.viewModel.addStorageFolder(path);
        }
        function onCancelled() {
            sheet.isChoosingFolder = false;
        }
    }

    function chooseDownloadFolder() {
        if (!sheet.folderChooser)
            return;
        sheet.isChoosingFolder = true;
        sheet.folderChooser.choose(qsTrId("downloadFolderAction"), qsTrId("downloadFolderDescription"));
    }

    function begin() {
        sheet.isConfirmingDisconnect = false;
        sheet.isShowingOfflineMusic = false;
        sheet.isConfirmingRemoveAllOffline = false;
        sheet.isShowingUpdateExplanation = false;
        sheet.downloadLocation = "";
        state.begin(sheet.viewModel ? sheet.viewModel.streamingPolicy : ({}));
        if (sheet.lastFM)
            sheet.lastFM.clearError();
        if (sheet.viewModel) {
            sheet.isLoadingDownloadLocation = true;
            sheet.viewModel.requestDownloadLocation();
        }
    }

    Component.onCompleted: sheet.begin()
    onVisibleChanged: {
        if (sheet.visible)
            sheet.begin();
        else
            sheet.isLoadingDownloadLocation = false;
    }

    SettingsSheetState {
        id: state
    }
    UserSetting {
        id: appearanceSetting

        key: "nadrel.appearance.v1"
        defaultValue: "dark"
    }

    HomeBackdrop {
        anchors.fill: parent
    }
    // Clicks outside the panel stay with the sheet.
    MouseArea {
        anchors.fill: parent
    }

    Rectangle {
        id: panel

        objectName: "settingsPanel"
        anchors.centerIn: parent
        width: Math.min(900, sheet.width - 40)
        height: Math.min(680, sheet.height - 40)
        radius: 14
        color: Theme.dark ? Qt.rgba(0.114, 0.114, 0.122, 1) : Qt.rgba(0.984, 0.984, 0.988, 1)
        border.width: 1
        border.color: Theme.divider

        Column {
            id: chrome

            x: 42
            y: 42
            width: panel.width - 84
            spacing: 24

            Item {
                width: parent.width
                height: 42

                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12

                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "slider.horizontal.3"
                        size: 30
                        color: Theme.primaryText
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTrId("settingsTitle")
                        color: Theme.primaryText
                        font.pixelSize: 34
                        font.bold: true
                    }
                }
                Item {
                    objectName: "settingsCloseButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 30
                    height: 30

                    SymbolIcon {
                        anchors.centerIn: parent
                        symbol: "xmark"
                        size: 18
                        color: Theme.secondaryText
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: sheet.dismissed()
                    }
                }
            }

            SettingsSegments {
                objectName: "settingsSectionPicker"
                width: parent.width
                options: state.sections.map(raw => ({
                            "value": raw,
                            "label": qsTrId(state.sectionTitleKey(raw))
                        }))
                current: state.section
                onChosen: value => state.section = value
            }

            Divider {
                width: parent.width
            }
        }

        Flickable {
            id: scrollArea

            objectName: "settingsScrollArea"
            anchors.top: chrome.bottom
            anchors.topMargin: 24
            anchors.left: parent.left
            anchors.leftMargin: 42
            anchors.right: parent.right
            anchors.rightMargin: 42
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 42
            clip: true
            contentWidth: width
            contentHeight: sectionColumn.implicitHeight + 12
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: sectionColumn

                objectName: "settingsSection_" + state.section
                width: scrollArea.width
                spacing: 20

                Text {
                    objectName: "settingsSectionTitle"
                    text: qsTrId(state.sectionTitleKey(state.section))
                    color: Theme.primaryText
                    font.pixelSize: 22
                    font.bold: true
                }

                // Server
                SettingsRow {
                    objectName: "settingsServerRow"
                    visible: state.section === "server"
                    title: sheet.serverRows.hasServer ? sheet.serverRows.title : qsTrId("connectNoServer")
                    detail: sheet.serverRows.hasServer ? sheet.serverRows.detail : qsTrId("connectNoServerHint")
                }
                SettingsRow {
                    objectName: "settingsStatusRow"
                    visible: state.section === "server"
                    title: qsTrId("statusLabel")
                    detail: sheet.syncState
                }
                SettingsRow {
                    objectName: "settingsVersionRow"
                    visible: state.section === "server" && sheet.serverRows.showsVersion
                    title: qsTrId("navidromeVersionLabel")
                    detail: sheet.serverRows.version
                }
                Row {
                    visible: state.section === "server"
                    spacing: 10

                    SettingsButton {
                        objectName: "settingsSyncNowButton"
                        text: qsTrId("settingsSyncNow")
                        prominent: true
                        onClicked: {
                            if (sheet.viewModel)
                                sheet.viewModel.manualRefresh();
                        }
                    }
                    SettingsButton {
                        objectName: "settingsEditConnectionButton"
                        text: qsTrId("settingsEditConnection")
                        onClicked: sheet.editServerRequested()
                    }
                    SettingsButton {
                        objectName: "settingsRemoveServerButton"
                        text: qsTrId("disconnectAction")
                        destructive: true
                        enabled: sheet.serverRows.removeEnabled
                        onClicked: sheet.isConfirmingDisconnect = true
                    }
                }

                // Appearance
                Text {
                    visible: state.section === "appearance"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: qsTrId("appearanceDescription")
                    color: Theme.secondaryText
                    font.pixelSize: Theme.captionSize
                }
                Row {
                    visible: state.section === "appearance"
                    spacing: 12

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTrId("settingsAppearance")
                        color: Theme.primaryText
                        font.pixelSize: Theme.bodySize
                    }
                    // The two labels are English words in every language.
                    SettingsSegments {
                        objectName: "settingsAppearancePicker"
                        width: 220
                        options: [{
                                "value": "dark",
                                "label": "Dark"
                            }, {
                                "value": "light",
                                "label": "Light"
                            }]
                        current: appearanceSetting.value
                        onChosen: value => appearanceSetting.value = value
                    }
                }

                // Streaming
                StreamProfileEditor {
                    objectName: "settingsLanEditor"
                    visible: state.section === "playback"
                    width: parent.width
                    title: qsTrId("streamingWifiTitle")
                    network: "wifi"
                    sheetState: state
                }
                Divider {
                    visible: state.section === "playback"
                    width: parent.width
                }
                StreamProfileEditor {
                    objectName: "settingsPublicEditor"
                    visible: state.section === "playback"
                    width: parent.width
                    title: qsTrId("streamingCellularTitle")
                    network: "cellular"
                    sheetState: state
                }
                Text {
                    visible: state.section === "playback"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: qsTrId("streamingProfilesDescription")
                    color: Theme.secondaryText
                    font.pixelSize: Theme.captionSize
                }
                Item {
                    visible: state.section === "playback"
                    width: parent.width
                    height: saveButton.height

                    SettingsButton {
                        id: saveButton

                        objectName: "settingsSavePlaybackButton"
                        anchors.right: parent.right
                        text: qsTrId("settingsSavePlayback")
                        prominent: true
                        onClicked: {
                            if (sheet.viewModel)
                                sheet.viewModel.setStreamingPolicy(state.policy);
                        }
                    }
                }

                // Downloads
                SettingsDownloadsSection {
                    objectName: "settingsDownloadsSection"
                    visible: state.section === "downloads"
                    width: parent.width
                    downloadLocation: sheet.downloadLocation
                    albumCount: sheet.offlineAlbums.length
                    usageBytes: sheet.viewModel ? sheet.viewModel.offlineStorageUsage : 0
                    onChooseFolderRequested: sheet.chooseDownloadFolder()
                    onOfflineMusicRequested: sheet.isShowingOfflineMusic = true
                    onRemoveAllRequested: sheet.isConfirmingRemoveAllOffline = true
                }

                // About
                SettingsAboutSection {
                    objectName: "settingsAboutSection"
                    visible: state.section === "about"
                    width: parent.width
                    appVersion: SettingsServices.versionText(sheet.appVersion)
                    updates: sheet.updates
                    lastFM: sheet.lastFM
                    linkOpener: sheet.linkOpener
                    supportLinks: sheet.supportLinks
                    onUnavailableExplanationRequested: sheet.isShowingUpdateExplanation = true
                }
            }
        }
    }

    OfflineMusicManager {
        anchors.fill: parent
        visible: sheet.isShowingOfflineMusic
        albums: sheet.offlineAlbums
        artworkFiles: sheet.viewModel && sheet.viewModel.offlineArtworkFiles ? sheet.viewModel.offlineArtworkFiles : ({})
        onDismissed: sheet.isShowingOfflineMusic = false
        onRemoveRequested: albumID => {
            if (sheet.viewModel)
                sheet.viewModel.removeOffline(albumID);
        }
    }

    SettingsConfirmation {
        objectName: "settingsRemoveAllOfflineAlert"
        anchors.fill: parent
        visible: sheet.isConfirmingRemoveAllOffline
        title: qsTrId("removeAllOfflineAction")
        message: qsTrId("removeAllOfflineMessage")
        confirmText: qsTrId("removeAllOfflineAction")
        onCancelled: sheet.isConfirmingRemoveAllOffline = false
        onConfirmed: {
            sheet.isConfirmingRemoveAllOffline = false;
            if (sheet.viewModel)
                sheet.viewModel.removeAllOffline();
        }
    }

    SettingsNotice {
        objectName: "settingsUpdateUnavailableAlert"
        anchors.fill: parent
        visible: sheet.isShowingUpdateExplanation
        title: sheet.updates ? sheet.updates.unavailableTitle : ""
        message: sheet.updates ? sheet.updates.unavailableMessage : ""
        okText: sheet.updates ? sheet.updates.okText : "OK"
        onClosed: sheet.isShowingUpdateExplanation = false
    }

    SettingsConfirmation {
        objectName: "settingsRemoveServerAlert"
        anchors.fill: parent
        visible: sheet.isConfirmingDisconnect
        title: qsTrId("disconnectAction")
        message: qsTrId("disconnectConfirmMessage")
        confirmText: qsTrId("disconnectAction")
        onCancelled: sheet.isConfirmingDisconnect = false
        onConfirmed: {
            sheet.isConfirmingDisconnect = false;
            sheet.disconnectAndClose();
        }
    }
}
