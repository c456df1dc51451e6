import QtQuick
import Nadrel.Views

// The connection form: addresses, user name, password and custom headers,
// the failure under the fields and the Connect button (Return presses it).
// Every field is the form bridge's; the bridge decides when Connect is
// possible and what the error line says.
Column {
    id: root

    required property ConnectionFormBridge form

    spacing: 18

    Component.onCompleted: root.form.loadHeaders()

    Keys.onReturnPressed: event => {
        // Return in the header editor starts a new line instead.
        if (headerEditor.activeFocus) {
            event.accepted = false;
            return;
        }
        root.form.submit();
    }
    Keys.onEnterPressed: root.form.submit()

    ConnectionTextField {
        objectName: "connectionServerURL"
        width: root.width
        placeholder: qsTrId("connectServerURL")
        text: root.form.baseURL
        onEdited: typed => root.form.baseURL = typed
    }
    ConnectionTextField {
        objectName: "connectionPublicURL"
        width: root.width
        placeholder: qsTrId("connectPublicURL")
        text: root.form.publicBaseURL
        onEdited: typed => root.form.publicBaseURL = typed
    }
    ConnectionTextField {
        objectName: "connectionUsername"
        width: root.width
        placeholder: qsTrId("connectUsername")
        text: root.form.username
        onEdited: typed => root.form.username = typed
    }
    ConnectionTextField {
        objectName: "connectionPassword"
        width: root.width
        masked: true
        placeholder: qsTrId("connectPassword")
        text: root.form.password
        onEdited: typed => root.form.password = typed
    }

    Column {
        width: root.width
        spacing: 8

        Text {
            text: qsTrId("connectHeaders")
            color: Theme.primaryText
            font.pixelSize: Theme.headlineSize
            font.weight: Font.DemiBold
        }
        Rectangle {
            objectName: "connectionHeadersFrame"
            width: parent.width
            height: 108
            radius: 6
            color: Theme.surface
            border.width: 1
            border.color: Theme.dark ? Qt.rgba(0.161, 0.161, 0.176, 1) : Qt.rgba(0.863, 0.886, 0.914, 1)

            TextEdit {
                id: headerEditor

                objectName: "connectionHeaders"
                anchors.fill: parent
                anchors.margins: 6
                clip: true
                selectByMouse: true
                wrapMode: TextEdit.NoWrap
                text: root.form.headerText
                color: Theme.primaryText
                font.family: "monospace"
                font.pixelSize: Theme.bodySize
                onTextChanged: {
                    if (headerEditor.text !== root.form.headerText)
                        root.form.headerText = headerEditor.text;
                }
            }
            Text {
                x: 5 + 6
                y: 8
                text: qsTrId("connectHeadersPlaceholder")
                visible: headerEditor.text.length === 0
                color: Theme.tertiaryText
                font.family: "monospace"
                font.pixelSize: Theme.bodySize
            }
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTrId("connectHeadersHint")
            color: Theme.secondaryText
            font.pixelSize: Theme.captionSize
        }
    }

    Text {
        objectName: "connectionError"
        width: root.width
        wrapMode: Text.Wrap
        visible: root.form.error.length > 0
        text: root.form.error
        color: "#ff3b30"
        font.pixelSize: Theme.captionSize
    }

    Item {
        width: root.width
        height: connectButton.height + 6

        Row {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            spacing: 10

            ConnectionButton {
                objectName: "connectionCancel"
                visible: root.form.canCancel
                title: qsTrId("cancelAction")
                onClicked: root.form.cancel()
            }
            ConnectionButton {
                id: connectButton

                objectName: "connectionSubmit"
                prominent: true
                enabled: root.form.canConnect
                title: root.form.isWorking ? qsTrId("connectWorking") : qsTrId("connectSubmit")
                onClicked: root.form.submit()
            }
        }
    }
}
