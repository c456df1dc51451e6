import QtQuick
import Nadrel.Views

// The player bar's frame before the program hands over the player.
Rectangle {
    objectName: "emptyPlayerBar"
    implicitHeight: 76
    color: Theme.surface
}
