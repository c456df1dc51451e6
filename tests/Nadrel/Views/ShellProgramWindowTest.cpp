#include "tests/Nadrel/Views/WindowTestLibrary.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

namespace nadrel {
namespace {

/// Runs the program "nadrel" in a private home and reads what it says.
class ShellProgramWindowTest : public testing::WindowTest {
protected:
    struct Outcome {
        int status = -1;
        bool finished = false;
        QString out;
        QStringList errorLines;
    };

    QProcessEnvironment environment() const {
        auto env = QProcessEnvironment::systemEnvironment();
        const auto root = home_.path();
        env.insert(QStringLiteral("HOME"), root);
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(testing::WindowTestApplication::shared().display()));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    Outcome run(const QProcessEnvironment& env, const QStringList& arguments = {}) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(NADREL_PROGRAM), arguments);
        Outcome outcome;
        if (!process.waitForStarted(10'000)) return outcome;
        outcome.finished = process.waitForFinished(60'000);
        if (!outcome.finished) process.kill();
        process.waitForFinished(5'000);
        outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.errorLines = QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        return outcome;
    }

    QTemporaryDir home_;
};

TEST_F(ShellProgramWindowTest, WithoutADisplayItExitsWithOneClearLine) {
    struct Row {
        const char* name;
        std::optional<QString> display;
    };
    // A display number nothing listens on.
    int dead = 977;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(dead))) ++dead;
    for (const auto& row : {Row{"unset", std::nullopt}, Row{"empty", QString()},
                            Row{"dead server", QStringLiteral(":") + QString::number(dead)},
                            Row{"not a display", QStringLiteral("nonsense")}}) {
        SCOPED_TRACE(row.name);
        auto env = environment();
        if (row.display) env.insert(QStringLiteral("DISPLAY"), *row.display);
        else env.remove(QStringLiteral("DISPLAY"));
        const auto outcome = run(env);
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.status, 2);
        ASSERT_EQ(outcome.errorLines.size(), 1) << outcome.errorLines.join('|').toStdString();
        EXPECT_TRUE(outcome.errorLines.first().startsWith(QStringLiteral("nadrel: cannot open the window: ")))
            << outcome.errorLines.first().toStdString();
    }
}

TEST_F(ShellProgramWindowTest, AnUnwritableDataFolderIsNamedAndEndsTheProgram) {
    const auto blocker = home_.filePath(QStringLiteral("a-file"));
    std::ofstream(blocker.toStdString()) << "x";
    auto env = environment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), blocker);
    const auto outcome = run(env);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, 3);
    ASSERT_EQ(outcome.errorLines.size(), 1) << outcome.errorLines.join('|').toStdString();
    EXPECT_TRUE(outcome.errorLines.first().contains(blocker + QStringLiteral("/Nadrel")))
        << outcome.errorLines.first().toStdString();
}

TEST_F(ShellProgramWindowTest, OpensTheWindowEvenOverADamagedSettingsFile) {
    auto env = environment();
    const auto outcome = run(env, {QStringLiteral("--exit-after-first-frame")});
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, 0) << outcome.errorLines.join('|').toStdString();
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("first-frame")));

    const auto settings = std::filesystem::path(home_.path().toStdString()) / "config/nadrel/settings.sqlite";
    ASSERT_TRUE(std::filesystem::exists(settings));
    std::filesystem::remove(settings.string() + "-wal");
    std::filesystem::remove(settings.string() + "-shm");
    std::ofstream(settings, std::ios::trunc) << "this is not a database";
    const auto again = run(env, {QStringLiteral("--exit-after-first-frame")});
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.status, 0) << again.errorLines.join('|').toStdString();
    EXPECT_TRUE(again.out.contains(QStringLiteral("first-frame")));
}

TEST_F(ShellProgramWindowTest, LeavingRightAfterTheFirstFrameWithALibraryEndsCleanly) {
    // The view model's launch is still reading the index when the program
    // leaves; its late results must find the main thread's executor alive.
    const auto root = std::filesystem::path(home_.path().toStdString());
    ASSERT_EQ(testing::writeWindowTestLibrary(root / "data", root / "config", 1000), 1000);
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto outcome = run(environment(), {QStringLiteral("--exit-after-first-frame")});
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.status, 0) << outcome.errorLines.join('|').toStdString();
        EXPECT_TRUE(outcome.out.contains(QStringLiteral("first-frame")));
    }
}

}  // namespace
}  // namespace nadrel
