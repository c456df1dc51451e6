#pragma once

#include "Nadrel/Library/LyricsDocument.hpp"

#include <string>
#include <vector>

namespace nadrel {

class Settings;

/// The lyrics cache: the documents found for a track, per server and track,
/// in the settings under "nadrel.lyrics.<server>.<track>" as a data value
/// holding a JSON array of documents. Entries never expire; a later save
/// replaces the value. Thread-safe (the settings are).
class EnrichmentRepository {
public:
    static constexpr const char* kKeyPrefix = "nadrel.lyrics.";

    /// `settings` must outlive the repository.
    explicit EnrichmentRepository(Settings& settings) : settings_(settings) {}

    /// The cached documents; empty when none are cached or the value does
    /// not decode (the value then stays). Never throws.
    std::vector<LyricsDocument> loadLyrics(const std::string& serverID, const std::string& trackID) const;
    /// Stores the documents (an empty list as "[]"). Never throws.
    void saveLyrics(const std::vector<LyricsDocument>& documents, const std::string& serverID,
                    const std::string& trackID);

    static std::string key(const std::string& serverID, const std::string& trackID) {
        return kKeyPrefix + serverID + "." + trackID;
    }

private:
    Settings& settings_;
};

}  // namespace nadrel
