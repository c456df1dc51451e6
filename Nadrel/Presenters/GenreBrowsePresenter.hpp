#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"
#include "Nadrel/Library/LibraryTag.hpp"
#include "Nadrel/Presenters/GenreSurfaceSpans.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Time/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// The decisions of the genres page: which home genre is selected, what the
/// detail pane shows, and the page's timing lines under "genres" (written
/// only while verbose diagnostics are on). The selection belongs to the
/// window, so it outlives the page: the page reports when it shows and when
/// it goes, and the owner hands in every new presentation. Main thread only.
class GenreBrowsePresenter {
public:
    using Snapshot = std::optional<LibraryPresentationSnapshot>;

    /// What the detail pane shows.
    enum class Pane { albums, pickGenre, noGenres };

    /// The albums of a genre as the pane built them, and how long the
    /// lookup took.
    struct Detail {
        std::vector<Album> albums;
        std::int64_t resolveMs = 0;
    };

    explicit GenreBrowsePresenter(const Clock& clock = SteadyClock::shared(),
                                  GenreSurfaceSpans& spans = GenreSurfaceSpans::shared());

    /// The home genres of the snapshot in their order; none without one.
    static const std::vector<LibraryTag>& genres(const Snapshot& snapshot);
    /// The albums of a genre in snapshot order; none without a snapshot or
    /// when the snapshot's genre index does not know the genre.
    static std::vector<Album> albumsOf(const LibraryTag& genre, const Snapshot& snapshot);
    /// The albums the header counts: the whole snapshot's.
    static std::int64_t libraryAlbumCount(const Snapshot& snapshot);

    /// The page shows: the selection rule runs with its genres.
    void pageAppeared(const Snapshot& snapshot);
    void pageDisappeared();
    /// A new presentation: while the page shows, the selection rule runs
    /// when the list of genre keys differs from the one it last ran with.
    void presentationChanged(const Snapshot& snapshot);

    /// The user (or the selection rule) chose a genre: it becomes the
    /// selection with the time of choosing, and the "select=" line is
    /// written.
    void select(const LibraryTag& genre, const Snapshot& snapshot);
    /// "Clear filter": nothing selected until the user chooses, the genre
    /// keys change or the page shows again. The selection time stays.
    void clearSelection();

    const std::optional<LibraryTag>& selectedGenre() const { return selectedGenre_; }
    const std::optional<Date>& selectedAt() const { return selectedAt_; }

    Pane pane(const Snapshot& snapshot) const;
    /// Builds the selected genre's detail, timing the lookup and reporting
    /// it to the genre spans; none without a selection.
    std::optional<Detail> buildDetail(const Snapshot& snapshot);
    /// The selected genre's album grid came on screen.
    void gridAppeared() const;

private:
    void ensureSelection(const Snapshot& snapshot);
    static std::vector<std::string> keysOf(const Snapshot& snapshot);

    const Clock& clock_;
    GenreSurfaceSpans& spans_;
    std::optional<LibraryTag> selectedGenre_;
    std::optional<Date> selectedAt_;
    std::vector<std::string> shownKeys_;
    bool isShowing_ = false;
};

}  // namespace nadrel
