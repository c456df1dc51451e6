#pragma once

#include <functional>
#include <memory>
#include <string>

namespace nadrel::audio {

/// The desktop's audio-device reservation ("org.freedesktop.ReserveDevice1"
/// on the session bus): whoever uses a card holds the name
/// "org.freedesktop.ReserveDevice1.Audio<card index>" and exports an object
/// at "/org/freedesktop/ReserveDevice1/Audio<card index>" that answers
/// RequestRelease(priority) and tells its Priority. Sound servers (PipeWire,
/// PulseAudio) hold it while they use a card and give it up to a client of
/// higher priority that asks. Holding that name before opening the card
/// exclusively therefore makes a running sound server let go of it, and
/// dropping the reservation lets the server take the card back.
///
/// Each reservation uses its own bus connection (closing it drops the name
/// even if the program dies) and its own thread, which answers other
/// clients. Calls block for at most about a second each on the bus.
/// Without a session bus there is nobody to ask: the outcome is noBus and
/// the caller opens the card directly (a card kept busy by someone then
/// fails the open).
class DeviceReservation {
public:
    enum class Outcome { acquired, refused, noBus };

    /// The priority we ask with: above the sound servers' defaults (0 and
    /// below), under that of pro-audio servers (the largest 32-bit value),
    /// which a music player should not displace.
    static constexpr int kPriority = 100;

    /// Asked on the reservation's thread when another client of higher
    /// priority wants the card; true gives it up.
    using ReleaseRequest = std::function<bool(int requesterPriority)>;

    struct Result {
        Outcome outcome = Outcome::noBus;
        std::unique_ptr<DeviceReservation> reservation;  ///< set for acquired
    };

    /// Asks for the card. Without `onRelease` the card is kept against every
    /// request while the reservation lives (exclusive playback).
    /// Never throws but std::bad_alloc.
    static Result acquire(int cardIndex, int priority = kPriority, ReleaseRequest onRelease = {});
    /// Whether some client holds the card's reservation now (false without a bus).
    static bool isHeld(int cardIndex);

    /// Gives the reservation back.
    ~DeviceReservation();
    DeviceReservation(const DeviceReservation&) = delete;
    DeviceReservation& operator=(const DeviceReservation&) = delete;

    struct Connection;

private:
    explicit DeviceReservation(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

}  // namespace nadrel::audio
