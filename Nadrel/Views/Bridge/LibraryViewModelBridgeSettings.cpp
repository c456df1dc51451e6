// The settings sheet's part of the view model bridge: the active server and
// the disconnect the sheet waits for before it closes.
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

namespace nadrel {

QVariant LibraryViewModelBridge::activeServer() const {
    const auto& server = viewModel_->activeServer();
    if (!server) return QVariant();
    return QVariantMap{{QStringLiteral("name"), toQString(server->displayName)},
                       {QStringLiteral("address"), toQString(server->baseURL)}};
}

void LibraryViewModelBridge::disconnectServerAndNotify() {
    viewModel_->disconnect([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) emit disconnectFinished();
    });
}

}  // namespace nadrel
