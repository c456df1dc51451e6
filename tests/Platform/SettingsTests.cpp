#include "Platform/Settings/SqliteSettingsStore.hpp"

#include <gtest/gtest.h>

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
