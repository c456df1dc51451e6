/*
 * Joins the window and the library view model in both directions. Calls from the window are
 * forwarded unchanged, while attach() pushes the current search text, tab and album into the
 * controller and then registers one observer that repeats the push when one of them changes. A new
 * presentation is passed on as a bare notice; its counts and revision are read from the view model
 * on demand. The controller's setters drop equal values, so a value that comes back to where it
 * started ends there.
 */
#include "Nadrel/Views/Shell/LibraryViewModelWindowPort.hpp"

#include "Nadrel/ViewModel/LibraryViewModel.hpp"
#include "Nadrel/Views/Shell/MainWindowController.hpp"

namespace nadrel {

LibraryViewModelWindowPort::LibraryViewModelWindowPort(std::shared_ptr<LibraryViewModel> viewModel)
    : viewModel_(std::move(viewModel)) {}

LibraryViewModelWindowPort::~LibraryViewModelWindowPort() {
    // The callback captures this, so it must be unregistered before the members go away.
    if (observing_) viewModel_->removeObserver(observer_);
}

void LibraryViewModelWindowPort::attach(MainWindowController& controller) {
    controller_ = &controller;
    pushAll();
    // A second attach() swaps the controller and pushes to it but keeps the one registration,
    // since the callback reads controller_ when it runs.
    if (observing_) return;
    observing_ = true;
    observer_ = viewModel_->addObserver([this](LibraryViewModel::Field field) {
        if (!controller_) return;
        using Field = LibraryViewModel::Field;
        switch (field) {
            case Field::searchText:
            case Field::selectedTab:
            case Field::selectedAlbum:
                pushAll();
                break;
            case Field::presentation:
                controller_->presentationChanged();
                break;
            default:
                break;
        }
    });
}

void LibraryViewModelWindowPort::pushAll() {
    if (!controller_) return;
    controller_->setSearchText(QString::fromStdString(viewModel_->searchText()));
    controller_->setSelectedTab(static_cast<int>(viewModel_->selectedTab()));
    const auto& album = viewModel_->selectedAlbum();
    // No selection travels as an empty id, which clears the window's selection.
    controller_->setSelectedAlbumId(album ? QString::fromStdString(album->id) : QString());
}

void LibraryViewModelWindowPort::bootstrap() { viewModel_->bootstrap(); }

void LibraryViewModelWindowPort::refresh(LibraryRefreshTrigger trigger) { viewModel_->refresh(trigger); }

void LibraryViewModelWindowPort::searchTextChanged() { viewModel_->searchTextChanged(); }

void LibraryViewModelWindowPort::tabPresentationReady() { viewModel_->tabPresentationReady(); }

void LibraryViewModelWindowPort::togglePlayPause() { viewModel_->togglePlayPause(); }

void LibraryViewModelWindowPort::setSearchText(const std::string& text) {
    viewModel_->setSearchText(text);
}

void LibraryViewModelWindowPort::selectTab(LibraryTab tab) {
    viewModel_->selectTab(tab);
}

std::int64_t LibraryViewModelWindowPort::presentationAlbumCount() const {
    const auto& presentation = viewModel_->presentation();
    return presentation ? static_cast<std::int64_t>(presentation->albums().size()) : 0;
}

std::int64_t LibraryViewModelWindowPort::presentationArtistCount() const {
    const auto& presentation = viewModel_->presentation();
    return presentation ? static_cast<std::int64_t>(presentation->artists().size()) : 0;
}

std::int64_t LibraryViewModelWindowPort::presentationCatalogRevision() const {
    const auto& presentation = viewModel_->presentation();
    return presentation ? presentation->catalogRevision() : 0;
}

}  // namespace nadrel
