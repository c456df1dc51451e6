import QtQuick
import Nadrel.Views

// One line of the connection form: a framed text input with its placeholder
// drawn while it is empty.
Rectangle {
    id: field

    property string placeholder: ""
    property alias text: input.text
    property bool masked: false

    /// The user changed the text (not a binding).
    signal edited(string text)

    implicitHeight: 40
    radius: 6
    color: Theme.surface
    border.width: 1
    border.color: input.activeFocus ? Theme.accent : Theme.divider

    TextInput {
        id: input

        objectName: field.objectName + "Input"
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        selectByMouse: true
        echoMode: field.masked ? TextInput.Password : TextInput.Normal
        color: Theme.primaryText
        font.pixelSize: Theme.bodySize
        onTextEdited: field.edited(input.text)
    }
    Text {
        anchors.left: input.left
        anchors.verticalCenter: parent.verticalCenter
        text: field.placeholder
        visible: input.text.length === 0
        color: Theme.tertiaryText
        font.pixelSize: Theme.bodySize
    }
}
