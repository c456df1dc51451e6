#pragma once

#include "Nadrel/Views/Bridge/ErrorAlertBridge.hpp"

#include <QQmlEngine>

namespace nadrel {

/// Makes ErrorAlertBridge a QML type for the alert's view; the window owns
/// the one alert.
struct ErrorAlertType {
    Q_GADGET
    QML_FOREIGN(nadrel::ErrorAlertBridge)
    QML_NAMED_ELEMENT(ErrorAlertBridge)
    QML_UNCREATABLE("The error alert is made by the window.")
};

}  // namespace nadrel
