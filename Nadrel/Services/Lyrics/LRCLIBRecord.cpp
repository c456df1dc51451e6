#include "Nadrel/Services/Lyrics/LRCLIBRecord.hpp"

namespace nadrel {

void from_json(const json::Json& in, LRCLIBRecord& v) {
    v.trackName = json::optional<std::string>(in, "trackName");
    v.artistName = json::optional<std::string>(in, "artistName");
    v.albumName = json::optional<std::string>(in, "albumName");
    v.duration = json::optional<double>(in, "duration");
    v.instrumental = json::optional<bool>(in, "instrumental");
    v.plainLyrics = json::optional<std::string>(in, "plainLyrics");
    v.syncedLyrics = json::optional<std::string>(in, "syncedLyrics");
}

}  // namespace nadrel
