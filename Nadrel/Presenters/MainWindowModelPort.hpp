#pragma once

#include "Nadrel/Library/LibraryTab.hpp"
#include "Nadrel/Sync/LibraryFreshnessDecision.hpp"

#include <cstdint>
#include <string>

namespace nadrel {

/// What the main window asks of the library view model. The program
/// forwards each call to the view model (every asynchronous operation is
/// started as a main-thread task the window keeps no handle to); tests put a
/// recorder behind it.
class MainWindowModelPort {
public:
    virtual ~MainWindowModelPort() = default;

    /// Starts the launch sequence: local library, saved connection, launch check.
    virtual void bootstrap() = 0;
    /// Starts a freshness check for the trigger.
    virtual void refresh(LibraryRefreshTrigger trigger) = 0;
    virtual void searchTextChanged() = 0;
    virtual void tabPresentationReady() = 0;
    virtual void togglePlayPause() = 0;
    /// The user typed in the search field or chose a tab. The view model
    /// publishes the new value, which reaches the window as an observed
    /// change.
    virtual void setSearchText(const std::string& text) = 0;
    virtual void selectTab(LibraryTab tab) = 0;

    /// The published presentation's figures, 0 while there is none.
    virtual std::int64_t presentationAlbumCount() const = 0;
    virtual std::int64_t presentationArtistCount() const = 0;
    virtual std::int64_t presentationCatalogRevision() const = 0;
};

}  // namespace nadrel
