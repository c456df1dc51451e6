import QtQuick
import Nadrel.Views

// A one-point line in the scheme's divider colour.
Rectangle {
    implicitHeight: 1
    implicitWidth: 1
    color: Theme.divider
}
