#pragma once

#include "Nadrel/Views/Bridge/TopBarBridge.hpp"

#include <QObject>
#include <QQmlEngine>

namespace nadrel {

/// Makes the top bar's bridge a type the views can name.
struct TopBarBridgeType {
    Q_GADGET
    QML_FOREIGN(nadrel::TopBarBridge)
    QML_NAMED_ELEMENT(TopBarBridge)
    QML_UNCREATABLE("The program makes the top bar's bridge.")
};

}  // namespace nadrel
