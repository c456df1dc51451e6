#include "Nadrel/Services/Lyrics/EnrichmentRepository.hpp"
#include "Platform/Settings/Settings.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

TEST(LyricsCache, KeepsDocumentsPerServerAndTrack) {
    MemorySettings settings;
    EnrichmentRepository cache(settings);
    const std::vector<LyricsDocument> documents{
        {LyricsDocument::Kind::main, "en", std::nullopt, "Title", -250, true, {{1000, "one"}, {2000, ""}}},
        {LyricsDocument::Kind::translation, std::nullopt, std::nullopt, std::nullopt, 0, false, {{std::nullopt, "x"}}},
    };
    EXPECT_TRUE(cache.loadLyrics("s1", "t7").empty());
    cache.saveLyrics(documents, "s1", "t7");
    EXPECT_EQ(cache.loadLyrics("s1", "t7"), documents);
    EXPECT_TRUE(settings.dataValue("nadrel.lyrics.s1.t7"));
    EXPECT_TRUE(cache.loadLyrics("s2", "t7").empty()) << "the same track on another server is another entry";

    const auto stored = settings.dataValue("nadrel.lyrics.s1.t7");
    const auto text = std::string(stored->begin(), stored->end());
    EXPECT_EQ(text.find("languageCode\":null"), std::string::npos) << "absent fields are left out";
    EXPECT_EQ(text.find("displayArtist"), std::string::npos);

    cache.saveLyrics({}, "s1", "t7");
    EXPECT_TRUE(cache.loadLyrics("s1", "t7").empty());
    const auto empty = settings.dataValue("nadrel.lyrics.s1.t7");
    EXPECT_EQ(std::string(empty->begin(), empty->end()), "[]");
}

TEST(LyricsCache, UnreadableValuesReadAsEmptyAndStay) {
    MemorySettings settings;
    EnrichmentRepository cache(settings);
    struct Row {
        const char* name;
        SettingValue value;
    };
    const std::string unknownKind = R"([{"kind":"karaoke","offsetMilliseconds":0,"isSynced":false,"lines":[]}])";
    const Row rows[] = {
        {"unknown kind", std::vector<std::uint8_t>(unknownKind.begin(), unknownKind.end())},
        {"not JSON", std::vector<std::uint8_t>{'{'}},
        {"not data", std::string("[]")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        settings.set(EnrichmentRepository::key("s1", "t1"), row.value);
        EXPECT_TRUE(cache.loadLyrics("s1", "t1").empty());
        EXPECT_EQ(settings.value(EnrichmentRepository::key("s1", "t1")), row.value);
    }
}

}  // namespace
}  // namespace nadrel
