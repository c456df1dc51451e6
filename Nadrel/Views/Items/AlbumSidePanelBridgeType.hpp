#pragma once

#include "Nadrel/Views/Bridge/AlbumSidePanelBridge.hpp"

#include <QObject>
#include <QQmlEngine>

namespace nadrel {

/// Makes the album side panel's bridge a type the views can name.
struct AlbumSidePanelBridgeType {
    Q_GADGET
    QML_FOREIGN(nadrel::AlbumSidePanelBridge)
    QML_NAMED_ELEMENT(AlbumSidePanelBridge)
    QML_UNCREATABLE("The program makes the album side panel's bridge.")
};

}  // namespace nadrel
