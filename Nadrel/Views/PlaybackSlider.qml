import QtQuick
import Nadrel.Views

// The scrubber's track and thumb. It shows `value` of 0 … `to` and reports
// the user's press, drag and release; the bridge holds the dragged value.
Item {
    id: slider

    property real value: 0
    property real to: 1

    signal pressed
    signal moved(real value)
    signal released

    implicitHeight: 14
    opacity: enabled ? 1 : 0.4

    function valueAt(x: real): real {
        return slider.width > 0 ? x / slider.width * slider.to : 0;
    }

    Rectangle {
        id: track

        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 4
        radius: 2
        color: Theme.divider

        Rectangle {
            objectName: "playbackSliderFill"
            width: slider.to > 0 ? parent.width * slider.value / slider.to : 0
            height: parent.height
            radius: 2
            color: Theme.accent
        }
    }
    Rectangle {
        objectName: "playbackSliderThumb"
        x: (slider.to > 0 ? slider.width * slider.value / slider.to : 0) - width / 2
        anchors.verticalCenter: parent.verticalCenter
        width: 12
        height: 12
        radius: 6
        color: Theme.primaryText
    }
    MouseArea {
        anchors.fill: parent
        onPressed: mouse => {
            slider.pressed();
            slider.moved(slider.valueAt(mouse.x));
        }
        onPositionChanged: mouse => slider.moved(slider.valueAt(mouse.x))
        onReleased: slider.released()
        onCanceled: slider.released()
    }
}
