#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

/// What the system says about the route right after the engine started, or
/// at a later check: the claimed device, the system default, the device the
/// engine's output really is bound to, and whether the claimed device is muted.
struct ExclusiveRouteTruth {
    /// Only the observed device decides: another device is a violation, the
    /// claimed one is valid, none is unverified.
    struct Verdict {
        enum class Kind { valid, unverified, violation };
        Kind kind = Kind::unverified;
        std::uint32_t claimed = 0;   ///< violation only
        std::uint32_t observed = 0;  ///< violation only
        bool operator==(const Verdict&) const = default;
    };

    std::uint32_t claimedDeviceID = 0;
    std::optional<std::uint32_t> systemDefaultDeviceID;  ///< 0 when unreadable at a start
    std::optional<std::uint32_t> observedDeviceID;       ///< none when unknown or 0
    std::optional<bool> deviceMuted;

    Verdict verdict() const noexcept;
    /// "systemDefault=73 claimed=73 observed=73 muted=0", "unknown" for absent values.
    std::string diagnosticSummary() const;

    bool operator==(const ExclusiveRouteTruth&) const = default;
};

}  // namespace nadrel
