#include "Nadrel/Localization/NadrelLanguage.hpp"
#include "Nadrel/Localization/Tables/TextTables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace nadrel {
namespace {

using texttables::TextEntry;

std::span<const TextEntry> entriesOf(NadrelLanguage language) {
    switch (language.value()) {
        case NadrelLanguage::simplifiedChinese: return texttables::simplifiedChineseTexts();
        case NadrelLanguage::traditionalChinese: return texttables::traditionalChineseTexts();
        case NadrelLanguage::english: return texttables::englishTexts();
        case NadrelLanguage::japanese: return texttables::japaneseTexts();
        case NadrelLanguage::spanish: return texttables::spanishTexts();
        case NadrelLanguage::portuguese: return texttables::portugueseTexts();
        case NadrelLanguage::german: return texttables::germanTexts();
        case NadrelLanguage::french: return texttables::frenchTexts();
        case NadrelLanguage::korean: return texttables::koreanTexts();
        case NadrelLanguage::russian: return texttables::russianTexts();
        case NadrelLanguage::italian: return texttables::italianTexts();
        case NadrelLanguage::polish: return texttables::polishTexts();
    }
    return {};
}

// The texts that nine languages leave to English.
const std::set<NadrelText> kEnglishOnlyKeys = {
    NadrelText::errorStorageTitle,        NadrelText::errorStorageMessage,
    NadrelText::errorStorageRecovery,     NadrelText::settingsTitle,
    NadrelText::settingsServer,           NadrelText::disconnectAction,
    NadrelText::disconnectConfirmMessage, NadrelText::downloadFolderAction,
    NadrelText::downloadFolderDescription, NadrelText::downloadLocationDefault,
    NadrelText::streamingBitrateLabel,    NadrelText::streamingFormatOpus,
    NadrelText::streamingFormatMp3,       NadrelText::outputDeviceLabel,
    NadrelText::outputDeviceFollowSystem, NadrelText::outputDeviceDescription,
    NadrelText::outputSectionLabel,       NadrelText::outputDeviceSystemDefaultSuffix,
    NadrelText::outputDeviceNotConnected, NadrelText::outputDeviceUnavailable,
    NadrelText::connectSubmit,            NadrelText::connectWorking,
    NadrelText::connectNoServer,          NadrelText::connectNoServerHint,
    NadrelText::connectHeaders,           NadrelText::connectHeadersHint,
    NadrelText::connectHeadersPlaceholder,
};

bool isComplete(NadrelLanguage language) {
    return language == NadrelLanguage::english || language == NadrelLanguage::simplifiedChinese ||
           language == NadrelLanguage::traditionalChinese;
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

std::vector<std::string_view> variantsOf(std::string_view text) {
    std::vector<std::string_view> variants;
    std::size_t start = 0;
    for (auto bar = text.find('|'); bar != std::string_view::npos; bar = text.find('|', start)) {
        variants.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    variants.push_back(text.substr(start));
    return variants;
}

/// How many plural forms a count text needs in the language.
std::size_t pluralFormsOf(NadrelLanguage language) {
    switch (language.value()) {
        case NadrelLanguage::simplifiedChinese:
        case NadrelLanguage::traditionalChinese:
        case NadrelLanguage::japanese:
        case NadrelLanguage::korean:
            return 1;
        case NadrelLanguage::russian:
        case NadrelLanguage::polish:
            return 3;
        default:
            return 2;
    }
}

TEST(TextTables, KeysAreNumberedInOrderWithTheirCaseNames) {
    EXPECT_EQ(kNadrelTextCount, 187u);
    EXPECT_EQ(indexOf(NadrelText::tabHome), 0u);
    EXPECT_EQ(indexOf(NadrelText::albumCount), 14u);
    EXPECT_EQ(indexOf(NadrelText::errorActionOK), 40u);
    EXPECT_EQ(indexOf(NadrelText::settingsTitle), 104u);
    EXPECT_EQ(indexOf(NadrelText::connectTitle), 160u);
    EXPECT_EQ(indexOf(NadrelText::refreshAlbumMessage), 186u);

    std::set<std::string_view> names;
    for (std::size_t index = 0; index < kNadrelTextCount; ++index) {
        const auto key = nadrelTextAt(index);
        ASSERT_TRUE(key);
        const auto name = caseName(*key);
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(nadrelTextNamed(name), key);
    }
    EXPECT_EQ(caseName(NadrelText::todayAlbums), "todayAlbums");
    EXPECT_FALSE(nadrelTextAt(kNadrelTextCount));
    for (const char* unknown : {"", "TabHome", "tabHome ", "errorOK", "187"}) {
        SCOPED_TRACE(unknown);
        EXPECT_FALSE(nadrelTextNamed(unknown));
    }
}

TEST(TextTables, EnglishTableIsCompleteInKeyOrder) {
    const auto entries = texttables::englishTexts();
    ASSERT_EQ(entries.size(), kNadrelTextCount);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        EXPECT_EQ(indexOf(entries[index].key), index);
    }
    const NadrelLanguage english = NadrelLanguage::english;
    EXPECT_EQ(english.text(NadrelText::tabHome), "Home");
    EXPECT_EQ(english.text(NadrelText::todayAlbums), "Today's Albums");
    EXPECT_EQ(english.text(NadrelText::errorConnectionTitle), "Can\u2019t connect to the server");
    EXPECT_EQ(english.text(NadrelText::loadingLibraryMessage), "Loading your library\u2026");
    EXPECT_EQ(english.text(NadrelText::outputDeviceUnavailable), "Unavailable \u00b7 Using system output");
    EXPECT_EQ(english.text(NadrelText::connectHeadersPlaceholder), "X-Api-Key: \u2026");
    EXPECT_EQ(english.text(NadrelText::refreshAlbumMessage),
              "Refresh the server connection and try this album again.");
}

TEST(TextTables, EachLanguageHoldsExactlyItsKeysOnce) {
    for (const auto language : NadrelLanguage::all()) {
        SCOPED_TRACE(std::string(language.rawValue()));
        std::set<NadrelText> keys;
        for (const auto& entry : entriesOf(language)) {
            EXPECT_TRUE(keys.insert(entry.key).second) << caseName(entry.key) << " twice";
            EXPECT_FALSE(entry.text.empty()) << caseName(entry.key);
        }
        if (isComplete(language)) {
            EXPECT_EQ(keys.size(), kNadrelTextCount);
            continue;
        }
        EXPECT_EQ(keys.size(), 160u);
        for (std::size_t index = 0; index < kNadrelTextCount; ++index) {
            const auto key = *nadrelTextAt(index);
            EXPECT_EQ(keys.contains(key), !kEnglishOnlyKeys.contains(key)) << caseName(key);
        }
    }
}

TEST(TextTables, PlaceholdersAndVariantsMatchEveryLanguage) {
    const NadrelLanguage english = NadrelLanguage::english;
    for (std::size_t index = 0; index < kNadrelTextCount; ++index) {
        const auto key = *nadrelTextAt(index);
        const bool isCountText = english.text(key).find("%@") != std::string_view::npos;
        for (const auto language : NadrelLanguage::all()) {
            SCOPED_TRACE(std::string(language.rawValue()) + " " + std::string(caseName(key)));
            const auto text = language.text(key);
            EXPECT_EQ(occurrences(text, "..."), 0u) << "use the ellipsis character";
            if (!isCountText) {
                EXPECT_EQ(occurrences(text, "%@"), 0u);
                EXPECT_EQ(occurrences(text, "|"), 0u);
                continue;
            }
            const auto variants = variantsOf(text);
            EXPECT_EQ(variants.size(), pluralFormsOf(language));
            for (const auto variant : variants) EXPECT_EQ(occurrences(variant, "%@"), 1u) << variant;
        }
    }
}

struct GivenTexts {
    NadrelLanguage language;
    std::array<std::string_view, 3> counts;  // album, artist, genre
    std::array<std::string_view, 5> tabs;    // home, albums, artists, genres, favorites
};

TEST(TextTables, CountTextsAndTabTitlesAreTheGivenOnes) {
    const GivenTexts rows[] = {
        {NadrelLanguage::simplifiedChinese,
         {"%@ 张专辑", "%@ 位艺术家", "%@ 个流派"},
         {"首页", "专辑", "艺术家", "流派", "收藏"}},
        {NadrelLanguage::traditionalChinese,
         {"%@ 張專輯", "%@ 位藝人", "%@ 種曲風"},
         {"首頁", "專輯", "藝人", "曲風", "收藏"}},
        {NadrelLanguage::english,
         {"%@ album|%@ albums", "%@ artist|%@ artists", "%@ genre|%@ genres"},
         {"Home", "Albums", "Artists", "Genres", "Favorites"}},
        {NadrelLanguage::japanese,
         {"%@アルバム", "%@アーティスト", "%@ジャンル"},
         {"ホーム", "アルバム", "アーティスト", "ジャンル", "お気に入り"}},
        {NadrelLanguage::spanish,
         {"%@ álbum|%@ álbumes", "%@ artista|%@ artistas", "%@ género|%@ géneros"},
         {"Inicio", "Álbumes", "Artistas", "Géneros", "Favoritos"}},
        {NadrelLanguage::portuguese,
         {"%@ álbum|%@ álbuns", "%@ artista|%@ artistas", "%@ gênero|%@ gêneros"},
         {"Início", "Álbuns", "Artistas", "Gêneros", "Favoritos"}},
        {NadrelLanguage::german,
         {"%@ Album|%@ Alben", "%@ Interpret|%@ Interpreten", "%@ Genre|%@ Genres"},
         {"Start", "Alben", "Interpreten", "Genres", "Favoriten"}},
        {NadrelLanguage::french,
         {"%@ album|%@ albums", "%@ artiste|%@ artistes", "%@ genre|%@ genres"},
         {"Accueil", "Albums", "Artistes", "Genres", "Favoris"}},
        {NadrelLanguage::korean,
         {"%@앨범", "%@아티스트", "%@장르"},
         {"홈", "앨범", "아티스트", "장르", "즐겨찾기"}},
        {NadrelLanguage::russian,
         {"%@ альбом|%@ альбома|%@ альбомов", "%@ исполнитель|%@ исполнителя|%@ исполнителей",
          "%@ жанр|%@ жанра|%@ жанров"},
         {"Главная", "Альбомы", "Исполнители", "Жанры", "Избранное"}},
        {NadrelLanguage::italian,
         {"%@ album|%@ album", "%@ artista|%@ artisti", "%@ genere|%@ generi"},
         {"Home", "Album", "Artisti", "Generi", "Preferiti"}},
        {NadrelLanguage::polish,
         {"%@ album|%@ albumy|%@ albumów", "%@ wykonawca|%@ wykonawcy|%@ wykonawców",
          "%@ gatunek|%@ gatunki|%@ gatunków"},
         {"Start", "Albumy", "Wykonawcy", "Gatunki", "Ulubione"}},
    };
    ASSERT_EQ(std::size(rows), NadrelLanguage::kCount);
    const NadrelText countKeys[] = {NadrelText::albumCount, NadrelText::artistCount, NadrelText::genreCount};
    const NadrelText tabKeys[] = {NadrelText::tabHome, NadrelText::tabAlbums, NadrelText::tabArtists,
                                  NadrelText::tabGenres, NadrelText::tabFavorites};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.language.rawValue()));
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(row.language.hasOwnText(countKeys[i]));
            EXPECT_EQ(row.language.text(countKeys[i]), row.counts[i]);
        }
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(row.language.text(tabKeys[i]), row.tabs[i]);
    }
}

// On Linux there is no Mac, no Keychain app and no macOS setting to send the
// user to; the texts speak of this computer, the system keyring, the network.
TEST(TextTables, NoTextSendsTheUserToMacOS) {
    const std::string_view macOnly[] = {"Mac ", "Mac,", "Mac.", "Maca", "Macu", "Mac\u306B", "Mac\uC5D0",
                                        "Mac\uC758", "Mac\u3067", "macOS", "Keychain", "Privacy & Security",
                                        "\u30AD\u30FC\u30C1\u30A7\u30FC\u30F3", "\uD0A4\uCCB4\uC778",
                                        "\u94A5\u5319\u4E32", "\u9470\u5319\u5708", "nas Chaves"};
    for (const auto language : NadrelLanguage::all()) {
        for (const auto& entry : entriesOf(language)) {
            for (const auto word : macOnly) {
                EXPECT_EQ(entry.text.find(word), std::string_view::npos)
                    << caseName(entry.key) << " (" << language.rawValue() << "): " << entry.text;
            }
        }
    }
}

}  // namespace
}  // namespace nadrel
