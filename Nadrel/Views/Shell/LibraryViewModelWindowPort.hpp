#pragma once

#include "Nadrel/Presenters/MainWindowModelPort.hpp"

#include <QPointer>

#include <cstdint>
#include <memory>

namespace nadrel {

class LibraryViewModel;
class MainWindowController;

/// The window's port on the real library view model: the window's calls go
/// to the view model, and the view model's published search text, selected
/// tab, selected album and presentation go to the window's controller.
/// Operations the view model does not offer (yet) are skipped; a search text
/// or tab the view model cannot store is shown by the window directly.
/// Main thread only.
class LibraryViewModelWindowPort final : public MainWindowModelPort {
public:
    explicit LibraryViewModelWindowPort(std::shared_ptr<LibraryViewModel> viewModel);
    ~LibraryViewModelWindowPort() override;
    LibraryViewModelWindowPort(const LibraryViewModelWindowPort&) = delete;
    LibraryViewModelWindowPort& operator=(const LibraryViewModelWindowPort&) = delete;

    /// Starts handing the published values to `controller` (the current ones
    /// at once, as its initial values).
    void attach(MainWindowController& controller);

    void bootstrap() override;
    void refresh(LibraryRefreshTrigger trigger) override;
    void searchTextChanged() override;
    void tabPresentationReady() override;
    void togglePlayPause() override;
    void setSearchText(const std::string& text) override;
    void selectTab(LibraryTab tab) override;
    std::int64_t presentationAlbumCount() const override;
    std::int64_t presentationArtistCount() const override;
    std::int64_t presentationCatalogRevision() const override;

private:
    void pushAll();

    std::shared_ptr<LibraryViewModel> viewModel_;
    QPointer<MainWindowController> controller_;
    std::uint64_t observer_ = 0;
    bool observing_ = false;
};

}  // namespace nadrel
