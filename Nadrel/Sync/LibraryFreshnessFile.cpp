#include "Nadrel/Sync/LibraryFreshnessFile.hpp"

#include "Nadrel/Diagnostics/Digests.hpp"
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Server/ConnectionStore.hpp"
#include "Platform/Files/AtomicFile.hpp"

namespace nadrel {

LibraryFreshnessWatermark loadFreshness(const ConnectionStore& connections, const std::string& serverID) noexcept {
    try {
        const auto loaded = files::loadJson<LibraryFreshnessWatermark>(
            connections.freshnessURL(serverID), [&](const std::string&) {
                runtimeLog("freshness", "state=watermark-unreadable server=" + stableHexHash(serverID));
            });
        return loaded.value_or(LibraryFreshnessWatermark::empty());
    } catch (...) {
        // The folder cannot be read or the damaged file cannot be moved:
        // the check goes on as for a server without a file.
        return LibraryFreshnessWatermark::empty();
    }
}

void saveFreshness(const ConnectionStore& connections, const LibraryFreshnessWatermark& watermark,
                   const std::string& serverID) {
    files::saveJson(connections.freshnessURL(serverID), watermark);
}

}  // namespace nadrel
