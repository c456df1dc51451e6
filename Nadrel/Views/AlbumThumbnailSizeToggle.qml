import QtQuick
import Nadrel.Views

// The album pages' cover-size toggle: the stored choice's symbol on a small
// translucent frame, with its help; a press stores the other size. Tests
// read `symbol` and `help`.
Rectangle {
    id: toggle

    readonly property string symbol: choice.symbol
    readonly property string help: qsTrId(choice.helpKey)

    objectName: "albumThumbnailToggle"
    implicitWidth: 32
    implicitHeight: 30
    radius: 7
    color: Qt.rgba(1, 1, 1, 0.08)
    Accessible.role: Accessible.Button
    Accessible.name: toggle.help

    SymbolIcon {
        anchors.centerIn: parent
        symbol: toggle.symbol
        size: 15
        color: Theme.secondaryText
    }
    MouseArea {
        anchors.fill: parent
        onClicked: setting.value = choice.toggled
    }

    UserSetting {
        id: setting

        key: "nadrel.album-thumbnail-size.v1"
        defaultValue: "large"
    }
    AlbumThumbnailChoice {
        id: choice

        selection: setting.value
    }
}
