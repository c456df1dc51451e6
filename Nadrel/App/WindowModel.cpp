#include "Nadrel/App/WindowModel.hpp"

#include "Nadrel/Views/Bridge/QtMainExecutor.hpp"
#include "Nadrel/Views/Shell/MainWindowController.hpp"

namespace nadrel {
namespace {

/// The window's model until the library view model's launch is in place:
/// it shows the empty library and contacts nothing.
class LocalWindowModel final : public WindowModel {
public:
    MainExecutor& mainExecutor() override { return executor_; }
    void startUpdateCheck() override {}
    QObject* bridge() override { return nullptr; }
    void attach(MainWindowController& controller) override { controller_ = &controller; }
    void bootstrap() override {}
    void refresh(LibraryRefreshTrigger) override {}
    void searchTextChanged() override {}
    void tabPresentationReady() override {}
    void togglePlayPause() override {}
    void setSearchText(const std::string& text) override {
        if (controller_) controller_->setSearchText(QString::fromStdString(text));
    }
    void selectTab(LibraryTab tab) override {
        if (controller_) controller_->setSelectedTab(static_cast<int>(tab));
    }
    std::int64_t presentationAlbumCount() const override { return 0; }
    std::int64_t presentationArtistCount() const override { return 0; }
    std::int64_t presentationCatalogRevision() const override { return 0; }

private:
    QtMainExecutor executor_;
    MainWindowController* controller_ = nullptr;
};

}  // namespace

std::unique_ptr<WindowModel> makeWindowModel(std::shared_ptr<ArtworkPresentationStore>) {
    return std::make_unique<LocalWindowModel>();
}

}  // namespace nadrel
