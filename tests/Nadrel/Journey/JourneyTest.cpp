// The running program, end to end: the window and the view model exactly as
// the program builds them (ProgramWindow over the composition root), driven
// through named objects of the real window, against a loopback Subsonic
// server whose tracks are real FLAC files, with a private session bus and
// keyring, a private system bus with a logind stand-in, and a private
// PulseAudio whose null sink is the default output. What reaches the sink is
// measured from its monitor. Nothing here is a fake of the program's own
// parts; the test is the proof that they are joined.

#include "Nadrel/App/ProgramWindow.hpp"
#include "Nadrel/App/WindowModel.hpp"
#include "Nadrel/Views/Bridge/QtMainExecutor.hpp"
#include "Nadrel/Views/Shell/MainWindowController.hpp"
#include "Platform/Image/ImageCodec.hpp"
#include "Platform/Settings/Settings.hpp"
#include "Platform/Settings/SqliteSettingsStore.hpp"
#include "tests/Nadrel/Journey/JourneyServer.hpp"
#include "tests/Nadrel/Journey/MprisPeer.hpp"
#include "tests/Nadrel/Journey/SinkLevelMeter.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"
#include "tests/Platform/Keychain/PrivateKeyring.hpp"
#include "tests/SorvanCore/DSD/DsdFixtureWriter.hpp"
#include "tests/Support/PrivatePulseServer.hpp"
#include "tests/Support/PrivateSystemBus.hpp"
#include "tests/Support/SkipOrFail.hpp"
#include "tests/Support/TempFolder.hpp"
#include "tests/Support/TestWaiting.hpp"

#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace nadrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::JourneyServer;

const char* const kAlbumA = "6f1c2a9e-3b7d-4e52-9a8c-1d0e5f7b2c41";  // downloaded in step 5
const char* const kAlbumB = "library/Otto Vale/Night Trains";        // a path-like id
const char* const kAlbumC = "c3d9e1f0-7a2b-4c6d-8e5f-2b1a0c9d8e7f";  // the server has no cover for it
const char* const kAlbumDSF = "a1d5f0e2-8c3b-4f7a-9e6d-5b4c3a2f1e09";  // DSD, downloaded in step 5b
const char* const kAlbumDFF = "library/Solen Ark/Tidewater";           // DSD, downloaded in step 5b
const char* const kTrackDSF = "b2e6a1f3-9d4c-4a8b-8f7e-6c5d4b3a2f10";
const char* const kTrackDFF = "c3f7b2a4-0e5d-4b9c-9a8f-7d6e5c4b3a21";
constexpr double kHertzDSF = 587;
constexpr double kHertzDFF = 740;
const char* const kCoverA = "0x2a6f97";  // the colour of each album's cover
const char* const kCoverB = "0x97512a";
const char* const kHeaderName = "X-Journey-Token";
const char* const kHeaderValue = "cedar-7";
// Sound after Play is meant to come within 2 s; that figure is printed with
// playbin's own first audio of the same run, as a benchmark. The test asserts
// the bound that a machine loaded with other work still meets.
constexpr long kSoundTargetMilliseconds = 2000;
constexpr long kLoadedSoundMilliseconds = 10'000;

long millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

/// A program's first line of output, and its exit status.
std::pair<int, std::string> run(const std::vector<std::string>& argv) {
    testing::ChildProcess child(argv, {{}, std::nullopt, true});
    std::string line = child.firstLine();
    const int status = child.wait();
    return {status, line};
}

class JourneyTest : public testing::WindowTest {
protected:
    static void SetUpTestSuite() {
        // The session bus must be ours before anything in the process
        // (the window's platform included) looks for one.
        testing::PrivateSessionBus::shared();
    }

    void SetUp() override {
        WindowTest::SetUp();
        std::string missing;
        for (const char* program : {"sox", "flac", "parec", "pulseaudio", "gst-launch-1.0", "curl", "gdbus",
                                    "dbus-daemon", "gnome-keyring-daemon"})
            if (!testing::hasProgram(program)) missing += std::string(missing.empty() ? "" : ", ") + program;
        if (const auto system = testing::PrivateSystemBus::missingPrograms(); !system.empty())
            missing += (missing.empty() ? "" : ", ") + system;
        if (!missing.empty()) NADREL_SKIP_OR_FAIL() << "missing " << missing;

        const auto& root = home_.path();
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "PULSE_SERVER",
                                 "PULSE_COOKIE"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);

        ASSERT_TRUE(testing::PrivateSessionBus::shared().ready());
        keyring_.emplace();
        ASSERT_TRUE(keyring_->ready()) << "gnome-keyring did not start";
        systemBus_.emplace();
        ASSERT_TRUE(systemBus_->ready()) << "the logind stand-in did not start";
        pulse_.emplace();
        ASSERT_TRUE(pulse_->ready()) << "the private PulseAudio did not start";
        ::setenv("PULSE_SERVER", pulse_->server().c_str(), 1);
        ::setenv("PULSE_COOKIE", pulse_->cookieFile().c_str(), 1);
        meter_.emplace(testing::PrivatePulseServer::kFirstSink);
        ASSERT_TRUE(meter_->started());
        ASSERT_TRUE(testing::waitUntil([&] { return meter_->listening(); }, 20s)) << "parec gives nothing";

        // Real FLAC files: a tone per track, each its own pitch; two albums
        // are DSD, one DSF and one DFF, as the project's own writer makes them.
        std::vector<JourneyServer::Album> albums{
            {kAlbumA, "Harbour Lights", "Mira Sand", "ar-mira", 2019,
             {{"4b8e0c1d-2a3f-4c5e-8d7a-9b0c1d2e3f40", "Low Tide", 1, 3.0, flac(3.0, 440)},
              {"4b8e0c1d-2a3f-4c5e-8d7a-9b0c1d2e3f41", "Pier Lamps", 2, 3.0, flac(3.0, 550)},
              {"4b8e0c1d-2a3f-4c5e-8d7a-9b0c1d2e3f42", "Fog Horn", 3, 3.0, flac(3.0, 660)}}},
            {kAlbumB, "Night Trains", "Otto Vale", "ar-otto", 2021,
             {{"9d2f7a61-5c4b-4e3a-8f1d-0a9b8c7d6e50", "Sleeper Car", 1, 12.0, flac(12.0, 330)},
              {"9d2f7a61-5c4b-4e3a-8f1d-0a9b8c7d6e51", "Last Stop", 2, 12.0, flac(12.0, 392)},
              {"9d2f7a61-5c4b-4e3a-8f1d-0a9b8c7d6e52", "Terminus", 3, 12.0, flac(12.0, 494)}}},
            {kAlbumC, "Quiet Rooms", "Ines Marr", "ar-ines", 2016,
             {{"e7a1c2d3-4b5f-4a6e-9c8d-7f6e5d4c3b20", "Attic", 1, 6.0, flac(6.0, 262)},
              {"e7a1c2d3-4b5f-4a6e-9c8d-7f6e5d4c3b21", "Cellar", 2, 6.0, flac(6.0, 294)}}},
            {kAlbumDSF, "Quartz Hours", "Lena Brook", "ar-lena", 2018,
             {{kTrackDSF, "Prism", 1, 5.0, dsd(5.0, kHertzDSF, false), "dsf", "audio/x-dsf", 2'822'400, 1}}},
            {kAlbumDFF, "Tidewater", "Solen Ark", "ar-solen", 2022,
             {{kTrackDFF, "Undertow", 1, 5.0, dsd(5.0, kHertzDFF, true), "dff", "audio/x-dff", 2'822'400, 1}}},
        };
        ASSERT_FALSE(HasFailure());
        server_.emplace("mira", "salt-and-pepper", std::move(albums));
        // Covers, so that the desktop has one to show; Quiet Rooms has none.
        server_->setCover(kAlbumA, png("cover-a", kCoverA));
        server_->setCover(kAlbumB, png("cover-b", kCoverB));
        server_->start();
    }

    void TearDown() override {
        quit();
        WindowTest::TearDown();
        server_.reset();
        meter_.reset();
        pulse_.reset();
        systemBus_.reset();
        keyring_.reset();
        setDefaultSettings(std::make_shared<MemorySettings>());
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }

    /// A FLAC file of a tone, made with sox and flac; its bytes.
    std::string flac(double seconds, int hertz) {
        const auto wav = home_.path() / ("tone-" + std::to_string(hertz) + ".wav");
        const auto file = home_.path() / ("tone-" + std::to_string(hertz) + ".flac");
        EXPECT_EQ(testing::runProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth",
                                       std::to_string(seconds), "sine", std::to_string(hertz), "gain", "-6"}),
                  0);
        EXPECT_EQ(testing::runProgram({"flac", "--silent", "--force", "-o", file.string(), wav.string()}), 0);
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    /// A stereo DSD64 file of a tone, DSF or DFF, made by the audio core's
    /// test writer (no installed tool writes DSD); its bytes.
    static std::string dsd(double seconds, double hertz, bool dff) {
        constexpr std::int64_t kRate = 2'822'400;
        const auto samples = static_cast<std::uint64_t>(seconds * kRate) / 8 * 8;
        const auto channels = sorvan::testing::sineChannels(2, kRate, samples, hertz);
        const auto bytes = dff ? sorvan::testing::makeDff(channels, {.sampleRate = kRate})
                               : sorvan::testing::makeDsf(channels, samples, {.sampleRate = kRate});
        return {bytes.begin(), bytes.end()};
    }

    /// A 600-pixel square PNG of one colour, made with ffmpeg; its bytes.
    std::string png(const std::string& name, const std::string& colour) {
        const auto file = home_.path() / (name + ".png");
        EXPECT_EQ(testing::runProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "color=c=" + colour + ":s=600x600", "-frames:v", "1", file.string()}),
                  0);
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // --- the program ------------------------------------------------------

    /// Starts the program's window as the program does (settings file, then
    /// the window, the model built after the first frame).
    void start() {
        setDefaultSettings(std::make_shared<SqliteSettingsStore>(SqliteSettingsStore::defaultFile()));
        program_ = std::make_unique<ProgramWindow>(mainExecutor(), [](const std::string& reason) {
            ADD_FAILURE() << "the library could not be opened: " << reason;
        });
        ASSERT_TRUE(program_->load());
        window_ = program_->window();
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        ASSERT_TRUE(wait([&] { return program_->model().panels() != nullptr; }, 30s))
            << "the model was never built";
    }

    /// Quits: the window and everything behind it go, as when the program ends.
    void quit() {
        if (!program_) return;
        window_ = nullptr;
        program_.reset();
        setDefaultSettings(std::make_shared<MemorySettings>());
        // Objects the window handed to deleteLater go now, before the next start.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    static MainExecutor& mainExecutor() {
        static auto* executor = new QtMainExecutor();  // posts may come until the process ends
        return *executor;
    }

    MainWindowController& shell() { return program_->controller(); }
    /// The capabilities of the live session the view model installed, as
    /// the settings sheet shows them; empty while it has none.
    QString sessionDescription() {
        auto* viewModel = window_->property("viewModel").value<QObject*>();
        return viewModel ? viewModel->property("capabilityDescription").toString() : QString();
    }
    QQuickItem* item(const char* name) { return find<QQuickItem>(window_, name); }
    QQuickItem* visible(const char* name) { return testing::firstVisibleItem(window_->contentItem(), name); }
    QString text(const char* name) {
        auto* found = findObject(window_, QLatin1String(name));
        return found ? found->property("text").toString() : QString();
    }
    void clickAt(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(window_, Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }
    void click(const char* name) {
        auto* target = visible(name);
        ASSERT_NE(target, nullptr) << name << " is not shown";
        clickAt(target);
    }
    /// Types as a user does, key by key (the window has no widgets).
    void type(const QString& typed) {
        for (const QChar key : typed) QTest::keyClick(window_, key.toLatin1());
    }
    void typeInto(const char* name, const QString& typed) {
        click(name);
        type(typed);
    }
    bool wait(const std::function<bool()>& condition, std::chrono::milliseconds bound = 20s) {
        return testing::waitUntil(condition, bound);
    }

    /// The albums the home page's recently-added shelf shows, by title.
    std::vector<QQuickItem*> homeCovers() {
        auto* shelf = visible("homeRecentlyAddedShelf");
        return shelf ? testing::visibleItems(shelf, QStringLiteral("railCardCover")) : std::vector<QQuickItem*>{};
    }
    static QString albumTitle(QQuickItem* cover) { return cover->property("album").toMap().value("title").toString(); }
    /// The albums the Favorites page shows, by title.
    QStringList favouriteTitles() {
        QStringList titles;
        if (auto* grid = visible("favoritesAlbumGrid"))
            for (auto* cover : testing::visibleItems(grid, QStringLiteral("gridCellCover"))) titles << albumTitle(cover);
        return titles;
    }
    /// The status row of Settings → Server; empty while it is not shown.
    QString settingsStatus() {
        auto* row = visible("settingsStatusRow");
        if (!row) return {};
        for (auto* child : row->childItems())
            if (child->objectName() == QLatin1String("detail")) return child->property("text").toString();
        return {};
    }
    QQuickItem* homeCover(const QString& title) {
        for (auto* cover : homeCovers())
            if (albumTitle(cover) == title) return cover;
        return nullptr;
    }
    bool albumsListed() {
        return shell().page() == QStringLiteral("HomePage") && homeCovers().size() == 5 &&
               text("topBarAlbums") == QStringLiteral("5 albums");
    }
    bool panelOpen() {
        auto* panel = item("albumSidePanel");
        return panel && panel->isVisible() && panel->x() == window_->width() - panel->width();
    }
    /// Opens an album from the home page and waits for its tracks.
    void openFromHome(const QString& title) {
        if (shell().selectedTab() != 0) click("tab0");
        ASSERT_TRUE(wait([&] { return homeCover(title) != nullptr; })) << title.toStdString();
        clickAt(homeCover(title));
        ASSERT_TRUE(wait([&] {
            auto* play = visible("sidePanelPlayButton");
            return panelOpen() && text("sidePanelTitle") == title && play && play->isEnabled();
        })) << "the panel of " << title.toStdString() << " did not open with its tracks";
    }
    void closePanel() {
        click("sidePanelCloseButton");
        ASSERT_TRUE(wait([&] {
            auto* panel = item("albumSidePanel");
            auto* dim = item("sidePanelDim");
            return panel && !panel->isVisible() && dim && !dim->isVisible();
        }));
    }
    /// Waits for sound at the sink that began at or after `since`.
    std::optional<Clock::time_point> soundSince(Clock::time_point since, std::chrono::milliseconds bound = 20s) {
        std::optional<Clock::time_point> heard;
        wait([&] { return (heard = meter_->firstLoudSince(since)).has_value(); }, bound);
        return heard;
    }
    bool silence() {
        return wait([&] { return meter_->silentFor(400ms); });
    }

    // --- MPRIS over D-Bus, as a desktop's media controls use it ----------

    std::string mprisGet(const char* property) {
        return run({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.nadrel", "--object-path",
                    "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Get",
                    "org.mpris.MediaPlayer2.Player", property})
            .second;
    }
    bool mprisCall(const char* method) {
        return run({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.nadrel", "--object-path",
                    "/org/mpris/MediaPlayer2", "--method", std::string("org.mpris.MediaPlayer2.Player.") + method})
                   .first == 0;
    }
    bool mprisStatusIs(const char* status) {
        return wait([&] { return mprisGet("PlaybackStatus").find(std::string("'") + status + "'") != std::string::npos; });
    }
    /// The position the desktop reads, in microseconds (-1 when unreadable).
    long long mprisPosition() {
        static const std::regex number(R"(int64 (-?\d+))");
        std::smatch match;
        const auto reply = mprisGet("Position");
        return std::regex_search(reply, match, number) ? std::stoll(match[1]) : -1;
    }
    /// The object path a desktop sees for a track id: letters and digits
    /// kept, every other byte "_" and two hex digits.
    static std::string trackPath(const std::string& id) {
        std::string path = "/com/tarv/nadrel/track/";
        for (unsigned char c : id) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02x", c);
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            path += plain ? std::string(1, static_cast<char>(c)) : std::string(escaped);
        }
        return path;
    }
    /// Checks the whole Metadata of a track of "Night Trains"; answers its
    /// art URL.
    std::string expectWholeMetadata(const std::string& metadata, const std::string& title, const std::string& id) {
        EXPECT_NE(metadata.find("'xesam:title': <'" + title + "'>"), std::string::npos) << metadata;
        EXPECT_NE(metadata.find("'xesam:artist': <['Otto Vale']>"), std::string::npos) << metadata;
        EXPECT_NE(metadata.find("'xesam:album': <'Night Trains'>"), std::string::npos) << metadata;
        EXPECT_NE(metadata.find("'mpris:length': <int64 12000000>"), std::string::npos) << metadata;
        EXPECT_NE(metadata.find("'mpris:trackid': <objectpath '" + trackPath(id) + "'>"), std::string::npos)
            << metadata;
        static const std::regex art(R"('mpris:artUrl': <'file://([^']*)'>)");
        std::smatch match;
        if (!std::regex_search(metadata, match, art)) {
            ADD_FAILURE() << "no art URL: " << metadata;
            return {};
        }
        const std::filesystem::path file = match[1].str();
        EXPECT_EQ(file.parent_path(), home_.path() / "cache" / "Nadrel" / "NowPlaying");
        std::ifstream in(file, std::ios::binary);
        std::string head(4, '\0');
        in.read(head.data(), 4);
        EXPECT_EQ(head, "\x89PNG") << "the cover file " << file << " is not a PNG";
        return match[0].str();
    }
    /// The file the Metadata's mpris:artUrl names; empty when it has none.
    static std::filesystem::path artFile(const std::string& metadata) {
        static const std::regex art(R"('mpris:artUrl': <'file://([^']*)'>)");
        std::smatch match;
        return std::regex_search(metadata, match, art) ? std::filesystem::path(match[1].str())
                                                       : std::filesystem::path();
    }
    /// Whether the picture in the file is the server's one-colour cover
    /// ("0xRRGGBB"): every pixel looked at within a few levels of it.
    static bool showsCover(const std::filesystem::path& file, const std::string& colour) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const unsigned long rgb = std::stoul(colour, nullptr, 16);
        const int wanted[3] = {static_cast<int>((rgb >> 16) & 0xff), static_cast<int>((rgb >> 8) & 0xff),
                               static_cast<int>(rgb & 0xff)};
        try {
            const auto picture = image::decode(bytes.str());
            for (int y = 0; y < picture.height(); y += 7)
                for (int x = 0; x < picture.width(); x += 7)
                    for (int c = 0; c < 3; ++c)
                        if (std::abs(picture.pixel(x, y)[c] - wanted[c]) > 6) return false;
            return picture.width() > 0;
        } catch (const std::exception&) {
            return false;
        }
    }
    /// The desktop heard of the track once since `since`, with the whole
    /// entry of a track of "Night Trains".
    void expectAnnouncedOnceWhole(const testing::MprisPeer& peer, Clock::time_point since, const std::string& title,
                                  const std::string& id) {
        std::vector<std::string> naming;
        std::string all;
        for (const auto& announced : peer.metadataSince(since))
            if (announced.metadata.find("'" + trackPath(id) + "'") != std::string::npos) {
                naming.push_back(announced.metadata);
                all += "\n" + announced.metadata;
            }
        ASSERT_EQ(naming.size(), 1u) << "changes of Metadata that name " << title << ":" << all;
        expectWholeMetadata(naming.front(), title, id);
    }
    /// A seek on a slow link: the server answers the seek's first range read
    /// only after 3 s, longer than the player waits before it calls a still
    /// position a stall. The sound comes back at the new place, and the
    /// desktop is told "Playing" throughout: the seek is no stall and no
    /// failure.
    void seekOnASlowLink(testing::MprisPeer& peer, const std::string& trackID, gint64 targetMicroseconds) {
        const int delayedBefore = server_->delayedRangeReads();
        server_->delayRangeReads(3s);
        const auto seekAt = Clock::now();
        ASSERT_TRUE(peer.call("SetPosition", g_variant_new("(ox)", trackPath(trackID).c_str(), targetMicroseconds)));
        const bool held = wait([&] { return server_->delayedRangeReads() > delayedBefore; }, 10s);
        // Only the seek's read is slow; the reads after it come at once.
        server_->delayRangeReads(0ms);
        ASSERT_TRUE(held) << "the seek read nothing from the server";
        ASSERT_TRUE(wait([&] { return mprisPosition() >= targetMicroseconds; }, 20s))
            << "the seek did not land: " << mprisPosition();
        const auto landed = Clock::now();
        EXPECT_TRUE(soundSince(landed)) << "no sound at the new place";
        EXPECT_TRUE(wait([&] { return mprisPosition() > targetMicroseconds + 500'000; }, 5s))
            << "the position did not move on from the new place: " << mprisPosition();
        EXPECT_NE(mprisGet("PlaybackStatus").find("'Playing'"), std::string::npos);
        for (const auto& status : peer.statusSince(seekAt))
            EXPECT_EQ(status.metadata, "Playing") << "the desktop was told of a stall or failure";
    }
    /// Resident memory of the process, in bytes.
    static long long residentBytes() {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
        return -1;
    }

    // --- references measured in the same run ------------------------------

    /// The same catalogue fetched with curl: album list and artists.
    long curlCatalogueMilliseconds() {
        const auto started = Clock::now();
        for (const auto& url : {server_->signedURL("getAlbumList2", "type=alphabeticalByName&size=500&offset=0"),
                                server_->signedURL("getArtists")})
            EXPECT_EQ(testing::runProgram({"curl", "--silent", "--fail", "--output", "/dev/null", url}), 0);
        return millisecondsBetween(started, Clock::now());
    }
    /// The same file played by GStreamer's playbin to the same sink: the time
    /// from start to sound at the sink's monitor.
    long gstPlaybinMilliseconds(const std::filesystem::path& file) {
        return gstPlaybinMilliseconds("file://" + file.string());
    }
    /// The same for a URI: a track streamed from the server, as the program
    /// streams it.
    long gstPlaybinMilliseconds(const std::string& uri) {
        const auto started = Clock::now();
        std::optional<long> heard;
        {
            testing::ChildProcess player({"gst-launch-1.0", "--quiet", "playbin", "uri=\"" + uri + "\"",
                                          std::string("audio-sink=pulsesink device=") +
                                              testing::PrivatePulseServer::kFirstSink},
                                         {});
            if (const auto at = soundSince(started)) heard = millisecondsBetween(started, *at);
        }
        EXPECT_TRUE(heard) << "playbin never reached the sink";
        EXPECT_TRUE(silence());
        return heard.value_or(-1);
    }

    testing::TempFolder home_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
    std::optional<testing::TestKeyring> keyring_;
    std::optional<testing::PrivateSystemBus> systemBus_;
    std::optional<testing::PrivatePulseServer> pulse_;
    std::optional<testing::SinkLevelMeter> meter_;
    std::optional<JourneyServer> server_;
    std::unique_ptr<ProgramWindow> program_;
    QQuickWindow* window_ = nullptr;
};

TEST_F(JourneyTest, AUserConnectsPlaysStarsDownloadsRestartsAndControlsThePlayerFromTheDesktop) {
    const long curlReference = curlCatalogueMilliseconds();
    const long playbinReference = gstPlaybinMilliseconds(home_.path() / "tone-440.flac");
    // The track played again after the end of the queue, streamed by playbin
    // itself: the reference for the figures of sound after Play.
    const long playbinStreamReference =
        gstPlaybinMilliseconds(server_->signedURL("stream", "id=9d2f7a61-5c4b-4e3a-8f1d-0a9b8c7d6e52"));

    // 1. First start: the connection form, submitted with a custom header,
    //    lists the server's albums.
    start();
    ASSERT_TRUE(wait([&] { return window_->property("shownPageState").toString() == "notConnected"; }))
        << window_->property("shownPageState").toString().toStdString();
    ASSERT_TRUE(wait([&] { return visible("connectionServerURLInput") != nullptr; }));
    typeInto("connectionServerURLInput", QString::fromStdString(server_->origin()));
    typeInto("connectionUsernameInput", QStringLiteral("mira"));
    typeInto("connectionPasswordInput", QStringLiteral("salt-and-pepper"));
    typeInto("connectionHeaders", QStringLiteral("%1: %2").arg(kHeaderName, kHeaderValue));
    screenshot(window_, "1-connection-form");
    const auto submitted = Clock::now();
    click("connectionSubmit");
    const bool listed = wait([&] { return albumsListed(); }, 30s);
    if (!listed) screenshot(window_, "1-albums-not-listed");
    ASSERT_TRUE(listed) << "albums: " << text("topBarAlbums").toStdString() << ", page "
                        << shell().page().toStdString() << ", home covers " << homeCovers().size();
    const long connectToAlbums = millisecondsBetween(submitted, Clock::now());
    const auto lists = server_->asked("getAlbumList2");
    ASSERT_FALSE(lists.empty());
    EXPECT_TRUE(std::any_of(lists.back().headers.begin(), lists.back().headers.end(), [](const auto& header) {
        return QString::fromStdString(header.name).compare(kHeaderName, Qt::CaseInsensitive) == 0 &&
               header.value == kHeaderValue;
    })) << "the custom header never reached the server";
    screenshot(window_, "1-albums-listed");

    // 2. Open an album from home and press Play: audio reaches the sink, and
    //    the next track follows.
    openFromHome(QStringLiteral("Harbour Lights"));
    const auto pressed = Clock::now();
    click("sidePanelPlayButton");
    const auto heard = soundSince(pressed);
    ASSERT_TRUE(heard) << "nothing reached the sink; peak " << meter_->peakSince(pressed);
    const long playToAudio = millisecondsBetween(pressed, *heard);
    EXPECT_TRUE(wait([&] { return text("playerBarTitle") == QStringLiteral("Low Tide"); }));
    ASSERT_TRUE(wait([&] { return text("playerBarTitle") == QStringLiteral("Pier Lamps"); }, 20s))
        << "the next track did not follow: " << text("playerBarTitle").toStdString();
    const auto second = Clock::now();
    EXPECT_TRUE(soundSince(second)) << "the next track is not heard";
    screenshot(window_, "2-playing");

    // 3. Close the panel, switch tab, type and clear a search: the panel
    //    stays closed; the same album opens again.
    closePanel();
    click("tab1");
    ASSERT_TRUE(wait([&] { return shell().selectedTab() == 1; }));
    click("searchField");
    type(QStringLiteral("Night"));
    ASSERT_TRUE(wait([&] { return shell().searchText() == QStringLiteral("Night"); }));
    for (int i = 0; i < 5; ++i) QTest::keyClick(window_, Qt::Key_Backspace);
    ASSERT_TRUE(wait([&] { return shell().searchText().isEmpty(); }));
    click("tab0");
    ASSERT_TRUE(wait([&] { return shell().selectedTab() == 0 && !homeCovers().empty(); }));
    testing::processEventsToProveAbsence(300ms);
    EXPECT_FALSE(item("albumSidePanel")->isVisible()) << "the closed panel came back";
    EXPECT_TRUE(shell().selectedAlbumId().isEmpty());
    openFromHome(QStringLiteral("Harbour Lights"));

    // 4. Star the album: the server receives star, the favourites page lists it.
    click("sidePanelFavoriteButton");
    ASSERT_TRUE(wait([&] { return server_->starredAlbums() == std::vector<std::string>{kAlbumA}; }))
        << "the server never received star";
    closePanel();
    click("tab4");
    ASSERT_TRUE(wait([&] {
        auto* grid = visible("favoritesAlbumGrid");
        if (!grid) return false;
        const auto covers = testing::visibleItems(grid, QStringLiteral("gridCellCover"));
        return covers.size() == 1 && albumTitle(covers.front()) == QStringLiteral("Harbour Lights");
    })) << "the favourites page does not list the album";
    screenshot(window_, "4-favourites");
    // The other album's tracks reach the index too (the server is asked once).
    openFromHome(QStringLiteral("Night Trains"));
    closePanel();

    // 5. Download the album: files and manifest under the offline root, the
    //    panel shows it downloaded. (Needs offline folders that take a
    //    URL-shaped server id: the server's id here is its own address.)
    openFromHome(QStringLiteral("Harbour Lights"));
    click("sidePanelDownloadButton");
    ASSERT_TRUE(wait([&] { return text("sidePanelBadgeText") == QStringLiteral("Available offline"); }, 30s))
        << "badge: " << text("sidePanelBadgeText").toStdString();
    ASSERT_TRUE(wait([&] {
        auto* button = visible("sidePanelDownloadButton");
        return button && button->property("label").toString() == QStringLiteral("Remove download");
    })) << "the download button still says " << item("sidePanelDownloadButton")->property("label").toString().toStdString();
    const auto offlineRoot = home_.path() / "data" / "Nadrel" / "Offline";
    std::size_t manifests = 0;
    std::size_t trackFiles = 0;
    std::set<std::uintmax_t> trackSizes;
    for (const auto& album : std::vector<std::string>{"tone-440", "tone-550", "tone-660"})
        trackSizes.insert(std::filesystem::file_size(home_.path() / (album + ".flac")));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(offlineRoot)) {
        if (!entry.is_regular_file()) continue;
        if (entry.path().filename() == "manifest.json") {
            std::ifstream in(entry.path());
            std::stringstream content;
            content << in.rdbuf();
            if (content.str().find(kAlbumA) != std::string::npos) ++manifests;
        } else if (trackSizes.contains(entry.file_size())) {
            ++trackFiles;
        }
    }
    EXPECT_EQ(manifests, 1u);
    EXPECT_EQ(trackFiles, 3u);
    screenshot(window_, "5-downloaded");

    // 5b. Downloaded DSD: a DSF album and a DFF album, stored as every
    //     download is, each play from disk on the standard backend (their
    //     PCM rendering): their own tone at the sink, "Playing" for the
    //     desktop and a position that moves. Neither is streamed.
    closePanel();
    struct DownloadedDSD {
        const char* album;
        const char* track;
        const char* trackID;
        double hertz;
    };
    for (const auto& dsd : {DownloadedDSD{"Quartz Hours", "Prism", kTrackDSF, kHertzDSF},
                            DownloadedDSD{"Tidewater", "Undertow", kTrackDFF, kHertzDFF}}) {
        SCOPED_TRACE(dsd.album);
        openFromHome(QString::fromUtf8(dsd.album));
        click("sidePanelDownloadButton");
        ASSERT_TRUE(wait([&] { return text("sidePanelBadgeText") == QStringLiteral("Available offline"); }, 30s))
            << "badge: " << text("sidePanelBadgeText").toStdString();
        // Whatever still plays stops first: the sound heard next is this album's.
        ASSERT_TRUE(mprisCall("Pause"));
        ASSERT_TRUE(silence());
        const auto dsdPress = Clock::now();
        click("sidePanelPlayButton");
        const auto dsdHeard = soundSince(dsdPress, 30s);
        ASSERT_TRUE(dsdHeard) << "the downloaded DSD album did not play; alert: "
                              << text("errorAlertMessage").toStdString();
        std::optional<double> pitch;
        EXPECT_TRUE(wait([&] { return (pitch = meter_->pitchSince(*dsdHeard)).has_value(); }, 5s));
        EXPECT_NEAR(pitch.value_or(0), dsd.hertz, 40) << "another sound than the DSD file's";
        EXPECT_TRUE(wait([&] { return text("playerBarTitle") == QString::fromUtf8(dsd.track); }));
        EXPECT_TRUE(mprisStatusIs("Playing"));
        const auto dsdFirst = mprisPosition();
        QTest::qWait(800);
        const auto dsdLater = mprisPosition();
        EXPECT_GT(dsdLater - dsdFirst, 400'000) << "the position: " << dsdFirst << " then " << dsdLater;
        EXPECT_EQ(visible("errorAlert"), nullptr) << text("errorAlertMessage").toStdString();
        for (const auto& asked : server_->asked("stream")) {
            const auto id = asked.query.find("id");
            EXPECT_TRUE(id == asked.query.end() || id->second != dsd.trackID)
                << "the downloaded copy was streamed instead";
        }
        closePanel();
    }

    // 6. Quit, stop the server, start again: the library shows from the
    //    index, the downloaded album plays from disk, another album cannot.
    quit();
    ASSERT_TRUE(silence());
    server_->stop();
    const auto restarted = Clock::now();
    start();
    ASSERT_TRUE(wait([&] { return albumsListed(); }, 30s)) << "the index was not shown";
    const long restartToAlbums = millisecondsBetween(restarted, Clock::now());
    // The favourite of step 4 shows from the local store, without the server.
    click("tab4");
    EXPECT_TRUE(wait([&] { return favouriteTitles() == QStringList{QStringLiteral("Harbour Lights")}; }))
        << "the favourites page without the server lists: " << favouriteTitles().join(", ").toStdString();
    screenshot(window_, "6-favourites-offline");
    // Settings → Server names the server that did not answer the launch check.
    const QString serverName = QUrl(QString::fromStdString(server_->origin())).host();
    click("settingsButton");
    EXPECT_TRUE(wait([&] { return settingsStatus() == QStringLiteral("Showing local library · %1 did not answer").arg(serverName); }))
        << "the status row says: " << settingsStatus().toStdString();
    screenshot(window_, "6-server-did-not-answer");
    click("settingsCloseButton");
    ASSERT_TRUE(wait([&] { return visible("settingsSheet") == nullptr; }));
    openFromHome(QStringLiteral("Harbour Lights"));
    EXPECT_EQ(item("sidePanelFavoriteButton")->property("symbol").toString(), QStringLiteral("star.fill"))
        << "the panel's star is empty without the server";
    EXPECT_EQ(text("sidePanelBadgeText"), QStringLiteral("Available offline"));
    const auto offlinePress = Clock::now();
    click("sidePanelPlayButton");
    EXPECT_TRUE(soundSince(offlinePress)) << "the downloaded album did not play from disk";
    EXPECT_TRUE(wait([&] { return text("playerBarTitle") == QStringLiteral("Low Tide"); }));
    closePanel();
    openFromHome(QStringLiteral("Night Trains"));
    click("sidePanelPlayButton");
    ASSERT_TRUE(wait([&] { return visible("errorAlert") != nullptr; })) << "no message for an album it cannot reach";
    EXPECT_EQ(text("errorAlertMessage"), QStringLiteral("Connect to Navidrome before playing."))
        << text("errorAlertTitle").toStdString() << " / " << text("errorAlertMessage").toStdString();
    screenshot(window_, "6-unreachable");
    // Any one of the alert's buttons dismisses it.
    std::function<QQuickItem*(QQuickItem*)> firstButton = [&](QQuickItem* at) -> QQuickItem* {
        if (at->isVisible() && at->objectName().startsWith(QStringLiteral("errorAlertButton_"))) return at;
        for (auto* child : at->childItems())
            if (auto* found = firstButton(child)) return found;
        return nullptr;
    };
    clickAt(firstButton(visible("errorAlert")));
    ASSERT_TRUE(wait([&] { return visible("errorAlert") == nullptr; }));

    // The server comes back; Sync Now in the settings finds it.
    closePanel();
    server_->start();
    const auto pingsBefore = server_->asked("ping").size();
    click("settingsButton");
    ASSERT_TRUE(wait([&] { return visible("settingsSyncNowButton") != nullptr; }));
    click("settingsSyncNowButton");
    ASSERT_TRUE(wait([&] { return server_->asked("ping").size() > pingsBefore; })) << "Sync Now asked nothing";
    EXPECT_TRUE(wait([&] { return settingsStatus().startsWith(QStringLiteral("5 albums · Navidrome ")); }))
        << "after the session the status row says: " << settingsStatus().toStdString();
    click("settingsCloseButton");
    ASSERT_TRUE(wait([&] { return visible("settingsSheet") == nullptr; }));

    // 7. Start again with the server answering getScanStatus with a
    //    Subsonic error: Play works at once after launch. The user has
    //    cleared the artwork cache, and the server is slow with Night Trains'
    //    cover: no grid has drawn it yet when that album plays.
    quit();
    ASSERT_TRUE(silence());
    server_->setScanStatus(JourneyServer::ScanStatus::subsonicError);
    std::filesystem::remove_all(home_.path() / "cache" / "Nadrel" / "Artwork");
    server_->holdCover(kAlbumB);
    const auto scansBefore = server_->asked("getScanStatus").size();
    const auto pingsBeforeLaunch = server_->asked("ping").size();
    // A policy denies the sleep delay from this start on (step 9).
    ASSERT_TRUE(systemBus_->refuseInhibit(true));
    start();
    ASSERT_TRUE(wait([&] { return albumsListed(); }, 30s));
    ASSERT_TRUE(wait([&] { return server_->asked("getScanStatus").size() > scansBefore; }));
    // The launch opens a session although the scan status was an error.
    ASSERT_TRUE(wait([&] {
        return server_->asked("ping").size() > pingsBeforeLaunch && !sessionDescription().isEmpty();
    })) << "no session was opened after the scan status answered with an error";
    ASSERT_EQ(testing::runProgram({"gdbus", "wait", "--session", "--timeout", "20", "org.mpris.MediaPlayer2.nadrel"}),
              0);
    testing::MprisPeer peer;
    ASSERT_TRUE(peer.ready()) << "no connection to the session bus";

    // The downloaded album from its panel, the server up: the desktop says
    // it plays within a second of its sound, with a position that moves, and
    // shows its cover once loaded.
    openFromHome(QStringLiteral("Harbour Lights"));
    const auto localPress = Clock::now();
    click("sidePanelPlayButton");
    const auto localHeard = soundSince(localPress);
    ASSERT_TRUE(localHeard) << "the downloaded album did not play";
    // The moment the desktop is told, as its peer receives the signal.
    std::optional<Clock::time_point> localPlayingAt;
    EXPECT_TRUE(wait([&] {
        for (const auto& announced : peer.statusSince(localPress))
            if (announced.metadata == "Playing") return (localPlayingAt = announced.at).has_value();
        return false;
    }, 5s)) << "the desktop never heard that the downloaded track plays: " << mprisGet("PlaybackStatus");
    EXPECT_TRUE(mprisStatusIs("Playing"));
    const long localToPlaying = localPlayingAt ? millisecondsBetween(*localHeard, *localPlayingAt) : 99'999;
    EXPECT_LE(localToPlaying, 1000) << "\"Playing\" " << localToPlaying << " ms after the sound";
    const auto localFirst = mprisPosition();
    QTest::qWait(800);
    const auto localLater = mprisPosition();
    EXPECT_GT(localLater - localFirst, 400'000) << "the position of the downloaded track: " << localFirst << " then "
                                                << localLater;
    std::filesystem::path harbourArt;
    EXPECT_TRUE(wait([&] { return !(harbourArt = artFile(mprisGet("Metadata"))).empty(); }, 10s))
        << "no cover for the downloaded album: " << mprisGet("Metadata");
    EXPECT_TRUE(showsCover(harbourArt, kCoverA)) << harbourArt;
    closePanel();

    // A second album whose cover no grid has drawn: never the first
    // album's cover, its own once it arrives.
    const std::string sleeperCar = "9d2f7a61-5c4b-4e3a-8f1d-0a9b8c7d6e50";
    openFromHome(QStringLiteral("Night Trains"));
    const auto secondPress = Clock::now();
    click("sidePanelPlayButton");
    ASSERT_TRUE(soundSince(secondPress)) << "nothing plays after a launch whose scan status was an error";
    EXPECT_EQ(visible("errorAlert"), nullptr) << text("errorAlertMessage").toStdString();
    ASSERT_TRUE(wait([&] { return mprisGet("Metadata").find("<'Sleeper Car'>") != std::string::npos; }));
    EXPECT_GT(server_->waitingCoverRequests(), 0) << "the cover came before the album played; nothing was tested";
    server_->releaseCovers();
    std::filesystem::path trainsArt;
    EXPECT_TRUE(wait([&] { return !(trainsArt = artFile(mprisGet("Metadata"))).empty(); }, 10s))
        << "the album's own cover never came: " << mprisGet("Metadata");
    EXPECT_TRUE(showsCover(trainsArt, kCoverB)) << trainsArt;
    for (const auto& announced : peer.metadataSince(secondPress)) {
        if (announced.metadata.find("<'Night Trains'>") == std::string::npos) continue;
        const auto art = artFile(announced.metadata);
        EXPECT_TRUE(art.empty() || showsCover(art, kCoverB)) << "another album's cover: " << announced.metadata;
    }
    closePanel();

    // An album the server has no cover for publishes none, after one that
    // had one.
    openFromHome(QStringLiteral("Quiet Rooms"));
    const auto barePress = Clock::now();
    click("sidePanelPlayButton");
    ASSERT_TRUE(soundSince(barePress)) << "the album without a cover did not play";
    ASSERT_TRUE(wait([&] { return mprisGet("Metadata").find("<'Attic'>") != std::string::npos; }));
    testing::processEventsToProveAbsence(500ms);
    EXPECT_EQ(mprisGet("Metadata").find("mpris:artUrl"), std::string::npos) << mprisGet("Metadata");
    for (const auto& announced : peer.metadataSince(barePress))
        if (announced.metadata.find("<'Attic'>") != std::string::npos) {
            EXPECT_EQ(announced.metadata.find("mpris:artUrl"), std::string::npos) << announced.metadata;
        }
    closePanel();

    // Night Trains again, from its first track: its cover is in memory now,
    // so the desktop hears of the new track once, whole.
    openFromHome(QStringLiteral("Night Trains"));
    const auto streamPress = Clock::now();
    click("sidePanelPlayButton");
    ASSERT_TRUE(soundSince(streamPress)) << "Night Trains did not play again";
    EXPECT_TRUE(wait([&] { return text("playerBarTitle") == QStringLiteral("Sleeper Car"); }));
    ASSERT_TRUE(wait([&] { return mprisGet("Metadata").find("<'Sleeper Car'>") != std::string::npos; }));
    expectAnnouncedOnceWhole(peer, streamPress, "Sleeper Car", sleeperCar);

    // 8. MPRIS: the name is there, Metadata describes the track whole at
    //    every change, Position moves with the sound, and the controls act
    //    on the real queue; a burst of commands does not silence it.
    const std::string lastStop = "9d2f7a61-5c4b-4e3a-8f1d-0a9b8c7d6e51";
    const std::string terminus = "9d2f7a61-5c4b-4e3a-8f1d-0a9b8c7d6e52";
    EXPECT_EQ(trackPath(sleeperCar), "/com/tarv/nadrel/track/9d2f7a61_2d5c4b_2d4e3a_2d8f1d_2d0a9b8c7d6e50");
    ASSERT_TRUE(mprisStatusIs("Playing"));
    // After Play.
    const auto artURL = expectWholeMetadata(mprisGet("Metadata"), "Sleeper Car", sleeperCar);
    EXPECT_NE(mprisGet("CanGoNext").find("true"), std::string::npos);

    // Position grows while playing and stands still while paused.
    const auto beforeFirstRead = Clock::now();
    const auto firstPosition = mprisPosition();
    QTest::qWait(1000);
    const auto laterPosition = mprisPosition();
    // Never further than the time the two reads took, calls included (on a
    // loaded machine a call alone may take a second).
    const long readsSpan = millisecondsBetween(beforeFirstRead, Clock::now());
    EXPECT_GT(laterPosition - firstPosition, 500'000) << firstPosition << " then " << laterPosition;
    EXPECT_LT(laterPosition - firstPosition, (readsSpan + 500) * 1000)
        << firstPosition << " then " << laterPosition << " in " << readsSpan << " ms";
    ASSERT_TRUE(mprisCall("PlayPause"));
    EXPECT_TRUE(mprisStatusIs("Paused"));
    EXPECT_TRUE(silence()) << "PlayPause did not pause";
    const auto pausedPosition = mprisPosition();
    QTest::qWait(800);
    EXPECT_EQ(mprisPosition(), pausedPosition) << "the position moved while paused";
    const auto resumed = Clock::now();
    ASSERT_TRUE(mprisCall("PlayPause"));
    EXPECT_TRUE(mprisStatusIs("Playing"));
    EXPECT_TRUE(soundSince(resumed)) << "PlayPause did not resume";

    // A seek whose read is slower than a stall: no stall, sound at the new place.
    seekOnASlowLink(peer, sleeperCar, 6'000'000);

    // SetPosition moves playback (the reported position follows, and the
    // track ends that much sooner); bad arguments change nothing.
    const auto setAt = Clock::now();
    ASSERT_TRUE(peer.call("SetPosition", g_variant_new("(ox)", trackPath(sleeperCar).c_str(), gint64{9'000'000})));
    EXPECT_TRUE(wait([&] { return mprisPosition() >= 9'000'000; }, 5s)) << mprisPosition();
    const auto sought = mprisPosition();
    EXPECT_LT(sought, 11'900'000);
    ASSERT_TRUE(peer.call("SetPosition", g_variant_new("(ox)", trackPath(lastStop).c_str(), gint64{1'000'000})));
    ASSERT_TRUE(peer.call("SetPosition", g_variant_new("(ox)", trackPath(sleeperCar).c_str(), gint64{-1'000'000})));
    ASSERT_TRUE(peer.call("SetPosition", g_variant_new("(ox)", trackPath(sleeperCar).c_str(),
                                                       gint64{std::numeric_limits<gint64>::max()})));
    QTest::qWait(300);
    EXPECT_GE(mprisPosition(), sought) << "a bad SetPosition moved playback";
    EXPECT_NE(mprisGet("Metadata").find("'Sleeper Car'"), std::string::npos) << "a bad SetPosition changed the track";

    // After an automatic advance to a streamed track.
    ASSERT_TRUE(wait([&] { return text("playerBarTitle") == QStringLiteral("Last Stop"); }, 20s))
        << text("playerBarTitle").toStdString();
    EXPECT_LT(millisecondsBetween(setAt, Clock::now()), 6000) << "SetPosition did not move the sound";
    EXPECT_TRUE(wait([&] { return mprisGet("Metadata").find("<'Last Stop'>") != std::string::npos; }));
    EXPECT_EQ(expectWholeMetadata(mprisGet("Metadata"), "Last Stop", lastStop), artURL)
        << "the same album's cover is written again";

    // After MPRIS Next: from a pause, so that the first audio is the new
    // track's; the time to its Metadata on the bus beside the time to its
    // first audio at the sink.
    ASSERT_TRUE(mprisCall("Pause"));
    EXPECT_TRUE(mprisStatusIs("Paused"));
    ASSERT_TRUE(silence());
    // The advance was one change on the bus, whole.
    expectAnnouncedOnceWhole(peer, setAt, "Last Stop", lastStop);
    const auto nextSent = Clock::now();
    peer.send("Next");
    std::optional<Clock::time_point> nextMetadataAt;
    EXPECT_TRUE(wait([&] {
        for (const auto& announced : peer.metadataSince(nextSent))
            if (announced.metadata.find("<'Terminus'>") != std::string::npos) nextMetadataAt = announced.at;
        return nextMetadataAt.has_value();
    })) << "Next announced no Metadata for the next track";
    const auto nextHeard = soundSince(nextSent);
    EXPECT_TRUE(nextHeard) << "Next did not play the next track";
    const long nextToMetadata = nextMetadataAt ? millisecondsBetween(nextSent, *nextMetadataAt) : -1;
    const long nextToAudio = nextHeard ? millisecondsBetween(nextSent, *nextHeard) : -1;
    EXPECT_TRUE(wait([&] { return text("playerBarTitle") == QStringLiteral("Terminus"); }))
        << text("playerBarTitle").toStdString();
    EXPECT_TRUE(mprisStatusIs("Playing"));
    expectWholeMetadata(mprisGet("Metadata"), "Terminus", terminus);
    EXPECT_NE(mprisGet("CanGoNext").find("false"), std::string::npos) << "the last track with repeat off";
    expectAnnouncedOnceWhole(peer, nextSent, "Terminus", terminus);
    screenshot(window_, "8-mpris-next");

    // A burst: 1,000 Next calls in one second with repeat all, from the
    // third of three tracks. The queue ends on the first; its sound is back
    // within 2 s of the last call, and the memory with it.
    click("repeatButton");
    EXPECT_TRUE(wait([&] { return mprisGet("CanGoNext").find("true") != std::string::npos; }))
        << "CanGoNext does not follow repeat all";
    ASSERT_TRUE(soundSince(Clock::now()));
    const auto residentBefore = residentBytes();
    const auto streamsBefore = server_->asked("stream").size();
    Clock::time_point lastCall;
    std::thread burst([&] {
        const auto begin = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1000));
            peer.send("Next");
        }
        lastCall = Clock::now();
    });
    const auto burstStarted = Clock::now();
    while (Clock::now() - burstStarted < 1200ms) QTest::qWait(20);
    burst.join();
    EXPECT_LT(millisecondsBetween(burstStarted, lastCall), 1100) << "the burst took too long to send";
    EXPECT_TRUE(wait([&] {
        return text("playerBarTitle") == QStringLiteral("Sleeper Car") &&
               mprisGet("Metadata").find("<'Sleeper Car'>") != std::string::npos;
    })) << "the queue did not end on the first track: " << text("playerBarTitle").toStdString();
    testing::processEventsToProveAbsence(1s);  // nothing starts after it
    EXPECT_EQ(text("playerBarTitle"), QStringLiteral("Sleeper Car"));
    const auto announced = peer.metadataSince(lastCall);
    const auto settledAt = announced.empty() ? lastCall : announced.back().at;
    if (!announced.empty()) {
        EXPECT_NE(announced.back().metadata.find("<'Sleeper Car'>"), std::string::npos) << announced.back().metadata;
    }
    const auto burstHeard = soundSince(settledAt);
    ASSERT_TRUE(burstHeard) << "no sound after the burst";
    const long burstToAudio = millisecondsBetween(lastCall, *burstHeard);
    EXPECT_LE(burstToAudio, kLoadedSoundMilliseconds) << "sound came back " << burstToAudio << " ms after the last call";
    expectWholeMetadata(mprisGet("Metadata"), "Sleeper Car", sleeperCar);
    long long residentAfter = 0;
    EXPECT_TRUE(wait([&] { return (residentAfter = residentBytes()) <= residentBefore + 50'000'000; }, 10s))
        << "resident memory " << residentBefore / 1'000'000 << " MB before the burst, " << residentAfter / 1'000'000
        << " MB after";
    const auto burstStreams = server_->asked("stream").size() - streamsBefore;

    // 9. logind announces a sleep: the program pauses. It started while
    //    logind refused the delay inhibitor: it still follows the sleep,
    //    only without holding it.
    ASSERT_TRUE(soundSince(Clock::now()));
    EXPECT_TRUE(systemBus_->held().starts_with("(uint32 0,")) << systemBus_->held();
    ASSERT_TRUE(systemBus_->prepareForSleep(true));
    EXPECT_TRUE(mprisStatusIs("Paused"));
    EXPECT_TRUE(silence()) << "still playing after PrepareForSleep without the delay inhibitor";
    // logind grants the delay again: the wake takes it and playback resumes;
    // the next sleep waits until the program has paused.
    ASSERT_TRUE(systemBus_->refuseInhibit(false));
    const auto woke = Clock::now();
    ASSERT_TRUE(systemBus_->prepareForSleep(false));
    EXPECT_TRUE(soundSince(woke)) << "playback did not resume after the wake";
    EXPECT_TRUE(wait([&] { return systemBus_->held().starts_with("(uint32 1,"); }))
        << "the wake did not take the delay inhibitor: " << systemBus_->held();
    ASSERT_TRUE(soundSince(Clock::now()));
    ASSERT_TRUE(systemBus_->prepareForSleep(true));
    EXPECT_TRUE(mprisStatusIs("Paused"));
    EXPECT_TRUE(silence()) << "still playing after PrepareForSleep";
    EXPECT_TRUE(wait([&] { return systemBus_->held().starts_with("(uint32 0,"); }))
        << "the sleep inhibitor was not released: " << systemBus_->held();
    ASSERT_TRUE(systemBus_->prepareForSleep(false));

    // 10. The end of the queue: with repeat off the last track plays out
    //     and the player stops there. The bar's play button, then the
    //     desktop's Play, each play the track the bar shows again, from its
    //     start: its own tone at the sink, "Playing" once it sounds.
    constexpr double kTerminusHertz = 494;
    for (int press = 0; press < 2 && item("repeatButton")->property("accent").toBool(); ++press) {
        click("repeatButton");
        testing::processEventsToProveAbsence(100ms);
    }
    ASSERT_FALSE(item("repeatButton")->property("accent").toBool()) << "repeat is not off";
    for (const char* title : {"Last Stop", "Terminus"}) {
        ASSERT_TRUE(mprisCall("Next"));
        ASSERT_TRUE(wait([&] { return text("playerBarTitle") == QString::fromUtf8(title); })) << title;
    }
    const auto playOutTerminus = [&] {
        // The bar follows the queue at once; the desktop's entry and status
        // follow the sound. "Playing" counts once the entry names Terminus:
        // until then it is the track before, and the seek would be refused.
        ASSERT_TRUE(wait([&] {
            return mprisGet("Metadata").find("<'Terminus'>") != std::string::npos &&
                   mprisGet("PlaybackStatus").find("'Playing'") != std::string::npos;
        })) << "Terminus never played: " << mprisGet("Metadata") << " " << mprisGet("PlaybackStatus");
        ASSERT_TRUE(peer.call("SetPosition", g_variant_new("(ox)", trackPath(terminus).c_str(), gint64{10'500'000})));
        // The end, not a pause on the way to it: paused with nothing loaded.
        ASSERT_TRUE(wait([&] {
            return mprisGet("PlaybackStatus").find("'Paused'") != std::string::npos &&
                   mprisGet("CanSeek").find("false") != std::string::npos;
        })) << "the queue did not end, or something is still loaded to seek in: " << mprisGet("PlaybackStatus") << " "
            << mprisGet("CanSeek");
        ASSERT_TRUE(silence());
        EXPECT_EQ(text("playerBarTitle"), QStringLiteral("Terminus"));
        EXPECT_EQ(item("playPauseButton")->property("symbol").toString(), QStringLiteral("play.circle.fill"));
    };
    /// Sound after `sent` of the track the bar shows, from its start; the
    /// time it took, a figure beside the 2 s target.
    const auto expectTerminusAgain = [&](Clock::time_point sent, const char* how) -> long {
        const auto sounded = soundSince(sent);
        EXPECT_TRUE(sounded) << how << " brought no sound after the end of the queue";
        if (!sounded) return -1;
        const long waited = millisecondsBetween(sent, *sounded);
        EXPECT_LE(waited, kLoadedSoundMilliseconds) << how << ": sound came " << waited << " ms after it";
        std::optional<double> pitch;
        EXPECT_TRUE(wait([&] { return (pitch = meter_->pitchSince(*sounded)).has_value(); }, 5s));
        EXPECT_NEAR(pitch.value_or(0), kTerminusHertz, 40) << how << " did not play the track the bar shows";
        EXPECT_EQ(text("playerBarTitle"), QStringLiteral("Terminus"));
        EXPECT_TRUE(mprisStatusIs("Playing"));
        EXPECT_LT(mprisPosition(), 6'000'000) << how << " did not start the track from its start";
        return waited;
    };
    playOutTerminus();
    ASSERT_FALSE(HasFatalFailure());
    const auto barPressed = Clock::now();
    click("playPauseButton");
    const long barPlayToAudio = expectTerminusAgain(barPressed, "the bar's play button");
    playOutTerminus();
    ASSERT_FALSE(HasFatalFailure());
    const auto mprisPlaySent = Clock::now();
    ASSERT_TRUE(mprisCall("Play"));
    const long mprisPlayToAudio = expectTerminusAgain(mprisPlaySent, "MPRIS Play");

    // 11. Quit with the queue played out and start again: the desktop's
    //     Play does what the window's play button does, and until then only
    //     Play is offered.
    playOutTerminus();
    ASSERT_FALSE(HasFatalFailure());
    quit();
    ASSERT_TRUE(silence());
    const auto pingsBeforeRelaunch = server_->asked("ping").size();
    start();
    ASSERT_TRUE(wait([&] { return albumsListed(); }, 30s));
    ASSERT_TRUE(wait([&] {
        return server_->asked("ping").size() > pingsBeforeRelaunch && !sessionDescription().isEmpty();
    })) << "no session after the relaunch";
    ASSERT_EQ(testing::runProgram({"gdbus", "wait", "--session", "--timeout", "20", "org.mpris.MediaPlayer2.nadrel"}),
              0);
    EXPECT_TRUE(mprisStatusIs("Stopped"));
    for (const auto& [property, offered] : std::vector<std::pair<const char*, const char*>>{
             {"CanPlay", "true"}, {"CanGoNext", "false"}, {"CanGoPrevious", "false"}, {"CanSeek", "false"}})
        EXPECT_NE(mprisGet(property).find(offered), std::string::npos) << property << " after the relaunch";
    const auto relaunchPlaySent = Clock::now();
    ASSERT_TRUE(mprisCall("Play"));
    const long relaunchPlayToAudio = expectTerminusAgain(relaunchPlaySent, "MPRIS Play after a relaunch");
    EXPECT_TRUE(wait([&] { return mprisGet("CanGoPrevious").find("true") != std::string::npos; }))
        << "Previous is not offered once it acts";

    // 12. A start that fails. A downloaded album plays when the server stops,
    //     and an album that is not downloaded is played: the error shows,
    //     nothing sounds, and the desktop names that track, paused at 0,
    //     not "Playing". The bar's play button and MPRIS Play each try the
    //     shown track again: while the server is gone no "Playing", no
    //     sound, and the error again; once it is back, each brings the
    //     track's sound within 2 s.
    const auto dismissError = [&] {
        ASSERT_TRUE(wait([&] { return visible("errorAlert") != nullptr; }, 30s)) << "no error for a failed start";
        EXPECT_EQ(text("errorAlertTitle"), QStringLiteral("Can\u2019t play this track"));
        clickAt(firstButton(visible("errorAlert")));
        ASSERT_TRUE(wait([&] { return visible("errorAlert") == nullptr; }));
    };
    /// The press brought neither "Playing" nor sound, and the error again.
    const auto expectFailedAgain = [&](Clock::time_point since, const char* how) {
        dismissError();
        testing::processEventsToProveAbsence(1s);
        for (const auto& change : peer.statusSince(since))
            EXPECT_NE(change.metadata, "Playing") << how << " said \"Playing\" without sound";
        EXPECT_FALSE(meter_->firstLoudSince(since)) << how << " sounded without the server";
        EXPECT_TRUE(mprisStatusIs("Paused")) << how;
        EXPECT_EQ(mprisPosition(), 0) << how;
    };
    /// Sound after the press, at the track's own pitch, "Playing"; the time
    /// it took, a figure beside the 2 s target.
    const auto expectSoundAgain = [&](Clock::time_point since, const char* how, const char* title,
                                      double hertz) -> long {
        const auto sounded = soundSince(since);
        EXPECT_TRUE(sounded) << how << " brought no sound once the server was back";
        if (!sounded) return -1;
        const long waited = millisecondsBetween(since, *sounded);
        EXPECT_LE(waited, kLoadedSoundMilliseconds) << how << ": sound came " << waited << " ms after it";
        std::optional<double> pitch;
        EXPECT_TRUE(wait([&] { return (pitch = meter_->pitchSince(*sounded)).has_value(); }, 5s));
        EXPECT_NEAR(pitch.value_or(0), hertz, 40) << how << " did not play the track the bar shows";
        EXPECT_EQ(text("playerBarTitle"), QString::fromUtf8(title));
        EXPECT_TRUE(mprisStatusIs("Playing")) << how;
        EXPECT_EQ(visible("errorAlert"), nullptr) << text("errorAlertMessage").toStdString();
        return waited;
    };
    openFromHome(QStringLiteral("Harbour Lights"));
    const auto downloadedPlayed = Clock::now();
    click("sidePanelPlayButton");
    ASSERT_TRUE(soundSince(downloadedPlayed)) << "the downloaded album did not play";
    ASSERT_TRUE(mprisStatusIs("Playing"));
    closePanel();
    openFromHome(QStringLiteral("Night Trains"));
    server_->stop();
    const auto failedPress = Clock::now();
    click("sidePanelPlayButton");
    dismissError();
    EXPECT_TRUE(silence()) << "something still sounds after the failed start";
    EXPECT_TRUE(mprisStatusIs("Paused"));
    const auto failedEntry = mprisGet("Metadata");
    EXPECT_NE(failedEntry.find("'xesam:title': <'Sleeper Car'>"), std::string::npos) << failedEntry;
    EXPECT_NE(failedEntry.find("'xesam:artist': <['Otto Vale']>"), std::string::npos) << failedEntry;
    EXPECT_NE(failedEntry.find("'mpris:trackid': <objectpath '" + trackPath(sleeperCar) + "'>"), std::string::npos)
        << failedEntry;
    EXPECT_EQ(mprisPosition(), 0);
    for (const auto& change : peer.statusSince(failedPress))
        EXPECT_NE(change.metadata, "Playing") << "\"Playing\" for a start that never sounded";
    EXPECT_EQ(text("playerBarTitle"), QStringLiteral("Sleeper Car"));
    EXPECT_EQ(item("playPauseButton")->property("symbol").toString(), QStringLiteral("play.circle.fill"));
    closePanel();

    const auto barRetry = Clock::now();
    click("playPauseButton");
    expectFailedAgain(barRetry, "the bar's play button");
    EXPECT_EQ(item("playPauseButton")->property("symbol").toString(), QStringLiteral("play.circle.fill"));
    const auto mprisRetry = Clock::now();
    ASSERT_TRUE(mprisCall("Play"));
    expectFailedAgain(mprisRetry, "MPRIS Play");

    server_->start();
    const auto barBack = Clock::now();
    click("playPauseButton");
    const long barRetryToAudio = expectSoundAgain(barBack, "the bar's play button", "Sleeper Car", 330);
    // A failed Next, then MPRIS Play once the server is back.
    server_->stop();
    const auto nextFailed = Clock::now();
    ASSERT_TRUE(mprisCall("Next"));
    dismissError();
    EXPECT_TRUE(wait([&] { return text("playerBarTitle") == QStringLiteral("Last Stop"); }));
    EXPECT_TRUE(silence());
    EXPECT_TRUE(mprisStatusIs("Paused"));
    EXPECT_NE(mprisGet("Metadata").find("<'Last Stop'>"), std::string::npos) << mprisGet("Metadata");
    for (const auto& change : peer.statusSince(nextFailed))
        EXPECT_NE(change.metadata, "Playing") << "\"Playing\" for a Next that never sounded";
    server_->start();
    const auto mprisBack = Clock::now();
    ASSERT_TRUE(mprisCall("Play"));
    const long mprisRetryToAudio = expectSoundAgain(mprisBack, "MPRIS Play", "Last Stop", 392);

    std::printf("journey timing: connect-to-albums-listed %ld ms; reference: curl of the same catalogue %ld ms\n",
                connectToAlbums, curlReference);
    std::printf("journey timing: play-to-audio-at-the-sink %ld ms; reference: gst-launch-1.0 playbin of the same file "
                "to the same sink %ld ms\n",
                playToAudio, playbinReference);
    std::printf("journey timing: restart-to-albums-shown %ld ms; reference: curl of the same catalogue %ld ms\n",
                restartToAlbums, curlReference);
    std::printf("journey timing: downloaded-track-sound-at-the-sink-to-mpris-playing %ld ms\n", localToPlaying);
    std::printf("journey timing: mpris-next-to-metadata-on-the-bus %ld ms; reference: mpris-next-to-first-audio-at-the-"
                "sink of the same track %ld ms\n",
                nextToMetadata, nextToAudio);
    std::printf("journey burst: 1000 MPRIS Next calls; sound back %ld ms after the last; %zu stream requests; "
                "resident %lld MB before, %lld MB after\n",
                burstToAudio, burstStreams, residentBefore / 1'000'000, residentAfter / 1'000'000);
    std::printf("journey end of queue: sound %ld ms after the bar's play button, %ld ms after MPRIS Play, %ld ms after "
                "MPRIS Play on the relaunched queue\n",
                barPlayToAudio, mprisPlayToAudio, relaunchPlayToAudio);
    std::printf("journey after a failed start, the server back: sound %ld ms after the bar's play button, %ld ms "
                "after MPRIS Play\n",
                barRetryToAudio, mprisRetryToAudio);
    // One line per figure of sound after a press, beside its target and
    // playbin's first audio at the same sink in this run (the same stream,
    // and a file), so that a slow figure can be told from a loaded machine.
    for (const auto& [figure, milliseconds] : std::vector<std::pair<const char*, long>>{
             {"sound-after-the-last-of-a-burst-of-next", burstToAudio},
             {"sound-after-play-at-the-end-of-the-queue (bar)", barPlayToAudio},
             {"sound-after-play-at-the-end-of-the-queue (mpris)", mprisPlayToAudio},
             {"sound-after-play-at-the-end-of-the-queue (mpris, relaunched)", relaunchPlayToAudio},
             {"sound-after-play-after-a-failed-start-the-server-back (bar)", barRetryToAudio},
             {"sound-after-play-after-a-failed-next-the-server-back (mpris)", mprisRetryToAudio}})
        std::printf("journey figure: %s %ld ms; target %ld ms; reference: playbin first audio of the same stream "
                    "%ld ms, of a file %ld ms\n",
                    figure, milliseconds, kSoundTargetMilliseconds, playbinStreamReference, playbinReference);
    std::fflush(stdout);
}

// The desktop's Pause while a track still loads, and its Stop then Play:
// what a user hears and what the desktop says.
TEST_F(JourneyTest, TheDesktopsPauseHoldsATrackThatIsStillLoadingAndItsStopEndsAtTheStart) {
    const std::string sleeperCar = "9d2f7a61-5c4b-4e3a-8f1d-0a9b8c7d6e50";
    constexpr double kSleeperCarHertz = 330;
    start();
    ASSERT_TRUE(wait([&] { return visible("connectionServerURLInput") != nullptr; }));
    typeInto("connectionServerURLInput", QString::fromStdString(server_->origin()));
    typeInto("connectionUsernameInput", QStringLiteral("mira"));
    typeInto("connectionPasswordInput", QStringLiteral("salt-and-pepper"));
    click("connectionSubmit");
    ASSERT_TRUE(wait([&] { return albumsListed(); }, 30s));
    ASSERT_EQ(testing::runProgram({"gdbus", "wait", "--session", "--timeout", "20", "org.mpris.MediaPlayer2.nadrel"}),
              0);
    testing::MprisPeer peer;
    ASSERT_TRUE(peer.ready()) << "no connection to the session bus";

    // 1. The server is slow to send the first track's bytes; the desktop's
    //    Pause comes while it loads. Once it has loaded: no sound, not
    //    "Playing", the track named and paused at 0. Play then brings its
    //    sound from its start.
    server_->holdStream(sleeperCar);
    openFromHome(QStringLiteral("Night Trains"));
    const auto pressed = Clock::now();
    click("sidePanelPlayButton");
    ASSERT_TRUE(wait([&] { return server_->waitingStreamRequests() > 0; }, 30s)) << "the track was never asked for";
    ASSERT_TRUE(mprisCall("Pause"));
    ASSERT_TRUE(mprisStatusIs("Paused"));
    server_->releaseStreams();
    EXPECT_TRUE(wait([&] { return mprisGet("Metadata").find("<'Sleeper Car'>") != std::string::npos; }, 30s))
        << "the loaded track is not named: " << mprisGet("Metadata");
    testing::processEventsToProveAbsence(1500ms);
    EXPECT_FALSE(meter_->firstLoudSince(pressed)) << "the paused start sounded";
    for (const auto& change : peer.statusSince(pressed))
        EXPECT_NE(change.metadata, "Playing") << "\"Playing\" for a start that was paused";
    EXPECT_TRUE(mprisStatusIs("Paused"));
    EXPECT_EQ(mprisPosition(), 0);
    EXPECT_EQ(item("playPauseButton")->property("symbol").toString(), QStringLiteral("play.circle.fill"));

    const auto playSent = Clock::now();
    ASSERT_TRUE(mprisCall("Play"));
    const auto heard = soundSince(playSent, 10s);
    ASSERT_TRUE(heard) << "Play after the paused start brought no sound";
    std::optional<double> pitch;
    EXPECT_TRUE(wait([&] { return (pitch = meter_->pitchSince(*heard)).has_value(); }, 10s));
    EXPECT_NEAR(pitch.value_or(0), kSleeperCarHertz, 40) << "another sound than the paused track's";
    EXPECT_TRUE(mprisStatusIs("Playing"));
    EXPECT_LT(mprisPosition(), 6'000'000) << "the paused start did not play from its start";

    // 2. The desktop's Stop while it plays: silence, "Stopped" at 0, the
    //    track still shown and Play still offered. Play then plays it again
    //    from its start.
    ASSERT_TRUE(wait([&] { return mprisPosition() >= 4'000'000; }, 15s)) << "the track does not advance";
    ASSERT_TRUE(mprisCall("Stop"));
    EXPECT_TRUE(mprisStatusIs("Stopped"));
    EXPECT_TRUE(silence()) << "still playing after Stop";
    EXPECT_EQ(mprisPosition(), 0);
    EXPECT_NE(mprisGet("Metadata").find("<'Sleeper Car'>"), std::string::npos) << mprisGet("Metadata");
    EXPECT_NE(mprisGet("CanPlay").find("true"), std::string::npos) << mprisGet("CanPlay");
    const auto stopped = Clock::now();
    testing::processEventsToProveAbsence(1s);
    EXPECT_FALSE(meter_->firstLoudSince(stopped)) << "a sound after Stop";
    EXPECT_TRUE(mprisStatusIs("Stopped"));

    const auto againSent = Clock::now();
    ASSERT_TRUE(mprisCall("Play"));
    const auto again = soundSince(againSent, 10s);
    ASSERT_TRUE(again) << "Play after Stop brought no sound";
    pitch.reset();
    EXPECT_TRUE(wait([&] { return (pitch = meter_->pitchSince(*again)).has_value(); }, 10s));
    EXPECT_NEAR(pitch.value_or(0), kSleeperCarHertz, 40) << "Play after Stop played another track";
    EXPECT_TRUE(mprisStatusIs("Playing"));
    EXPECT_LT(mprisPosition(), 3'000'000) << "Play after Stop did not start the track from its start";
}

}  // namespace
}  // namespace nadrel
