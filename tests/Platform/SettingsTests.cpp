#include "Platform/Settings/SqliteSettingsStore.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Sqlite/SqliteConnection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace nadrel {
namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("nadrel-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path file() const { return folder_ / "nested" / "settings.sqlite"; }
    std::filesystem::path folder_;
};

TEST_F(SettingsFileTest, TypedValuesPersistAndNeverConvert) {
    {
        SqliteSettingsStore store(file());
        store.set("flag", true);
        store.set("count", std::int64_t{42});
        store.set("ratio", 0.5);
        store.set("name", std::string("dark"));
        store.set("langs", std::vector<std::string>{"de", "en"});
        store.set("blob", std::vector<std::uint8_t>{0, 1, 255});
        store.set("gone", std::string("x"));
        store.remove("gone");
    }
    SqliteSettingsStore reopened(file());
    EXPECT_EQ(reopened.boolValue("flag"), true);
    EXPECT_EQ(reopened.intValue("count"), 42);
    EXPECT_EQ(reopened.doubleValue("ratio"), 0.5);
    EXPECT_EQ(reopened.stringValue("name"), "dark");
    EXPECT_EQ(reopened.stringListValue("langs"), (std::vector<std::string>{"de", "en"}));
    EXPECT_EQ(reopened.dataValue("blob"), (std::vector<std::uint8_t>{0, 1, 255}));
    EXPECT_FALSE(reopened.value("gone"));
    // A value of another kind reads as absent.
    EXPECT_FALSE(reopened.boolValue("name"));
    EXPECT_FALSE(reopened.stringValue("flag"));
    EXPECT_FALSE(reopened.intValue("ratio"));
}

TEST_F(SettingsFileTest, DamagedFileIsMovedAsideAndStoreStartsEmpty) {
    std::filesystem::create_directories(file().parent_path());
    {
        std::ofstream out(file(), std::ios::binary);
        out << std::string(4096, 'x');
    }
    SqliteSettingsStore store(file());
    EXPECT_FALSE(store.value("anything"));
    store.set("k", true);
    EXPECT_EQ(store.boolValue("k"), true);
    int damaged = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
        if (entry.path().filename().string().find(".damaged-") != std::string::npos) ++damaged;
    }
    EXPECT_EQ(damaged, 1);
}

// Files beside the store: set-aside copies (with their companions) and the rest.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void fillAndClose(const std::filesystem::path& file) {
    SqliteSettingsStore store(file);
    for (int i = 0; i < 120; ++i) store.set("key." + std::to_string(i), std::string(400, 'v'));
}

// Overwrites every page after the first (the header and schema stay readable).
void damagePagesAfterTheFirst(const std::filesystem::path& file) {
    const auto size = std::filesystem::file_size(file);
    ASSERT_GT(size, 4 * 4096u);
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(4096);
    const std::string garbage(size - 4096, '\x5A');
    out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

TEST_F(SettingsFileTest, DamagedPagesBehindAnIntactSchemaAreFoundAtOpen) {
    fillAndClose(file());
    damagePagesAfterTheFirst(file());
    log::ScopedCapture capture;
    SqliteSettingsStore store(file());
    EXPECT_FALSE(store.value("key.1"));
    store.set("k", true);
    EXPECT_EQ(store.boolValue("k"), true);
    EXPECT_EQ(capture.sink().linesContaining("[settings] state=set-aside").size(), 1u);
    const auto names = namesIn(file().parent_path());
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& name) { return name.starts_with("settings.sqlite.damaged-"); }),
              1);
}

TEST_F(SettingsFileTest, CorruptionMetByALaterReadSetsTheFileAsideAndStartsOver) {
    fillAndClose(file());
    SqliteSettingsStore store(file());
    ASSERT_TRUE(store.stringValue("key.7"));
    damagePagesAfterTheFirst(file());
    {
        // Another writer touches only the header, so the open store drops its
        // page cache and meets the damaged pages on its next read.
        sqlite::Connection other(file());
        other.execute("PRAGMA user_version=7;");
    }
    log::ScopedCapture capture;
    EXPECT_FALSE(store.value("key.7"));
    EXPECT_FALSE(store.value("key.8"));
    store.set("after", std::int64_t{1});
    EXPECT_EQ(store.intValue("after"), 1);
    EXPECT_EQ(capture.sink().linesContaining("[settings] state=set-aside").size(), 1u);
    const auto names = namesIn(file().parent_path());
    std::string aside;
    for (const auto& name : names)
        if (name.starts_with("settings.sqlite.damaged-") && name.find("-wal") == std::string::npos &&
            !name.ends_with("-shm"))
            aside = name;
    ASSERT_FALSE(aside.empty()) << ::testing::PrintToString(names);
    SqliteSettingsStore reopened(file());
    EXPECT_EQ(reopened.intValue("after"), 1);
}

TEST(SettingsObservation, NotifiesPerKeyUntilSubscriptionEnds) {
    MemorySettings settings;
    int language = 0;
    int other = 0;
    {
        auto a = settings.observe("nadrel.language.v1", [&](const std::string&) { ++language; });
        auto b = settings.observe("other", [&](const std::string&) { ++other; });
        settings.set("nadrel.language.v1", std::string("de"));
        settings.remove("nadrel.language.v1");
        settings.set("unrelated", true);
    }
    settings.set("nadrel.language.v1", std::string("fr"));
    EXPECT_EQ(language, 2);
    EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace nadrel
