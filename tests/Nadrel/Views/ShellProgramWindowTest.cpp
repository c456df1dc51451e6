#include "tests/Nadrel/Views/WindowTestLibrary.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"
#include "tests/Support/SkipOrFail.hpp"
#include "Platform/Sqlite/SqliteConnection.hpp"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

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

    Outcome run(const QProcessEnvironment& env, const QStringList& arguments = {},
                const QString& program = QStringLiteral(NADREL_PROGRAM)) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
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

// Told to stop (a logout, a service manager), the program quits as when its
// window closes and exits normally; and an earlier run killed in the middle
// of a sync leaves nothing staged once the program has opened its index.
TEST_F(ShellProgramWindowTest, ATermSignalEndsTheProgramNormallyAndAKilledRunsStagingGoesAtLaunch) {
    const auto root = std::filesystem::path(home_.path().toStdString());
    ASSERT_EQ(testing::writeWindowTestLibrary(root / "data", root / "config", 50), 50);
    const auto index = root / "data" / "Nadrel" / "library.sqlite";
    const auto count = [&](const char* sql) {
        sqlite::Connection db(index);
        auto statement = db.prepare(sql);
        return statement.step() ? statement.int64(0) : -1;
    };
    {
        // What a process killed after staging two albums leaves behind.
        sqlite::Connection db(index);
        db.execute("INSERT INTO sync_runs(id,server_id,state,checkpoint,started_at,updated_at) "
                   "VALUES('6F1C2A8E-0D4B-4C47-9E3A-2B7D5F9A1C33','https://music.example.test','staging',250,1,1);");
        db.execute("INSERT INTO staging_albums(run_id,payload) VALUES"
                   "('6F1C2A8E-0D4B-4C47-9E3A-2B7D5F9A1C33',x'7B7D'),('6F1C2A8E-0D4B-4C47-9E3A-2B7D5F9A1C33',x'7B7D');");
    }
    ASSERT_EQ(count("SELECT COUNT(*) FROM staging_albums;"), 2);

    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(NADREL_PROGRAM), {});
    ASSERT_TRUE(process.waitForStarted(10'000));
    // The view model is built after the first frame and opens the index.
    const bool recovered = testing::waitUntil(
        [&] {
            return count("SELECT COUNT(*) FROM sync_runs WHERE state='interrupted';") == 1 &&
                   count("SELECT COUNT(*) FROM staging_albums;") == 0;
        },
        std::chrono::milliseconds(60'000));
    process.terminate();  // SIGTERM
    const bool finished = process.waitForFinished(30'000);
    if (!finished) process.kill();
    EXPECT_TRUE(recovered) << "the killed run's rows went at launch";
    ASSERT_TRUE(finished);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "not ended by the signal itself";
    EXPECT_EQ(process.exitCode(), 0) << QString::fromUtf8(process.readAllStandardError()).toStdString();
}

/// The keys of a desktop entry's main group.
std::map<std::string, std::string> desktopEntryKeys(const std::filesystem::path& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    bool main = false;
    while (std::getline(in, line)) {
        if (line.starts_with('[')) main = line == "[Desktop Entry]";
        const auto equals = line.find('=');
        if (main && equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

TEST_F(ShellProgramWindowTest, TheInstalledProgramStartsFromItsPrefixWithItsDesktopEntryAndIcon) {
    const auto validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty()) NADREL_SKIP_OR_FAIL() << "desktop-file-validate (desktop-file-utils) is not installed";
    const auto prefix = std::filesystem::path(home_.path().toStdString()) / "prefix";
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(NADREL_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(NADREL_BUILD_DIR), QStringLiteral("--prefix"),
                   QString::fromStdString(prefix.string())});
    ASSERT_TRUE(install.waitForFinished(120'000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const auto program = prefix / "bin/nadrel";
    const auto entry = prefix / "share/applications/nadrel.desktop";
    const auto icon = prefix / "share/icons/hicolor/scalable/apps/nadrel.svg";
    for (const auto& file : {program, entry, icon}) EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_NE(std::filesystem::status(program).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);

    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {QString::fromStdString(entry.string())});
    ASSERT_TRUE(validate.waitForFinished(30'000));
    const auto complaints = validate.readAll().toStdString();
    EXPECT_EQ(validate.exitCode(), 0) << complaints;
    EXPECT_EQ(complaints, "") << "hints count too";

    // The entry starts the installed program by name and names the
    // installed icon; the media controls' DesktopEntry is this file's name.
    auto keys = desktopEntryKeys(entry);
    EXPECT_EQ(keys["Exec"], program.filename().string());
    EXPECT_EQ(keys["Icon"], icon.stem().string());
    EXPECT_EQ(keys["Name"], "Nadrel");
    EXPECT_EQ(keys["Categories"], "AudioVideo;Audio;Player;");

    // Started from the prefix, away from the build folder, it finds its
    // views and shows the first frame.
    const auto outcome =
        run(environment(), {QStringLiteral("--exit-after-first-frame")}, QString::fromStdString(program.string()));
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, 0) << outcome.errorLines.join('|').toStdString();
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("first-frame")));
}

}  // namespace
}  // namespace nadrel
