import QtQuick
import Nadrel.Views

// The full-window background of the scheme.
Rectangle {
    objectName: "homeBackdrop"
    color: Theme.backdrop
}
