#include "Nadrel/ViewModel/LyricsDisplayLines.hpp"

#include <algorithm>
#include <limits>

namespace nadrel {
namespace {

const LyricsDocument* shownDocument(const std::vector<LyricsDocument>& documents) {
    const LyricsDocument* firstMain = nullptr;
    for (const auto& document : documents) {
        if (document.kind != LyricsDocument::Kind::main) continue;
        if (document.isSynced) return &document;
        if (!firstMain) firstMain = &document;
    }
    if (firstMain) return firstMain;
    return documents.empty() ? nullptr : &documents.front();
}

std::int64_t shifted(std::int64_t start, std::int64_t offset) {
    // Both come from files and servers: saturate instead of overflowing.
    std::int64_t sum = 0;
    if (__builtin_add_overflow(start, offset, &sum))
        sum = offset > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    return std::max<std::int64_t>(sum, 0);
}

}  // namespace

std::vector<LyricsDisplayLine> lyricsDisplayLines(const std::vector<LyricsDocument>& documents) {
    const auto* document = shownDocument(documents);
    if (!document) return {};
    std::vector<LyricsDisplayLine> lines;
    lines.reserve(document->lines.size());
    for (const auto& line : document->lines) {
        LyricsDisplayLine shown{std::nullopt, line.value};
        if (document->isSynced && line.startMilliseconds)
            shown.startMilliseconds = shifted(*line.startMilliseconds, document->offsetMilliseconds);
        lines.push_back(std::move(shown));
    }
    return lines;
}

}  // namespace nadrel
