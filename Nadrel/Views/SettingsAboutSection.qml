pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The about section: the program's version, the update rows, the Last.fm
// account and the support links.
Column {
    id: section

    property string appVersion: ""
    // UpdateCheckBridge, LastFMAccountBridge and a link opener (`open(url)`),
    // each null when the program has none yet.
    property var updates: null
    property var lastFM: null
    property var linkOpener: null
    // {"website", "contact", "bugReport", "note"}: a link the build was not
    // given is "" and shows disabled; "note" says which are missing.
    property var supportLinks: ({})
    readonly property string lastFMState: section.lastFM ? section.lastFM.state : "notConnected"

    signal unavailableExplanationRequested

    function openLink(url) {
        if (section.linkOpener && url.length > 0)
            section.linkOpener.open(url);
    }

    spacing: 20

    SettingsRow {
        objectName: "settingsAppVersionRow"
        title: qsTrId("versionLabel")
        detail: section.appVersion
    }
    Divider {
        width: parent.width
    }
    UpdateCheckRows {
        objectName: "settingsUpdateRows"
        width: parent.width
        updates: section.updates
        linkOpener: section.linkOpener
        onUnavailableExplanationRequested: section.unavailableExplanationRequested()
    }
    Divider {
        width: parent.width
    }
    Text {
        text: "Last.fm"
        color: Theme.primaryText
        font.pixelSize: Theme.headlineSize
        font.weight: Font.DemiBold
    }
    SettingsRow {
        objectName: "settingsLastFMRow"
        title: qsTrId("lastFMConnect")
        detail: section.lastFM ? section.lastFM.detail : "Not connected"
    }
    Row {
        spacing: 14

        SettingsToggle {
            objectName: "settingsLastFMScrobbleToggle"
            anchors.verticalCenter: parent.verticalCenter
            visible: section.lastFMState === "connected"
            text: qsTrId("lastFMScrobble")
            checked: section.lastFM ? section.lastFM.isScrobbleEnabled : false
            onToggled: value => section.lastFM.isScrobbleEnabled = value
        }
        Text {
            objectName: "settingsLastFMRemoveButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: section.lastFMState === "connected"
            text: qsTrId("removeAction")
            color: "#ff453a"
            font.pixelSize: Theme.bodySize

            MouseArea {
                anchors.fill: parent
                onClicked: section.lastFM.removeAccount()
            }
        }
        SettingsButton {
            objectName: "settingsLastFMConnectButton"
            visible: section.lastFMState !== "connected"
            text: section.lastFMState === "authorizing" ? section.lastFM.authorizingText : qsTrId("lastFMConnect")
            enabled: section.lastFM !== null && section.lastFM.connectEnabled
            onClicked: section.lastFM.connectAccount()
        }
    }
    Text {
        objectName: "settingsLastFMHint"
        width: parent.width
        wrapMode: Text.Wrap
        visible: section.lastFM !== null && section.lastFM.showsHint
        text: section.lastFM ? section.lastFM.hintText : ""
        color: Theme.secondaryText
        font.pixelSize: Theme.captionSize
    }
    Text {
        objectName: "settingsLastFMError"
        width: parent.width
        wrapMode: Text.Wrap
        visible: section.lastFM !== null && section.lastFM.errorText.length > 0
        text: section.lastFM ? section.lastFM.errorText : ""
        color: "#ff3b30"
        font.pixelSize: Theme.captionSize
    }
    Divider {
        width: parent.width
    }
    Text {
        text: "Support"
        color: Theme.primaryText
        font.pixelSize: Theme.headlineSize
        font.weight: Font.DemiBold
    }
    Column {
        spacing: 10

        Repeater {
            model: [{
                    "name": "settingsWebsiteLink",
                    "key": "aboutWebsite",
                    "url": section.supportLinks.website || ""
                }, {
                    "name": "settingsContactLink",
                    "key": "aboutContact",
                    "url": section.supportLinks.contact || ""
                }, {
                    "name": "settingsBugReportLink",
                    "key": "aboutReportBug",
                    "url": section.supportLinks.bugReport || ""
                }]

            delegate: Text {
                id: link

                required property var modelData

                objectName: modelData.name
                enabled: modelData.url.length > 0
                text: qsTrId(modelData.key)
                color: link.enabled ? Theme.accent : Theme.secondaryText
                opacity: link.enabled ? 1 : 0.6
                font.pixelSize: Theme.bodySize
                font.underline: link.enabled && linkArea.containsMouse

                MouseArea {
                    id: linkArea

                    anchors.fill: parent
                    enabled: link.enabled
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: section.openLink(link.modelData.url)
                }
            }
        }
    }
    Text {
        objectName: "settingsSupportNote"
        width: parent.width
        wrapMode: Text.Wrap
        visible: text.length > 0
        text: section.supportLinks.note || ""
        color: Theme.secondaryText
        font.pixelSize: Theme.captionSize
    }
}
