pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// Edits one network's profile in the sheet's copy of the policy: the
// format, and for Opus and MP3 the bit rate among the rates that network
// offers. The rules (Original drops the rate, a transcode gets 192 when it
// has none) live in the sheet state.
Column {
    id: editor

    property string title: ""
    // "wifi" or "cellular".
    property string network: "wifi"
    property SettingsSheetState sheetState: null
    readonly property var policy: editor.sheetState ? editor.sheetState.policy : ({})
    readonly property string format: editor.policy && editor.sheetState ? editor.sheetState.formatOf(editor.network) : ""
    readonly property int selectedIndex: editor.policy && editor.sheetState
        ? editor.sheetState.selectedBitrateIndex(editor.network) : -1
    readonly property var rates: editor.sheetState ? editor.sheetState.bitrates(editor.network) : []

    spacing: 10

    Text {
        text: editor.title
        color: Theme.primaryText
        font.pixelSize: Theme.headlineSize
        font.weight: Font.DemiBold
    }
    Row {
        spacing: 12

        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: 70
            text: qsTrId("downloadFormatLabel")
            color: Theme.primaryText
            font.pixelSize: Theme.bodySize
        }
        SettingsSegments {
            objectName: editor.objectName + "_format"
            width: 420
            options: [{
                    "value": "original",
                    "label": qsTrId("streamingOriginalTitle")
                }, {
                    "value": "opus",
                    "label": qsTrId("streamingFormatOpus")
                }, {
                    "value": "mp3",
                    "label": qsTrId("streamingFormatMp3")
                }]
            current: editor.format
            onChosen: value => editor.sheetState.chooseFormat(editor.network, value)
        }
    }
    Row {
        objectName: editor.objectName + "_bitrateRow"
        visible: editor.format !== "original" && editor.format !== ""
        spacing: 12

        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: 70
            text: qsTrId("streamingBitrateLabel")
            color: Theme.primaryText
            font.pixelSize: Theme.bodySize
        }
        SettingsSegments {
            objectName: editor.objectName + "_bitrate"
            width: 420
            options: editor.rates.map(rate => ({
                        "value": String(rate.kbps),
                        "label": rate.label
                    }))
            current: editor.selectedIndex >= 0 ? String(editor.rates[editor.selectedIndex].kbps) : ""
            onChosen: value => editor.sheetState.chooseBitrate(editor.network, Number(value))
        }
    }
}
