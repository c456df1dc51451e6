#pragma once

#include <string>
#include <variant>

namespace nadrel {

/// Where a backend's output goes: a claimed device playing PCM exclusively,
/// exclusive output asked for but not available (the reason is shown to the
/// user), or the standard path through the desktop's mixer.
class PlaybackOutputStatus {
public:
    struct ExclusivePCM {
        std::string deviceName;
        double sampleRate = 0;  // Hz
        bool bitPerfect = false;
        bool operator==(const ExclusivePCM&) const = default;
    };
    struct Unavailable {
        std::string reason;
        bool operator==(const Unavailable&) const = default;
    };
    struct Standard {
        bool operator==(const Standard&) const = default;
    };

    PlaybackOutputStatus() = default;

    static PlaybackOutputStatus exclusivePCM(std::string deviceName, double sampleRate, bool bitPerfect) {
        return PlaybackOutputStatus(ExclusivePCM{std::move(deviceName), sampleRate, bitPerfect});
    }
    static PlaybackOutputStatus unavailable(std::string reason) {
        return PlaybackOutputStatus(Unavailable{std::move(reason)});
    }
    static PlaybackOutputStatus standard() { return PlaybackOutputStatus(Standard{}); }

    bool isExclusivePCM() const noexcept { return std::holds_alternative<ExclusivePCM>(value_); }
    bool isUnavailable() const noexcept { return std::holds_alternative<Unavailable>(value_); }
    bool isStandard() const noexcept { return std::holds_alternative<Standard>(value_); }
    /// The payload of the matching case, or null.
    const ExclusivePCM* exclusive() const noexcept { return std::get_if<ExclusivePCM>(&value_); }
    const Unavailable* unavailableReason() const noexcept { return std::get_if<Unavailable>(&value_); }

    bool operator==(const PlaybackOutputStatus&) const = default;

private:
    using Value = std::variant<Standard, ExclusivePCM, Unavailable>;
    explicit PlaybackOutputStatus(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace nadrel
