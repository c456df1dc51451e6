#pragma once

#include <memory>
#include <string>

namespace nadrel::audio {

/// The desktop's audio-device reservation ("org.freedesktop.ReserveDevice1"
/// on the session bus): sound servers hold the name
/// "org.freedesktop.ReserveDevice1.Audio<card index>" while they use a card
/// and give it up when a client of higher priority asks. Holding that name
/// before opening the card exclusively makes a running sound server let go
/// of it; dropping the reservation lets the server take the card back.
///
/// Every call blocks for at most about a second on the bus. Without a
/// session bus there is nobody to ask: the outcome is noBus and the caller
/// opens the card directly (a card kept busy by someone then fails the open).
class DeviceReservation {
public:
    enum class Outcome { acquired, refused, noBus };

    /// The priority we ask with: above the sound servers' defaults (0 and
    /// below), under that of pro-audio servers (the largest 32-bit value),
    /// which should not be displaced by a music player.
    static constexpr int kPriority = 100;

    struct Result {
        Outcome outcome = Outcome::noBus;
        std::unique_ptr<DeviceReservation> reservation;  ///< set for acquired
    };

    /// Asks for the card. Never throws but std::bad_alloc.
    static Result acquire(int cardIndex);
    /// Whether some process holds the card's reservation now (false without a bus).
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
