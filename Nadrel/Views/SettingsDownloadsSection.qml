import QtQuick
import Nadrel.Views

// The downloads section: where offline music goes (and the button to pick
// another folder), the fixed download quality, the offline-music row that
// opens the manager, and Remove All Offline Music.
Column {
    id: section

    // The sheet's download location ("" = the managed default).
    property string downloadLocation: ""
    property int albumCount: 0
    property real usageBytes: 0

    signal chooseFolderRequested
    signal offlineMusicRequested
    signal removeAllRequested

    spacing: 20

    Item {
        width: parent.width
        height: Math.max(locationRow.implicitHeight, chooseButton.height)

        SettingsRow {
            id: locationRow

            objectName: "settingsDownloadLocationRow"
            anchors.left: parent.left
            anchors.right: chooseButton.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            title: qsTrId("downloadLocationLabel")
            detail: section.downloadLocation.length > 0 ? section.downloadLocation : qsTrId("downloadLocationDefault")
        }
        SettingsButton {
            id: chooseButton

            objectName: "settingsChooseFolderButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: qsTrId("downloadFolderAction")
            onClicked: section.chooseFolderRequested()
        }
    }
    SettingsRow {
        objectName: "settingsDownloadQualityRow"
        title: qsTrId("downloadQualityLabel")
        detail: qsTrId("streamingOriginalTitle")
    }
    Item {
        objectName: "settingsOfflineMusicRow"
        width: parent.width
        height: offlineLabels.implicitHeight

        Column {
            id: offlineLabels

            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5

            Text {
                text: qsTrId("offlineMusicTitle")
                color: Theme.primaryText
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "settingsOfflineSummary"
                text: SettingsServices.offlineSummary(section.albumCount, section.usageBytes)
                color: Theme.secondaryText
                font.pixelSize: Theme.bodySize
            }
        }
        SymbolIcon {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            symbol: "chevron.right"
            size: 14
            color: Theme.secondaryText
        }
        MouseArea {
            anchors.fill: parent
            onClicked: section.offlineMusicRequested()
        }
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: qsTrId("downloadFolderDescription")
        color: Theme.secondaryText
        font.pixelSize: Theme.captionSize
    }
    SettingsButton {
        objectName: "settingsRemoveAllOfflineButton"
        text: qsTrId("removeAllOfflineAction")
        destructive: true
        enabled: SettingsServices.removeAllEnabled(section.albumCount)
        onClicked: section.removeAllRequested()
    }
}
