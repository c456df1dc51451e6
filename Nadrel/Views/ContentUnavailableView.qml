import QtQuick
import Nadrel.Views

// The empty or unavailable state of an area: a symbol, a title and an
// optional description, centred.
Item {
    id: root

    property string title: ""
    property string symbol: ""
    property string description: ""

    implicitWidth: Math.max(320, content.implicitWidth)
    implicitHeight: content.implicitHeight + 48

    Column {
        id: content

        anchors.centerIn: parent
        width: Math.min(root.width, 420)
        spacing: 10

        SymbolIcon {
            objectName: "contentUnavailableSymbol"
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: root.symbol
            size: 40
            color: Theme.secondaryText
            visible: root.symbol.length > 0
        }
        Text {
            objectName: "contentUnavailableTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.title
            color: Theme.primaryText
            font.pixelSize: Theme.titleSize
            font.weight: Font.DemiBold
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.description
            visible: root.description.length > 0
            color: Theme.secondaryText
            font.pixelSize: Theme.bodySize
        }
    }
}
