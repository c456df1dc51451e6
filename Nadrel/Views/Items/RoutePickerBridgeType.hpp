#pragma once

#include "Nadrel/Views/Bridge/RoutePickerBridge.hpp"

#include <QObject>
#include <QQmlEngine>

namespace nadrel {

/// Makes the output-route picker's bridge a type the views can name (the
/// program and the tests make the object itself).
struct RoutePickerBridgeType {
    Q_GADGET
    QML_FOREIGN(nadrel::RoutePickerBridge)
    QML_NAMED_ELEMENT(RoutePickerBridge)
    QML_UNCREATABLE("The program makes the output-route picker's bridge.")
};

}  // namespace nadrel
