#pragma once

#include "Nadrel/Presenters/MainWindowModelPort.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"

#include <functional>
#include <memory>
#include <string>

class QObject;

namespace nadrel {

class ArtworkPresentationStore;
class MainWindowController;
class WindowPanelBridges;

/// Everything the window uses of the program's model: the window's port to
/// the library view model, the main thread as the core sees it, the update
/// check at start and the view model's bridge object that the views bind.
class WindowModel : public MainWindowModelPort {
public:
    virtual void startUpdateCheck() = 0;
    /// The view model's bridge for the views.
    virtual QObject* bridge() = 0;
    /// Hands the view model's published navigation state to the window.
    virtual void attach(MainWindowController& controller) = 0;
    /// The player bar, side panel, top bar and route picker on the view
    /// model; null until the model is built.
    virtual WindowPanelBridges* panels() = 0;
};

/// The program's model for a window that shows `artworkStore`: the library
/// view model on the real services and folders, posting to `main`. Work the
/// view model started may still post when the model is gone, so `main` must
/// live to the end of the process. Throws when a folder, the database or a
/// store cannot be created. Call on the main thread, after the application
/// object exists.
std::unique_ptr<WindowModel> makeWindowModel(std::shared_ptr<ArtworkPresentationStore> artworkStore,
                                             MainExecutor& main);

/// A model made on first use: building the services (the keychain, the
/// media framework, the index) takes a while, and the window's first frame
/// does not wait for it. The window's first call (the start-up, right after
/// that frame) builds it; `built` then receives the bridge, or `failed` the
/// reason it could not be built. Until then the figures read 0 and the
/// search text and tab the user sets are shown as they are.
std::unique_ptr<WindowModel> makeDeferredWindowModel(std::function<std::unique_ptr<WindowModel>()> make,
                                                     std::function<void(QObject* bridge)> built,
                                                     std::function<void(const std::string& reason)> failed);

}  // namespace nadrel
