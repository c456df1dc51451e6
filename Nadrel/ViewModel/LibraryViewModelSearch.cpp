// Search and navigation: the top bar's library search with its debounce and
// pages, and the tab selection with its timing line.
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/ViewModel/LibrarySearchPage.hpp"
#include "Nadrel/ViewModel/LibraryViewModel.hpp"
#include "Platform/Json/EnumText.hpp"

#include <chrono>

namespace nadrel {

namespace {

constexpr auto kSearchDebounce = std::chrono::milliseconds(250);

std::string trimmedSearchQuery(const std::string& text) {
    constexpr const char* kSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

std::int64_t wholeMilliseconds(Clock::Duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

bool isSearchCancellation(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace

void LibraryViewModel::setSearchText(std::string text) {
    publish(searchText_, std::move(text), Field::searchText);
}

void LibraryViewModel::searchTextChanged() {
    if (searchTask_) searchTask_->cancel();
    searchGeneration_ += 1;
    const std::int64_t generation = searchGeneration_;
    std::string query = trimmedSearchQuery(searchText_);
    isLoadingSearchPage_ = false;
    if (!query.empty() && activeServer_) {
        runSearch(std::move(query), activeServer_->id, generation);
        return;
    }
    searchTask_.reset();
    publish(searchResults_, SearchSnapshot::empty(), Field::searchResults);
}

void LibraryViewModel::runSearch(std::string query, std::string serverID, std::int64_t generation) {
    const auto started = clock_.now();
    // Every keystroke cancels the previous task before its sleep ends, so
    // typing runs one full-text search for the last text.
    searchTask_ = after(kSearchDebounce, [query = std::move(query), serverID = std::move(serverID), generation,
                                          started](LibraryViewModel& self) {
        if (generation != self.searchGeneration_ || !self.searchTask_) return;
        const ViewModelTask task = *self.searchTask_;
        self.background(
            task.token(),
            [database = self.repository_->database(), query, serverID](std::stop_token stop) {
                if (stop.stop_requested()) throw CancellationError();
                return LibrarySearchPage::read(*database, query, serverID, 0, true);
            },
            [query, generation, started, task](LibraryViewModel& owner, Outcome<LibrarySearchPage> outcome) {
                if (task.isCancelled() || generation != owner.searchGeneration_) return;
                if (!outcome.value) {
                    if (isSearchCancellation(outcome.error)) return;
                    owner.publish(owner.errorMessage_,
                                 std::optional<NadrelUserFacingError>(
                                     NadrelUserFacingError(NadrelUserFacingError::Kind::search)),
                                 Field::errorMessage);
                    return;
                }
                LibrarySearchPage& page = *outcome.value;
                const std::size_t albumCount = page.albums.size();
                const bool more = page.hasMoreAlbums;
                SearchSnapshot snapshot{query, generation, std::move(page.albums), std::move(page.artists), more};
                owner.publish(owner.searchResults_, std::move(snapshot), Field::searchResults);
                runtimeLog("performance", "search-result=" + std::to_string(wholeMilliseconds(owner.clock_.now() - started)) +
                                              "ms generation=" + std::to_string(generation) +
                                              " albums=" + std::to_string(albumCount) +
                                              " more=" + (more ? "true" : "false"));
            });
    });
}

void LibraryViewModel::loadMoreSearchResults(Done done) {
    if (!searchResults_.hasMoreAlbums || isLoadingSearchPage_ || !activeServer_) {
        if (done) done();
        return;
    }
    const std::int64_t generation = searchGeneration_;
    SearchSnapshot current = searchResults_;
    isLoadingSearchPage_ = true;
    const auto offset = static_cast<std::int64_t>(current.albums.size());
    // Taken before the call: the arguments below may be built in any order.
    std::string query = current.query;
    background(
        std::stop_token{},
        [database = repository_->database(), query = std::move(query), serverID = activeServer_->id,
         offset](std::stop_token) { return LibrarySearchPage::read(*database, query, serverID, offset, false); },
        [generation, current = std::move(current), done = std::move(done)](LibraryViewModel& self,
                                                                          Outcome<LibrarySearchPage> outcome) mutable {
            if (generation == self.searchGeneration_) {
                if (outcome.value) {
                    SearchSnapshot next = std::move(current);
                    next.generation = generation;
                    next.albums.insert(next.albums.end(), std::make_move_iterator(outcome.value->albums.begin()),
                                       std::make_move_iterator(outcome.value->albums.end()));
                    next.hasMoreAlbums = outcome.value->hasMoreAlbums;
                    self.publish(self.searchResults_, std::move(next), Field::searchResults);
                } else if (!isSearchCancellation(outcome.error)) {
                    self.publish(self.errorMessage_,
                                 std::optional<NadrelUserFacingError>(
                                     NadrelUserFacingError(NadrelUserFacingError::Kind::search)),
                                 Field::errorMessage);
                }
            }
            self.isLoadingSearchPage_ = false;
            if (done) done();
        });
}

void LibraryViewModel::selectTab(LibraryTab tab) {
    if (selectedTab_ == tab) return;
    tabRequestedAt_ = clock_.now();
    const auto albums = presentation_ ? presentation_->albums().size() : 0;
    const auto artists = presentation_ ? presentation_->artists().size() : 0;
    runtimeLog("navigation", "surface=" + std::string(rawValue(tab)) + " albums=" + std::to_string(albums) +
                                 " artists=" + std::to_string(artists));
    publish(selectedTab_, tab, Field::selectedTab);
}

void LibraryViewModel::setSelectedTab(LibraryTab tab) { publish(selectedTab_, tab, Field::selectedTab); }

void LibraryViewModel::setSelectedArtist(std::optional<Artist> artist) {
    publish(selectedArtist_, std::move(artist), Field::selectedArtist);
}

void LibraryViewModel::tabPresentationReady() {
    if (!tabRequestedAt_) return;
    runtimeLog("performance", "tab-presentation-ready=" +
                                  std::to_string(wholeMilliseconds(clock_.now() - *tabRequestedAt_)) + "ms tab=" +
                                  std::string(rawValue(selectedTab_)));
    tabRequestedAt_.reset();
}

}  // namespace nadrel
