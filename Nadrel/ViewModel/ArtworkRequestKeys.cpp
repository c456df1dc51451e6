/*
 * Builds the server ids and the diagnostic key of artwork requests from the values passed in,
 * without any state.
 */
#include "Nadrel/ViewModel/ArtworkRequestKeys.hpp"

#include "Nadrel/Diagnostics/Digests.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace nadrel {

std::string albumArtworkServerID(const std::optional<std::string>& activeServerID,
                                 const std::optional<std::string>& clientBaseURL, const std::string& albumServerID) {
    // Only a missing id moves on to the next choice; one that is present but empty is returned as
    // it is.
    if (activeServerID) return *activeServerID;
    if (clientBaseURL) return text::lowercased(*clientBaseURL);
    return albumServerID;
}

std::string artistArtworkServerID(const std::optional<std::string>& activeServerID,
                                  const std::string& artistServerID) {
    return activeServerID.value_or(artistServerID);
}

std::string artworkDiagnosticKey(const std::string& itemServerID, const std::string& coverID,
                                 std::int64_t pixelSize) {
    // The separators keep neighbouring parts apart: without them "a1" with "2" and "a" with "12"
    // would hash the same text.
    return stableHexHash(itemServerID + "|" + coverID + "|" + std::to_string(pixelSize));
}

}  // namespace nadrel
