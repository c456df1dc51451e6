#pragma once

namespace nadrel {

/// Which shared state a library page shows instead of its content. Pure;
/// main thread.
struct LibraryPageStatePresenter {
    /// The loading placeholder always shows this many skeleton cards.
    static constexpr int kSkeletonCardCount = 12;

    /// The view model's library availability, as the pages read it.
    enum class Availability { loading, connectionFailed, ready };
    enum class State { loadingPlaceholder, notConnected, offline, emptyLibrary, content };

    /// Loading first; a failed connection shows the form without a server
    /// and the offline message with one; an empty library (no snapshot or no
    /// albums) the form without a server and the empty message with one.
    static State state(Availability availability, bool hasActiveServer, bool hasAlbums) noexcept;
};

}  // namespace nadrel
