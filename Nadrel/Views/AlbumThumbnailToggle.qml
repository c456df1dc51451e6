import QtQuick
import Nadrel.Views

// The album pages' cover-size toggle: it shows the stored choice's symbol
// and help, and a press stores the other size.
PlayerBarButton {
    id: toggle

    objectName: "albumThumbnailToggle"
    symbol: choice.symbol
    size: 15
    help: qsTrId(choice.helpKey)
    onClicked: setting.value = choice.toggled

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
