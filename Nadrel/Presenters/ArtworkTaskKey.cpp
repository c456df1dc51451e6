/*
 * Joins the parts of a task id: item "a1" without a cover gives "a1|-".
 */
#include "Nadrel/Presenters/ArtworkTaskKey.hpp"

namespace nadrel {

std::string ArtworkTaskKey::idText(const std::string& itemID, const std::optional<std::string>& coverArtID) {
    return itemID + "|" + coverArtID.value_or("-");
}

}  // namespace nadrel
