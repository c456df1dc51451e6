import QtQuick
import Nadrel.Views

// A symbol by its name ("play.fill"), drawn from the bundled icons in one
// colour. Tests read `symbol`.
Image {
    id: icon

    property string symbol: ""
    property color color: Theme.primaryText
    property int size: 16

    width: size
    height: size
    sourceSize.width: size
    sourceSize.height: size
    fillMode: Image.PreserveAspectFit
    smooth: true
    source: symbol.length > 0 ? "image://symbol/" + symbol + "/" + String(icon.color).substring(1) : ""
}
