#pragma once

#include "Platform/Concurrency/Mutex.hpp"
#include "SorvanCore/Output/SVCoreDeviceRateVerification.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace sorvan {

/// The process-wide record of which play attempt owns which output device.
/// Play attempts overlap (a new track starts while the previous attempt's
/// clean-up is pending), so an attempt configures a device only after its
/// claim succeeded and restores it only while it is still the owner: a late
/// clean-up never undoes what a newer attempt set up.
///
/// Invariant: a device has at most one owner; an entry disappears only when
/// released with the owner's own token. Every operation takes the one lock,
/// does one lookup and at most one insertion or removal, and calls nothing
/// outside while holding it; any thread may call any operation.
class SVCoreDeviceOwnershipRegistry final {
public:
    /// An independent, empty registry. The program itself uses shared().
    SVCoreDeviceOwnershipRegistry() = default;
    SVCoreDeviceOwnershipRegistry(const SVCoreDeviceOwnershipRegistry&) = delete;
    SVCoreDeviceOwnershipRegistry& operator=(const SVCoreDeviceOwnershipRegistry&) = delete;

    /// The one process-wide registry, created on first use.
    static SVCoreDeviceOwnershipRegistry& shared();

    /// Records the attempt as the device's owner and gives its token, unless
    /// another attempt owns the device (then none, nothing changed). A repeat
    /// claim by the owner succeeds and changes nothing.
    std::optional<SVCoreDeviceRateOwnership> claim(std::uint32_t deviceID, std::uint64_t attemptID);

    /// True exactly when the token's attempt currently owns its device.
    bool isCurrent(const SVCoreDeviceRateOwnership& ownership);

    /// The device's owning attempt, none when unclaimed.
    std::optional<std::uint64_t> owner(std::uint32_t deviceID);

    /// Removes the entry when the token's attempt is the owner and answers
    /// true; a stale or foreign token changes nothing and answers false.
    bool release(const SVCoreDeviceRateOwnership& ownership);

private:
    nadrel::Mutex mutex_;
    std::unordered_map<std::uint32_t, std::uint64_t> owners_ GUARDED_BY(mutex_);
};

}  // namespace sorvan
