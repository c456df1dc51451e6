#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"

#include "Nadrel/Artwork/ArtworkPresentationStore.hpp"
#include "Platform/Files/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nadrel::testing {
namespace {

/// Points the user's data and cache folders somewhere else for one test.
class ViewModelCoreDefaultFolders {
public:
    ViewModelCoreDefaultFolders(const std::filesystem::path& data, const std::filesystem::path& cache) {
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    }
    ~ViewModelCoreDefaultFolders() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ViewModelCoreTest, MakeDefaultBuildsTheGraphInTheUsersFolders) {
    ViewModelCoreDefaultFolders folders(harness.folder / "data", harness.folder / "cache");
    std::shared_ptr<LibraryViewModel> vm;
    // The playback backends are made on the main thread.
    harness.main.post([&] { vm = LibraryViewModel::makeDefault(std::make_shared<ArtworkPresentationStore>(), harness.main); });
    harness.main.drain();
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->availability(), LibraryAvailability::loading());
    EXPECT_TRUE(std::filesystem::exists(harness.folder / "data" / "Nadrel" / "library.sqlite"));
    harness.main.post([&] { vm.reset(); });
    harness.main.drain();
}

TEST_F(ViewModelCoreTest, MakeDefaultThrowsWhenTheDataFolderCannotBeMade) {
    // A file where the folder should be: not even root can make it.
    files::writeAtomically(harness.folder / "blocked", std::string("x"));
    ViewModelCoreDefaultFolders folders(harness.folder / "blocked", harness.folder / "cache");
    bool threw = false;
    harness.main.post([&] {
        try {
            LibraryViewModel::makeDefault(std::make_shared<ArtworkPresentationStore>(), harness.main);
        } catch (const std::exception&) {
            threw = true;
        }
    });
    harness.main.drain();
    EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace nadrel::testing
