#include "Nadrel/Services/Lyrics/EnrichmentRepository.hpp"

#include "Platform/Settings/Settings.hpp"

namespace nadrel {

std::vector<LyricsDocument> EnrichmentRepository::loadLyrics(const std::string& serverID,
                                                             const std::string& trackID) const {
    try {
        const auto data = settings_.dataValue(key(serverID, trackID));
        if (!data) return {};
        const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
        return json::decode<std::vector<LyricsDocument>>(json::parse(text), "lyrics");
    } catch (const std::exception&) {
        return {};
    }
}

void EnrichmentRepository::saveLyrics(const std::vector<LyricsDocument>& documents, const std::string& serverID,
                                      const std::string& trackID) {
    try {
        const auto text = json::dump(json::encode(documents));
        settings_.set(key(serverID, trackID), std::vector<std::uint8_t>(text.begin(), text.end()));
    } catch (const std::exception&) {
        // A cache that cannot be written only costs a later look-up.
    }
}

}  // namespace nadrel
