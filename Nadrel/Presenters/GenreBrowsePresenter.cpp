/*
 * Keeps a genre selected for the genres page and resolves that genre's albums on demand.
 * pageAppeared and presentationChanged bring in snapshots; both store the genre keys in shownKeys_
 * and go through ensureSelection, which may call select. No snapshot is kept, so callers pass one
 * to each query and buildDetail looks the albums up afresh every time. pageAppeared has to come
 * first, since presentationChanged does nothing until isShowing_ is set.
 */
#include "Nadrel/Presenters/GenreBrowsePresenter.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Presenters/LibraryRecency.hpp"

#include <chrono>
#include <utility>

namespace nadrel {

namespace {

// duration_cast drops the fraction, so a lookup of 1.9 ms is reported as 1 and one under a
// millisecond as 0.
std::int64_t wholeMillisecondsSince(const Clock& clock, Clock::TimePoint start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

}  // namespace

GenreBrowsePresenter::GenreBrowsePresenter(const Clock& clock, GenreSurfaceSpans& spans)
    : clock_(clock), spans_(spans) {}

const std::vector<LibraryTag>& GenreBrowsePresenter::genres(const Snapshot& snapshot) {
    // The function returns a reference, so the case without a snapshot needs an empty list that
    // outlives the call.
    static const std::vector<LibraryTag> kNone;
    return snapshot ? snapshot->home().genres : kNone;
}

std::vector<Album> GenreBrowsePresenter::albumsOf(const LibraryTag& genre, const Snapshot& snapshot) {
    if (!snapshot) return {};
    return snapshot->albumsForTag(genre.kind, genre.value);
}

std::int64_t GenreBrowsePresenter::libraryAlbumCount(const Snapshot& snapshot) {
    return snapshot ? static_cast<std::int64_t>(snapshot->albums().size()) : 0;
}

std::vector<std::string> GenreBrowsePresenter::keysOf(const Snapshot& snapshot) {
    std::vector<std::string> keys;
    const auto& list = genres(snapshot);
    keys.reserve(list.size());
    for (const auto& genre : list) keys.push_back(genre.id());
    return keys;
}

void GenreBrowsePresenter::pageAppeared(const Snapshot& snapshot) {
    isShowing_ = true;
    shownKeys_ = keysOf(snapshot);
    ensureSelection(snapshot);
}

void GenreBrowsePresenter::pageDisappeared() { isShowing_ = false; }

void GenreBrowsePresenter::presentationChanged(const Snapshot& snapshot) {
    if (!isShowing_) return;
    auto keys = keysOf(snapshot);
    // Stopping at equal keys also keeps a cleared selection cleared. The comparison includes
    // order, so the same genres rearranged run the rule again.
    if (keys == shownKeys_) return;
    shownKeys_ = std::move(keys);
    ensureSelection(snapshot);
}

// Keeps a selection whose key is still listed, else takes the first genre, or none from an empty
// list. With C selected and a new list of A, B, no id matches and A is selected.
void GenreBrowsePresenter::ensureSelection(const Snapshot& snapshot) {
    const auto& list = genres(snapshot);
    if (selectedGenre_) {
        // The kept value is the earlier one, not the list's entry: a new
        // count shows only once the user chooses again.
        const auto key = selectedGenre_->id();
        for (const auto& genre : list)
            if (genre.id() == key) return;
    }
    if (!list.empty()) {
        select(list.front(), snapshot);
    } else {
        selectedGenre_.reset();
    }
}

void GenreBrowsePresenter::select(const LibraryTag& genre, const Snapshot& snapshot) {
    const auto start = clock_.now();
    selectedGenre_ = genre;
    // Wall time, unlike the start reading above, because logGenreGridAppeared later subtracts it
    // from wallNow().
    selectedAt_ = clock_.wallNow();
    // Counting copies the genre's albums; only the verbose line needs it.
    if (!isVerboseDiagnosticsEnabled()) return;
    const auto resultCount = albumsOf(genre, snapshot).size();
    const auto elapsed = wholeMillisecondsSince(clock_, start);
    runtimeLog("genres", "select=" + std::to_string(elapsed) + "ms selected=" + genre.value +
                             " knowledgeType=" + genre.knowledgeType.value_or("-") +
                             " resultCount=" + std::to_string(resultCount));
}

void GenreBrowsePresenter::clearSelection() { selectedGenre_.reset(); }

GenreBrowsePresenter::Pane GenreBrowsePresenter::pane(const Snapshot& snapshot) const {
    // A selection wins even over a snapshot without genres; the list matters only when nothing is
    // selected.
    if (selectedGenre_) return Pane::albums;
    return genres(snapshot).empty() ? Pane::noGenres : Pane::pickGenre;
}

std::optional<GenreBrowsePresenter::Detail> GenreBrowsePresenter::buildDetail(const Snapshot& snapshot) {
    if (!selectedGenre_) return std::nullopt;
    const auto start = clock_.now();
    Detail detail;
    detail.albums = albumsOf(*selectedGenre_, snapshot);
    // Read before the spans are called, so the figure covers the album lookup and not the
    // reporting.
    detail.resolveMs = wholeMillisecondsSince(clock_, start);
    spans_.recordDetailBody(static_cast<std::int64_t>(detail.albums.size()), detail.resolveMs);
    return detail;
}

void GenreBrowsePresenter::gridAppeared() const { logGenreGridAppeared(selectedAt_, clock_); }

}  // namespace nadrel
