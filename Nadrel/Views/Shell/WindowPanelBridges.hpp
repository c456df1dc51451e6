#pragma once

#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>

namespace nadrel {

class AlbumSidePanelBridge;
class LibraryViewModel;
class MainWindowController;
class PlayerBarBridge;
class RoutePickerBridge;
class Settings;
class SoundServer;
class TopBarBridge;

/// The player bar, the album side panel, the top bar's counts and the
/// output-route picker on the real library view model and its playback
/// coordinator: their ports, their bridges, and the observers that refresh
/// each bridge when what it shows changed (published fields, the playback
/// session's snapshot, the queue). A window selection of an album loads it
/// in the view model; closing the panel clears the window's selection.
/// Main thread only; the view model must outlive this object.
class WindowPanelBridges {
public:
    using BlockingRunner = std::function<void(std::function<void()>)>;

    WindowPanelBridges(std::shared_ptr<LibraryViewModel> viewModel, Settings& settings,
                       NadrelLocalizationState& localization, std::shared_ptr<SoundServer> soundServer,
                       BlockingRunner runBlocking, MainExecutor& main);
    ~WindowPanelBridges();
    WindowPanelBridges(const WindowPanelBridges&) = delete;
    WindowPanelBridges& operator=(const WindowPanelBridges&) = delete;

    /// Follows the window's album selection and closes through it.
    void attach(MainWindowController& controller);

    PlayerBarBridge* player() const;
    AlbumSidePanelBridge* sidePanel() const;
    TopBarBridge* topBar() const;
    RoutePickerBridge* routePicker() const;

    /// Hands the four bridges to a window made from ContentView.qml (its
    /// "player", "sidePanel", "topBarStatus" and "routePicker").
    void install(QObject* window) const;

    struct Ports;

private:
    void observe(int field);
    void followSelection();

    std::shared_ptr<LibraryViewModel> viewModel_;
    std::unique_ptr<Ports> ports_;
    std::unique_ptr<PlayerBarBridge> player_;
    std::unique_ptr<AlbumSidePanelBridge> sidePanel_;
    std::unique_ptr<TopBarBridge> topBar_;
    std::unique_ptr<RoutePickerBridge> routePicker_;
    QPointer<MainWindowController> controller_;
    QMetaObject::Connection selectionConnection_;
    std::uint64_t observer_ = 0;
};

}  // namespace nadrel
