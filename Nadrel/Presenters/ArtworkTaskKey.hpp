#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

/// The identity of a view's artwork-loading task: a change of either field
/// cancels the running task and starts a new one.
struct ArtworkTaskKey {
    std::string id;
    std::uint64_t generation = 0;

    bool operator==(const ArtworkTaskKey&) const = default;

    /// The item's id, "|", and its cover-art id or "-" without one.
    static std::string idText(const std::string& itemID, const std::optional<std::string>& coverArtID);
    static ArtworkTaskKey make(const std::string& itemID, const std::optional<std::string>& coverArtID,
                               std::uint64_t generation) {
        return {idText(itemID, coverArtID), generation};
    }
};

}  // namespace nadrel
