#pragma once

#include "Platform/Concurrency/Clock.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

/// Traces how often the albums page and its grid are re-evaluated and how
/// long after entering the page the grid and its cells show, as "album-ui"
/// runtime lines while verbose diagnostics are on. Body lines past the
/// eighth of a kind come at most once a second. Main thread only.
class AlbumUISpans {
public:
    explicit AlbumUISpans(Clock& clock = SteadyClock::shared());
    static AlbumUISpans& shared();

    void pageEnter(std::int64_t albums, std::int64_t catalogRevision);
    void pageBody(std::int64_t albums, std::int64_t artists);
    void gridBody(std::int64_t albums);
    void cellBody();
    void firstCell();
    void gridAppeared();

    /// "dtMs=-" before the first entry, else "dtMs=<ms since the last entry>".
    std::string elapsedText() const;

private:
    bool throttle(std::int64_t count);
    double now() const;

    Clock& clock_;
    Clock::TimePoint origin_;
    std::int64_t gridBodies_ = 0;
    std::int64_t pageBodies_ = 0;
    std::int64_t cells_ = 0;
    double lastReportAt_ = 0;
    std::int64_t reportedGridBodies_ = 0;
    std::int64_t reportedPageBodies_ = 0;
    std::int64_t reportedCells_ = 0;
    std::optional<double> enteredAt_;
};

}  // namespace nadrel
