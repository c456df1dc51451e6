#pragma once

#include "Nadrel/Library/LyricsDocument.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// One line as the lyrics panel lists it.
struct LyricsDisplayLine {
    /// Milliseconds from the start of the track with the document's offset
    /// applied (never below 0); absent for unsynced text.
    std::optional<std::int64_t> startMilliseconds;
    std::string text;

    bool operator==(const LyricsDisplayLine&) const = default;
};

/// The lines of the document the panel shows: the first synced main
/// document, else the first main one, else the first document of any kind;
/// none for no documents.
std::vector<LyricsDisplayLine> lyricsDisplayLines(const std::vector<LyricsDocument>& documents);

}  // namespace nadrel
