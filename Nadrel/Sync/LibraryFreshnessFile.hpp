#pragma once

#include "Nadrel/Sync/LibraryFreshnessWatermark.hpp"

#include <string>

namespace nadrel {

class ConnectionStore;

/// The server's freshness file ("freshness-<encoded id>.json" beside the
/// connection file, ConnectionStore::freshnessURL). A missing file, one
/// that cannot be read and one that does not decode all give the empty
/// watermark; content that does not decode is moved aside first, so it is
/// never silently overwritten. Never throws.
LibraryFreshnessWatermark loadFreshness(const ConnectionStore& connections, const std::string& serverID) noexcept;

/// Writes the watermark whole and atomically (a reader sees the old file or
/// the new one). Throws files::FileError.
void saveFreshness(const ConnectionStore& connections, const LibraryFreshnessWatermark& watermark,
                   const std::string& serverID);

}  // namespace nadrel
