#include "Nadrel/App/WindowModel.hpp"

#include "Nadrel/ViewModel/LibraryViewModel.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "Nadrel/Views/Shell/LibraryViewModelWindowPort.hpp"

namespace nadrel {
namespace {

class LibraryWindowModel final : public WindowModel {
public:
    LibraryWindowModel(std::shared_ptr<ArtworkPresentationStore> artworkStore, MainExecutor& main)
        : viewModel_(LibraryViewModel::makeDefault(std::move(artworkStore), main)),
          bridge_(std::make_unique<LibraryViewModelBridge>(viewModel_)),
          port_(viewModel_) {}

    ~LibraryWindowModel() override {
        // The bridge and the port observe the view model; both go first.
        bridge_.reset();
    }

    // The update service arrives with its own work; start-up keeps its place.
    void startUpdateCheck() override {}
    QObject* bridge() override { return bridge_.get(); }
    void attach(MainWindowController& controller) override { port_.attach(controller); }

    void bootstrap() override { port_.bootstrap(); }
    void refresh(LibraryRefreshTrigger trigger) override { port_.refresh(trigger); }
    void searchTextChanged() override { port_.searchTextChanged(); }
    void tabPresentationReady() override { port_.tabPresentationReady(); }
    void togglePlayPause() override { port_.togglePlayPause(); }
    void setSearchText(const std::string& text) override { port_.setSearchText(text); }
    void selectTab(LibraryTab tab) override { port_.selectTab(tab); }
    std::int64_t presentationAlbumCount() const override { return port_.presentationAlbumCount(); }
    std::int64_t presentationArtistCount() const override { return port_.presentationArtistCount(); }
    std::int64_t presentationCatalogRevision() const override { return port_.presentationCatalogRevision(); }

private:
    std::shared_ptr<LibraryViewModel> viewModel_;
    std::unique_ptr<LibraryViewModelBridge> bridge_;
    LibraryViewModelWindowPort port_;
};

}  // namespace

std::unique_ptr<WindowModel> makeWindowModel(std::shared_ptr<ArtworkPresentationStore> artworkStore,
                                             MainExecutor& main) {
    return std::make_unique<LibraryWindowModel>(std::move(artworkStore), main);
}

}  // namespace nadrel
