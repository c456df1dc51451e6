#pragma once

#include "Nadrel/Presenters/MainWindowModelPort.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"

#include <memory>

class QObject;

namespace nadrel {

class ArtworkPresentationStore;

/// Everything the window uses of the program's model: the window's port to
/// the library view model, the main thread as the core sees it, the update
/// check at start and the view model's bridge object that the views bind.
class WindowModel : public MainWindowModelPort {
public:
    virtual MainExecutor& mainExecutor() = 0;
    virtual void startUpdateCheck() = 0;
    /// The view model's bridge for the views (may be null).
    virtual QObject* bridge() = 0;
};

/// The program's model for a window that shows `artworkStore`.
std::unique_ptr<WindowModel> makeWindowModel(ArtworkPresentationStore& artworkStore);

}  // namespace nadrel
