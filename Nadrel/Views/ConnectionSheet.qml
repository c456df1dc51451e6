import QtQuick
import Nadrel.Views

// The connection sheet: its title ("Connect Navidrome" for a new server,
// "Edit Connection" for the active one), the description and the form.
// The window shows it over a dimmed layer and closes it when the form asks.
Rectangle {
    id: sheet

    required property ConnectionFormBridge form

    objectName: "connectionSheet"
    width: 460
    implicitHeight: content.implicitHeight + 48
    radius: 12
    color: Theme.raisedSurface
    border.width: 1
    border.color: Theme.divider

    Column {
        id: content

        x: 24
        y: 24
        width: sheet.width - 48
        spacing: 16

        Text {
            objectName: "connectionSheetTitle"
            text: sheet.form.editsServer ? qsTrId("settingsEditConnection") : qsTrId("connectTitle")
            color: Theme.primaryText
            font.pixelSize: Theme.titleSize
            font.weight: Font.DemiBold
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTrId("connectionDescription")
            color: Theme.secondaryText
            font.pixelSize: Theme.bodySize
        }
        ConnectionForm {
            width: parent.width
            form: sheet.form
            focus: true
        }
    }
}
