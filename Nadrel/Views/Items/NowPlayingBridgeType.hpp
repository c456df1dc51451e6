#pragma once

#include "Nadrel/Views/Bridge/NowPlayingBridge.hpp"

#include <QObject>
#include <QQmlEngine>

namespace nadrel {

/// Makes the now-playing view's bridge a type the views can name (the
/// program and the tests make the object itself).
struct NowPlayingBridgeType {
    Q_GADGET
    QML_FOREIGN(nadrel::NowPlayingBridge)
    QML_NAMED_ELEMENT(NowPlayingBridge)
    QML_UNCREATABLE("The program makes the now-playing view's bridge.")
};

}  // namespace nadrel
