#pragma once

#include "Nadrel/Views/Bridge/PlayerBarBridge.hpp"

#include <QObject>
#include <QQmlEngine>

namespace nadrel {

/// Makes the player bar's bridge a type the views can name (the program
/// and the tests make the object itself).
struct PlayerBarBridgeType {
    Q_GADGET
    QML_FOREIGN(nadrel::PlayerBarBridge)
    QML_NAMED_ELEMENT(PlayerBarBridge)
    QML_UNCREATABLE("The program makes the player bar's bridge.")
};

}  // namespace nadrel
