/*
 * Converts lyrics documents and their lines to and from JSON. Each writer and its reader must use
 * the same key names, and the document's "lines" array relies on the conversions for a single
 * line.
 */
#include "Nadrel/Library/LyricsDocument.hpp"

namespace nadrel {

void to_json(json::Json& out, const LyricsDocument::Line& v) {
    out = json::Json::object();
    json::putOptional(out, "startMilliseconds", v.startMilliseconds);
    json::put(out, "value", v.value);
}

// A line without a start time is accepted, but its text is required.
void from_json(const json::Json& in, LyricsDocument::Line& v) {
    v.startMilliseconds = json::optional<std::int64_t>(in, "startMilliseconds");
    v.value = json::required<std::string>(in, "value");
}

void to_json(json::Json& out, const LyricsDocument& v) {
    out = json::Json::object();
    json::put(out, "kind", v.kind);
    json::putOptional(out, "languageCode", v.languageCode);
    json::putOptional(out, "displayArtist", v.displayArtist);
    json::putOptional(out, "displayTitle", v.displayTitle);
    json::put(out, "offsetMilliseconds", v.offsetMilliseconds);
    json::put(out, "isSynced", v.isSynced);
    json::put(out, "lines", v.lines);
}

// Assigns every field, so nothing from an earlier use of v remains. Only the language, artist and
// title may be absent; the other keys are required, even where the struct has a default.
void from_json(const json::Json& in, LyricsDocument& v) {
    v.kind = json::required<LyricsDocument::Kind>(in, "kind");
    v.languageCode = json::optional<std::string>(in, "languageCode");
    v.displayArtist = json::optional<std::string>(in, "displayArtist");
    v.displayTitle = json::optional<std::string>(in, "displayTitle");
    v.offsetMilliseconds = json::required<std::int64_t>(in, "offsetMilliseconds");
    v.isSynced = json::required<bool>(in, "isSynced");
    v.lines = json::required<std::vector<LyricsDocument::Line>>(in, "lines");
}

}  // namespace nadrel
