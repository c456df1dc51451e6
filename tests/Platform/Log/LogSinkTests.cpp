#include "Platform/Log/LogSink.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace nadrel::log {
namespace {

TEST(LogLevels, EachLevelHasAJournalPriorityAndAWord) {
    const struct {
        LogLevel level;
        int priority;
        const char* word;
    } rows[] = {
        {LogLevel::debug, 7, "debug"}, {LogLevel::info, 6, "info"},    {LogLevel::standard, 5, "default"},
        {LogLevel::error, 3, "error"}, {LogLevel::fault, 2, "fault"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(journalPriority(row.level), row.priority);
        EXPECT_EQ(levelWord(row.level), row.word);
    }
}

TEST(LogSinks, StandardErrorLinesCarryTheirLevelWord) {
    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    ASSERT_TRUE(file);
    StderrLogSink sink(file.get());
    sink.write({"com.tarv.nadrel", "artwork", "[artwork][failed] t=1ms", LogLevel::error});
    sink.write({"SorvanCore", "ReferenceDoP", "[REF-DOP][PACK] mode=x", LogLevel::info});
    sink.write({"com.tarv.nadrel", "runtime", "[library] state=ok"});
    std::fflush(file.get());
    std::rewind(file.get());
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    EXPECT_EQ(text,
              "com.tarv.nadrel/artwork error: [artwork][failed] t=1ms\n"
              "SorvanCore/ReferenceDoP info: [REF-DOP][PACK] mode=x\n"
              "com.tarv.nadrel/runtime default: [library] state=ok\n");
}

TEST(LogSinks, EveryLineIsRedactedUnlessItsWriterDidItAlready) {
    ScopedCapture capture;
    write("com.tarv.nadrel", "runtime", "[knowledge] url=https://h/rest/ping?u=ann&t=abc&s=salt password: pw");
    write("SorvanCore", "SRC", "Authorization: Bearer abc.def", LogLevel::error);
    write("com.tarv.nadrel", "ui", "[ui][stall] t=300ms", LogLevel::error, Redaction::doneByWriter);
    const auto entries = capture.sink().entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "[knowledge] url=https://h/rest/ping?u=<redacted>&t=<redacted>&s=<redacted> "
                               "password=<redacted>");
    EXPECT_EQ(entries[0].level, LogLevel::standard);
    EXPECT_EQ(entries[1].text, "Authorization=<redacted> <redacted>");
    EXPECT_EQ(entries[1].level, LogLevel::error);
    EXPECT_EQ(entries[2].text, "[ui][stall] t=300ms");
}

}  // namespace
}  // namespace nadrel::log
