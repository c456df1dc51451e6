/*
 * Counts body evaluations of the albums page, its grid and its cells, and writes some of them as
 * runtime lines with the time since the last pageEnter. Page and grid bodies have separate counts
 * but share one throttle timestamp, so a line for one can hold back a line for the other. The
 * counts run on across page entries; pageEnter renews only the entry time.
 */
#include "Nadrel/Artwork/AlbumUISpans.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"

namespace nadrel {
namespace {

constexpr std::string_view kArea = "album-ui";
constexpr std::int64_t kUnthrottledBodies = 8;

void line(const std::string& text) {
    if (isVerboseDiagnosticsEnabled()) runtimeLog(kArea, text + " main=1");
}

std::string n(std::int64_t value) { return std::to_string(value); }

}  // namespace

AlbumUISpans::AlbumUISpans(Clock& clock) : clock_(clock), origin_(clock.now()) {}

AlbumUISpans& AlbumUISpans::shared() {
    static AlbumUISpans instance;
    return instance;
}

double AlbumUISpans::now() const {
    // Media-clock seconds; the lines only use differences, and the first
    // throttled line must pass, as it would against a last report at 0.
    return Clock::seconds(clock_.now() - origin_) + 1'000'000.0;
}

std::string AlbumUISpans::elapsedText() const {
    if (!enteredAt_) return "dtMs=-";
    return "dtMs=" + n(static_cast<std::int64_t>((now() - *enteredAt_) * 1000.0));
}

// Counts 1 to 8 pass without touching lastReportAt_. The ninth is the first to be timed and
// passes, because now() starts at 1,000,000 and lastReportAt_ at 0; a tenth 0.3 s later is
// refused.
bool AlbumUISpans::throttle(std::int64_t count) {
    if (count <= kUnthrottledBodies) return true;
    const double current = now();
    if (current - lastReportAt_ < 1.0) return false;
    lastReportAt_ = current;
    return true;
}

void AlbumUISpans::pageEnter(std::int64_t albums, std::int64_t catalogRevision) {
    enteredAt_ = now();
    line("phase=page-enter albums=" + n(albums) + " revision=" + n(catalogRevision));
}

void AlbumUISpans::pageBody(std::int64_t albums, std::int64_t artists) {
    ++pageBodies_;
    if (!throttle(pageBodies_)) return;
    line("phase=page-body n=" + n(pageBodies_) + " sinceLast=" + n(pageBodies_ - reportedPageBodies_) +
         " albums=" + n(albums) + " artists=" + n(artists));
    // Moved only when a line got past the throttle, so sinceLast includes the held-back bodies:
    // after a line at 9, one at 60 reads sinceLast=51.
    reportedPageBodies_ = pageBodies_;
}

void AlbumUISpans::gridBody(std::int64_t albums) {
    ++gridBodies_;
    if (!throttle(gridBodies_)) return;
    line("phase=grid-body n=" + n(gridBodies_) + " sinceLast=" + n(gridBodies_ - reportedGridBodies_) +
         " albums=" + n(albums) + " " + elapsedText());
    reportedGridBodies_ = gridBodies_;
}

void AlbumUISpans::cellBody() {
    ++cells_;
    // Cells are thinned by count, not by time: lines come at 1, 500, 1000 and so on, and leave the
    // shared throttle timestamp alone.
    if (cells_ != 1 && cells_ % 500 != 0) return;
    line("phase=cell-body n=" + n(cells_) + " " + elapsedText());
    reportedCells_ = cells_;
}

void AlbumUISpans::gridAppeared() { line("phase=grid-appeared cells=" + n(cells_) + " " + elapsedText()); }

void AlbumUISpans::firstCell() { line("phase=first-cell " + elapsedText()); }

}  // namespace nadrel
