/*
 * Records which attempt owns each device, at most one at a time, with every lookup and change made
 * under one mutex. A claim hands out a token that isCurrent() and release() later check against
 * the record.
 */
#include "SorvanCore/Output/SVCoreDeviceOwnershipRegistry.hpp"

namespace sorvan {

SVCoreDeviceOwnershipRegistry& SVCoreDeviceOwnershipRegistry::shared() {
    static SVCoreDeviceOwnershipRegistry registry;
    return registry;
}

std::optional<SVCoreDeviceRateOwnership> SVCoreDeviceOwnershipRegistry::claim(std::uint32_t deviceID,
                                                                               std::uint64_t attemptID) {
    nadrel::MutexLock lock(mutex_);
    // An existing entry is left untouched, so the first claimant keeps the device. Claiming again
    // with the same attempt succeeds but is not counted: one release frees it.
    const auto [it, inserted] = owners_.try_emplace(deviceID, attemptID);
    if (!inserted && it->second != attemptID) return std::nullopt;
    return SVCoreDeviceRateOwnership{deviceID, attemptID};
}

bool SVCoreDeviceOwnershipRegistry::isCurrent(const SVCoreDeviceRateOwnership& ownership) {
    nadrel::MutexLock lock(mutex_);
    const auto it = owners_.find(ownership.deviceID);
    return it != owners_.end() && it->second == ownership.attemptID;
}

std::optional<std::uint64_t> SVCoreDeviceOwnershipRegistry::owner(std::uint32_t deviceID) {
    nadrel::MutexLock lock(mutex_);
    const auto it = owners_.find(deviceID);
    if (it == owners_.end()) return std::nullopt;
    return it->second;
}

bool SVCoreDeviceOwnershipRegistry::release(const SVCoreDeviceRateOwnership& ownership) {
    nadrel::MutexLock lock(mutex_);
    const auto it = owners_.find(ownership.deviceID);
    // The owner must match, so an outdated token cannot remove a later attempt's claim.
    if (it == owners_.end() || it->second != ownership.attemptID) return false;
    owners_.erase(it);
    return true;
}

}  // namespace sorvan
