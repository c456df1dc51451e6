#include "tests/Support/TestWaiting.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace nadrel::testing {
namespace {

// Sets CI for the test's lifetime and puts the old value back.
class ScopedCI {
public:
    explicit ScopedCI(const char* value) {
        if (const char* old = std::getenv("CI")) old_ = old;
        if (value)
            ::setenv("CI", value, 1);
        else
            ::unsetenv("CI");
    }
    ~ScopedCI() {
        if (old_)
            ::setenv("CI", old_->c_str(), 1);
        else
            ::unsetenv("CI");
    }

private:
    std::optional<std::string> old_;
};

void missingTool() { NADREL_SKIP_UNLESS_CI() << "sometool is not installed"; }

TEST(TestSupport, AMissingToolFailsUnderCIAndSkipsElsewhere) {
    {
        ScopedCI ci("true");
        EXPECT_EQ(missingToolResult(), ::testing::TestPartResult::kFatalFailure);
        EXPECT_FATAL_FAILURE(missingTool(), "sometool is not installed");
    }
    for (const char* value : {static_cast<const char*>(nullptr), "false", ""}) {
        ScopedCI ci(value);
        EXPECT_EQ(missingToolResult(), ::testing::TestPartResult::kSkip);
    }
}

TEST(TestSupport, WaitUntilGivesUpAtItsBound) {
    int calls = 0;
    EXPECT_TRUE(waitUntil([&] { return ++calls == 3; }));
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(waitUntil([] { return false; }, std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace nadrel::testing
