#include "Nadrel/App/WindowModel.hpp"

#include "Nadrel/ViewModel/LibraryViewModel.hpp"
#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "Nadrel/Views/Items/SettingsProgramServices.hpp"
#include "Nadrel/Views/Shell/LibraryViewModelWindowPort.hpp"
#include "Nadrel/Views/Shell/MainWindowController.hpp"
#include "Nadrel/Views/Shell/WindowPanelBridges.hpp"
#include "Platform/Concurrency/TaskPool.hpp"
#include "Platform/Settings/Settings.hpp"
#include "Platform/SoundServer/PulseSoundServer.hpp"

#include <QPointer>

namespace nadrel {
namespace {

class LibraryWindowModel final : public WindowModel {
public:
    LibraryWindowModel(std::shared_ptr<ArtworkPresentationStore> artworkStore, MainExecutor& main)
        : viewModel_(LibraryViewModel::makeDefault(std::move(artworkStore), main)),
          bridge_(std::make_unique<LibraryViewModelBridge>(viewModel_)),
          port_(viewModel_),
          settings_(std::make_unique<SettingsProgramServices>(main)),
          panels_(std::make_unique<WindowPanelBridges>(
              viewModel_, defaultSettings(), NadrelLocalizationState::shared(), std::make_shared<PulseSoundServer>(),
              [](std::function<void()> job) {
                  TaskPool::shared().submit([job = std::move(job)](std::stop_token) { job(); });
              },
              main)) {}

    ~LibraryWindowModel() override {
        // Its running sync ends now, whoever still holds the view model.
        viewModel_->shutDown();
        // The bridges and the port observe the view model; they go first.
        panels_.reset();
        settings_.reset();
        bridge_.reset();
    }

    // Start-up task 2: the silent update check, then the model refreshed.
    void startUpdateCheck() override { settings_->startUpdateCheck(); }
    QObject* bridge() override { return bridge_.get(); }
    void attach(MainWindowController& controller) override {
        port_.attach(controller);
        panels_->attach(controller);
    }
    WindowPanelBridges* panels() override { return panels_.get(); }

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
    // The settings sheet's update rows, Last.fm account, links and folder chooser.
    std::unique_ptr<SettingsProgramServices> settings_;
    std::unique_ptr<WindowPanelBridges> panels_;
};

class DeferredWindowModel final : public WindowModel {
public:
    DeferredWindowModel(std::function<std::unique_ptr<WindowModel>()> make, std::function<void(QObject*)> built,
                        std::function<void(const std::string&)> failed)
        : make_(std::move(make)), built_(std::move(built)), failed_(std::move(failed)) {}

    void startUpdateCheck() override {
        if (auto* model = ready()) model->startUpdateCheck();
    }
    QObject* bridge() override { return model_ ? model_->bridge() : nullptr; }
    WindowPanelBridges* panels() override { return model_ ? model_->panels() : nullptr; }
    void attach(MainWindowController& controller) override {
        controller_ = &controller;
        if (model_) model_->attach(controller);
    }
    void bootstrap() override {
        if (auto* model = ready()) model->bootstrap();
    }
    void refresh(LibraryRefreshTrigger trigger) override {
        if (auto* model = ready()) model->refresh(trigger);
    }
    void searchTextChanged() override {
        if (model_) model_->searchTextChanged();
    }
    void tabPresentationReady() override {
        if (model_) model_->tabPresentationReady();
    }
    void togglePlayPause() override {
        if (auto* model = ready()) model->togglePlayPause();
    }
    void setSearchText(const std::string& text) override {
        if (model_) model_->setSearchText(text);
        else if (controller_) controller_->setSearchText(QString::fromStdString(text));
    }
    void selectTab(LibraryTab tab) override {
        if (model_) model_->selectTab(tab);
        else if (controller_) controller_->setSelectedTab(static_cast<int>(tab));
    }
    std::int64_t presentationAlbumCount() const override { return model_ ? model_->presentationAlbumCount() : 0; }
    std::int64_t presentationArtistCount() const override { return model_ ? model_->presentationArtistCount() : 0; }
    std::int64_t presentationCatalogRevision() const override {
        return model_ ? model_->presentationCatalogRevision() : 0;
    }

private:
    /// The model, built on the first call that needs it; null when it failed.
    WindowModel* ready() {
        if (model_ || failedOnce_) return model_.get();
        try {
            model_ = make_();
        } catch (const std::exception& error) {
            failedOnce_ = true;
            if (failed_) failed_(error.what());
            return nullptr;
        }
        if (controller_) model_->attach(*controller_);
        if (built_) built_(model_->bridge());
        return model_.get();
    }

    std::function<std::unique_ptr<WindowModel>()> make_;
    std::function<void(QObject*)> built_;
    std::function<void(const std::string&)> failed_;
    std::unique_ptr<WindowModel> model_;
    QPointer<MainWindowController> controller_;
    bool failedOnce_ = false;
};

}  // namespace

std::unique_ptr<WindowModel> makeDeferredWindowModel(std::function<std::unique_ptr<WindowModel>()> make,
                                                     std::function<void(QObject* bridge)> built,
                                                     std::function<void(const std::string& reason)> failed) {
    return std::make_unique<DeferredWindowModel>(std::move(make), std::move(built), std::move(failed));
}

std::unique_ptr<WindowModel> makeWindowModel(std::shared_ptr<ArtworkPresentationStore> artworkStore,
                                             MainExecutor& main) {
    return std::make_unique<LibraryWindowModel>(std::move(artworkStore), main);
}

}  // namespace nadrel
