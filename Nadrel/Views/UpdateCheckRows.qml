import QtQuick
import Nadrel.Views

// The update block of the About section: the heading, the status line, the
// last check (only once there was one), the Check for Updates button and,
// once a newer version was found, the button that opens its release page.
// In a build without an update feed the button asks the sheet to explain
// instead of checking.
Column {
    id: rows

    // The window's update rows bridge (UpdateCheckBridge), or null before
    // the program has made it.
    property var updates: null
    // Opens the release page (an object with `open(url)`).
    property var linkOpener: SettingsServices.linkOpener

    signal unavailableExplanationRequested

    spacing: 10

    Text {
        text: rows.updates ? rows.updates.headingText : "Updates"
        color: Theme.primaryText
        font.pixelSize: Theme.headlineSize
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "updateStatusText"
        width: parent.width
        wrapMode: Text.Wrap
        text: rows.updates ? rows.updates.statusMessage : ""
        color: Theme.secondaryText
        font.pixelSize: Theme.bodySize
    }
    SettingsRow {
        objectName: "updateLastCheckedRow"
        visible: rows.updates !== null && rows.updates.lastCheckedText.length > 0
        title: rows.updates ? rows.updates.lastCheckedTitle : ""
        detail: rows.updates ? rows.updates.lastCheckedText : ""
    }
    Row {
        spacing: 10

        SettingsButton {
            objectName: "updateCheckButton"
            text: rows.updates ? rows.updates.checkButtonText : "Check for Updates"
            enabled: rows.updates !== null
            onClicked: {
                if (rows.updates.checkForUpdates())
                    rows.unavailableExplanationRequested();
            }
        }
        SettingsButton {
            objectName: "updateReleasePageButton"
            visible: rows.updates !== null && rows.updates.releasePage.length > 0
            text: rows.updates ? rows.updates.releasePageButtonText : ""
            enabled: rows.linkOpener !== null
            onClicked: rows.linkOpener.open(rows.updates.releasePage)
        }
    }
}
