#include "Nadrel/Diagnostics/Digests.hpp"
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

namespace nadrel {
namespace {

TEST(RuntimeLog, WritesAreaAndRedactedMessageUnderRuntimeCategory) {
    log::ScopedCapture capture;
    runtimeLog("navidrome", "state=failed url=https://h/rest/ping.view?u=me&t=abc");
    runtimeLog("", "");
    runtimeLog("sync", "");
    const auto entries = capture.sink().entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].subsystem, "com.tarv.nadrel");
    EXPECT_EQ(entries[0].category, "runtime");
    EXPECT_EQ(entries[0].text, "[navidrome] state=failed url=https://h/rest/ping.view?u=<redacted>&t=<redacted>");
    EXPECT_EQ(entries[1].text, "[] ");
    EXPECT_EQ(entries[2].text, "[sync] ");
}

TEST(RuntimeLog, VerboseOnlyForStoredBooleanTrue) {
    auto settings = std::make_shared<MemorySettings>();
    setDefaultSettings(settings);
    EXPECT_FALSE(isVerboseDiagnosticsEnabled());
    settings->set("nadrel.diagnostics.verbose", std::string("true"));
    EXPECT_FALSE(isVerboseDiagnosticsEnabled());
    settings->set("nadrel.diagnostics.verbose", std::int64_t{1});
    EXPECT_FALSE(isVerboseDiagnosticsEnabled());
    settings->set("nadrel.diagnostics.verbose", true);
    EXPECT_TRUE(isVerboseDiagnosticsEnabled());
    settings->set("nadrel.diagnostics.verbose", false);
    EXPECT_FALSE(isVerboseDiagnosticsEnabled());
    setDefaultSettings(nullptr);
}

TEST(Digests, StableHexHashIsLowWordWithoutPadding) {
    EXPECT_EQ(stableHexHash(""), "84222325");
    EXPECT_EQ(stableHexHash("abc"), "541574b");
    EXPECT_EQ(stableHexHash("a"), "8601ec8c");
    for (const char* text : {"x", "artwork:cover-1", "日本語"}) EXPECT_LE(stableHexHash(text).size(), 8u);
}

TEST(Digests, Md5HexMatchesMd5sum) {
    const std::string text = "sesame\xC3\xA9salt123";
    std::string command = "printf '%s' '" + text + "' | md5sum";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::array<char, 64> buffer{};
    ASSERT_TRUE(fgets(buffer.data(), buffer.size(), pipe.get()));
    EXPECT_EQ(md5Hex(text), std::string(buffer.data(), 32));
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace nadrel
