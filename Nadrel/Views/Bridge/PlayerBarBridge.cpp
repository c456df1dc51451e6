/*
 * Connects the player bar's properties and actions to a playback port, with the presenter deciding
 * texts, symbols and states. refresh() caches the track and the snapshot and feeds the scrubber;
 * the queue, album, format and output state are read from the port whenever a property is asked
 * for. Slider movement stays in the scrubber until release, when it may become a seek. A single
 * changed signal makes bindings read their properties again.
 */
#include "Nadrel/Views/Bridge/PlayerBarBridge.hpp"

#include "Nadrel/Presenters/PlaybackTimeText.hpp"
#include "Nadrel/Presenters/PlayerBarPresenter.hpp"

#include <QPointer>

namespace nadrel {
namespace {

QString playerBarText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

PlayerBarBridge::PlayerBarBridge(PlayerBarPort& port, Settings& settings, NadrelLocalizationState& localization,
                                 QObject* parent)
    : QObject(parent), port_(port), settings_(settings), localization_(localization) {
    // The callback holds a guarded pointer, which turns null once this object is destroyed, so a
    // late language notification does nothing.
    QPointer<PlayerBarBridge> self(this);
    languageSubscription_ = localization_.observe([self](NadrelLanguage) {
        if (self) emit self->changed();
    });
    // Fills the cached track and snapshot at once, so the properties have values before the
    // owner's first refresh.
    refresh();
}

PlayerBarBridge::~PlayerBarBridge() = default;

// The order matters: the scrubber learns of a new track before it gets a position, and that
// position is computed from the track and snapshot stored just above it. The signal comes last so
// bindings see one consistent state.
void PlayerBarBridge::refresh() {
    auto track = port_.queue().currentTrack();
    // Tracks are compared by ID alone, so new details for the same track do not reset the
    // scrubber. No track before and after counts as unchanged, while going from none to one counts
    // as a change.
    const auto id = [](const std::optional<Track>& t) { return t ? std::optional<std::string>(t->id) : std::nullopt; };
    if (id(track) != id(track_)) scrubber_.trackChanged();
    track_ = std::move(track);
    snapshot_ = port_.snapshot();
    scrubber_.positionChanged(PlayerBarPresenter::playbackPosition(snapshot_, track_));
    formatLogger_.update(port_.formatDisplay());
    emit changed();
}

QString PlayerBarBridge::titleText() const {
    return playerBarText(PlayerBarPresenter::titleText(track_, localization_.language()));
}

QString PlayerBarBridge::sourceLine() const {
    // The delivery kind stays empty when the snapshot has no delivery, and the presenter receives
    // it that way.
    std::optional<DeliveryKind> kind;
    if (snapshot_.delivery) kind = snapshot_.delivery->kind;
    return playerBarText(
        PlayerBarPresenter::sourceLine(port_.currentAlbum(), port_.formatDisplay(), kind, port_.outputStatus()));
}

QString PlayerBarBridge::coverServerId() const {
    const auto cover = PlayerBarPresenter::cover(port_.currentAlbum());
    return cover ? playerBarText(cover->serverID) : QString();
}

QString PlayerBarBridge::coverImageId() const {
    const auto cover = PlayerBarPresenter::cover(port_.currentAlbum());
    return cover ? playerBarText(cover->imageID) : QString();
}

int PlayerBarBridge::coverPixelSize() { return static_cast<int>(PlayerBarPresenter::kCoverPixelSize); }

bool PlayerBarBridge::hasOutputLine() const { return PlayerBarPresenter::outputLine(port_.formatDisplay()).has_value(); }

QString PlayerBarBridge::outputLine() const {
    const auto line = PlayerBarPresenter::outputLine(port_.formatDisplay());
    return line ? playerBarText(line->text) : QString();
}

bool PlayerBarBridge::outputLineEmphasised() const {
    const auto line = PlayerBarPresenter::outputLine(port_.formatDisplay());
    // Without an output line this is false, matching the empty text that outputLine() returns.
    return line && line->emphasised;
}

// The scrubber takes part here, so the shown position can differ from the one in the snapshot
// during a drag. elapsedText() builds on this value and therefore follows the slider.
double PlayerBarBridge::position() const {
    return PlayerBarPresenter::displayedPosition(scrubber_, snapshot_, track_);
}

double PlayerBarBridge::upperBound() const { return PlayerBarPresenter::upperBound(track_); }

bool PlayerBarBridge::sliderEnabled() const { return PlayerBarPresenter::isSliderEnabled(track_); }

QString PlayerBarBridge::elapsedText() const { return playerBarText(PlaybackTimeText::elapsed(position())); }

QString PlayerBarBridge::totalText() const { return playerBarText(PlayerBarPresenter::totalTimeText(track_)); }

// Counts the queue's canonical tracks.
int PlayerBarBridge::queueCount() const { return static_cast<int>(port_.queue().canonicalTracks().size()); }

QString PlayerBarBridge::playPauseSymbol() const {
    return playerBarText(PlayerBarPresenter::playPauseButton(snapshot_.state).symbol);
}

QString PlayerBarBridge::playPauseHelp() const {
    return playerBarText(PlayerBarPresenter::playPauseButton(snapshot_.state).help);
}

// The accent and the help text come from the same presenter call with the same inputs, so the two
// cannot disagree about the shuffle state.
bool PlayerBarBridge::shuffleAccent() const {
    return PlayerBarPresenter::shuffleButton(port_.queue().isShuffleEnabled(), localization_.language()).accent;
}

QString PlayerBarBridge::shuffleHelp() const {
    return playerBarText(
        PlayerBarPresenter::shuffleButton(port_.queue().isShuffleEnabled(), localization_.language()).help);
}

QString PlayerBarBridge::repeatSymbol() const {
    return playerBarText(PlayerBarPresenter::repeatButton(port_.queue().repeatMode(), localization_.language()).symbol);
}

bool PlayerBarBridge::repeatAccent() const {
    return PlayerBarPresenter::repeatButton(port_.queue().repeatMode(), localization_.language()).accent;
}

QString PlayerBarBridge::repeatHelp() const {
    return playerBarText(PlayerBarPresenter::repeatButton(port_.queue().repeatMode(), localization_.language()).help);
}

// Symbol, accent and help each rebuild the badge from the enabled setting and the output status,
// so a change of either shows once changed is emitted.
QString PlayerBarBridge::directOutputSymbol() const {
    return playerBarText(PlayerBarPresenter::directOutputBadge(port_.directOutputEnabled(), port_.outputStatus(),
                                                               localization_.language())
                             .symbol);
}

bool PlayerBarBridge::directOutputAccent() const {
    return PlayerBarPresenter::directOutputBadge(port_.directOutputEnabled(), port_.outputStatus(),
                                                 localization_.language())
        .accent;
}

QString PlayerBarBridge::directOutputHelp() const {
    return playerBarText(PlayerBarPresenter::directOutputBadge(port_.directOutputEnabled(), port_.outputStatus(),
                                                               localization_.language())
                             .help);
}

// These three only forward to the port and emit nothing; the bar follows when the owner calls
// refresh().
void PlayerBarBridge::togglePlayPause() { port_.togglePlayPause(); }
void PlayerBarBridge::next() { port_.next(); }
void PlayerBarBridge::previous() { port_.previous(); }

// Queue modes are read live from the port, so emitting changed is enough here and no refresh() is
// needed.
void PlayerBarBridge::pressRepeat() {
    PlayerBarPresenter::pressRepeat(port_.queue());
    emit changed();
}

void PlayerBarBridge::toggleShuffle() {
    PlayerBarPresenter::toggleShuffle(port_.queue());
    emit changed();
}

void PlayerBarBridge::toggleDirectOutput() {
    // The presenter gets the current value and the settings and returns the new value, which is
    // then passed to the port.
    port_.setDirectOutputEnabled(PlayerBarPresenter::toggleDirectOutput(port_.directOutputEnabled(), settings_));
    // Drops the failure recorded earlier before the bindings read the output state again.
    port_.clearLastDirectOutputFailure();
    emit changed();
}

void PlayerBarBridge::beginScrub() {
    // A press on a disabled slider starts no drag, so the moves that follow it are ignored by
    // scrubTo().
    if (!sliderEnabled()) return;
    scrubber_.beginDrag();
    emit changed();
}

void PlayerBarBridge::scrubTo(double value) {
    // Slider values that arrive outside a drag are ignored. The upper bound is passed along with
    // each move because it depends on the current track.
    if (!scrubber_.isScrubbing()) return;
    scrubber_.dragTo(value, upperBound());
    emit changed();
}

void PlayerBarBridge::endScrub() {
    // endDrag() is told whether a track exists and returns a target only when there is something
    // to seek to; however many moves a drag had, the port gets at most one seek.
    if (const auto target = scrubber_.endDrag(track_.has_value())) port_.seek(*target);
    emit changed();
}

}  // namespace nadrel
