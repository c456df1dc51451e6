#pragma once

#include "Nadrel/Views/Bridge/ConnectionFormBridge.hpp"

#include <QQmlEngine>

namespace nadrel {

/// Makes ConnectionFormBridge a QML type, so the form's view binds to its
/// properties by name; views receive forms and never make them.
struct ConnectionFormType {
    Q_GADGET
    QML_FOREIGN(nadrel::ConnectionFormBridge)
    QML_NAMED_ELEMENT(ConnectionFormBridge)
    QML_UNCREATABLE("A connection form is made by the window.")
};

}  // namespace nadrel
