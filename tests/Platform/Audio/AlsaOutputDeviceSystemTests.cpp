#include "Platform/Audio/AlsaOutputDeviceSystem.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace nadrel::audio {
namespace {

namespace fs = std::filesystem;

class AlsaTree : public ::testing::Test {
public:
    void SetUp() override {
        root = fs::temp_directory_path() / ("nadrel-alsa-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "asound");
        write("cards",
              " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
              "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
              " 1 [D10            ]: USB-Audio - Topping D10\n"
              "                      Topping Topping D10 at usb-0000:00:14.0-2, high speed\n");
        write("pcm",
              "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1\n"
              "00-02: ALC892 Alt Analog : ALC892 Alt Analog : capture 1\n"
              "00-03: HDMI 0 : HDMI 0 : playback 1\n"
              "01-00: USB Audio : USB Audio : playback 1\n"
              "02-00: Gone : Gone : playback 1\n");  // card 2 vanished after pcm was read
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const fs::path& relative, const std::string& text) {
        fs::create_directories((root / "asound" / relative).parent_path());
        std::ofstream(root / "asound" / relative) << text;
    }
    AlsaOutputDeviceSystem system(std::optional<std::string> config = std::nullopt) {
        AlsaOutputDeviceSystemOptions options;
        options.procRoot = root / "asound";
        options.deviceNodes = root / "snd";
        options.configText = std::move(config);
        options.useReservation = false;
        return AlsaOutputDeviceSystem(options);
    }

    fs::path root;
};

TEST(AlsaOutputDeviceSystem, IdsComeFromTheCardIdNotItsIndex) {
    EXPECT_EQ(AlsaOutputDeviceSystem::stableDeviceId("PCH", 0), 3329866456u);
    EXPECT_EQ(AlsaOutputDeviceSystem::stableDeviceId("PCH", 3), 3380199313u);
    EXPECT_EQ(AlsaOutputDeviceSystem::stableDeviceId("D10", 0), 1139278126u);
}

TEST(AlsaOutputDeviceSystem, WithoutSoundCardsItListsNothing) {
    AlsaOutputDeviceSystemOptions options;
    options.procRoot = "/nonexistent/asound";
    options.useReservation = false;
    AlsaOutputDeviceSystem none(options);
    ASSERT_TRUE(none.devices());
    EXPECT_TRUE(none.devices()->empty());
    EXPECT_EQ(none.defaultOutputDevice(), kNoDevice);
    EXPECT_FALSE(none.nominalSampleRate(1234));
    EXPECT_NE(none.setHogModeOwner(1234, none.processId()), 0);
    EXPECT_EQ(none.setHogModeOwner(1234, -1), 0);
    // The machine's own view works whatever it holds (in CI: no cards).
    AlsaOutputDeviceSystem real;
    EXPECT_TRUE(real.devices());
}

TEST_F(AlsaTree, EnumeratesPlaybackAndCaptureWithStableIdsAndNames) {
    auto alsa = system();
    const auto pch0 = AlsaOutputDeviceSystem::stableDeviceId("PCH", 0);
    const auto pch2 = AlsaOutputDeviceSystem::stableDeviceId("PCH", 2);
    const auto hdmi = AlsaOutputDeviceSystem::stableDeviceId("PCH", 3);
    const auto dac = AlsaOutputDeviceSystem::stableDeviceId("D10", 0);
    EXPECT_EQ(alsa.devices(), (std::vector<DeviceId>{pch0, pch2, hdmi, dac}));
    EXPECT_EQ(alsa.outputStreamCount(pch2), 0u);
    EXPECT_EQ(alsa.outputStreamCount(dac), 1u);
    EXPECT_EQ(alsa.name(dac), "Topping D10: USB Audio");
    EXPECT_EQ(alsa.transportType(dac), kTransportUsb);
    EXPECT_EQ(alsa.transportType(hdmi), kTransportHdmi);
    EXPECT_EQ(alsa.transportType(pch0), kTransportBuiltIn);
    EXPECT_TRUE(alsa.hasHogMode(dac));
    EXPECT_FALSE(alsa.hasHogMode(pch2));
    EXPECT_EQ(alsa.mixing(dac), 0u);
    EXPECT_EQ(alsa.setMixing(dac, 0), 0);
    EXPECT_NE(alsa.setMixing(dac, 1), 0);
    EXPECT_FALSE(alsa.name(12345));

    // Re-plugged in the other order, the cards keep their device IDs.
    write("cards",
          " 0 [D10            ]: USB-Audio - Topping D10\n"
          " 1 [PCH            ]: HDA-Intel - HDA Intel PCH\n");
    write("pcm", "00-00: USB Audio : USB Audio : playback 1\n01-00: ALC892 Analog : ALC892 Analog : playback 1\n");
    EXPECT_EQ(alsa.devices(), (std::vector<DeviceId>{dac, pch0}));
    EXPECT_EQ(alsa.name(dac), "Topping D10: USB Audio");
}

TEST_F(AlsaTree, DefaultDeviceFollowsTheAlsaConfiguration) {
    struct Row {
        const char* name;
        std::optional<std::string> config;
        DeviceId expected;
    };
    const Row rows[] = {
        {"nothing configured: card 0, device 0", std::string(""), AlsaOutputDeviceSystem::stableDeviceId("PCH", 0)},
        {"by card id", std::string("defaults.pcm.card \"D10\"\n"), AlsaOutputDeviceSystem::stableDeviceId("D10", 0)},
        {"by index and device", std::string("defaults.pcm.card 0\ndefaults.pcm.device 3\n"),
         AlsaOutputDeviceSystem::stableDeviceId("PCH", 3)},
        {"capture-only device", std::string("defaults.pcm.device 2\n"), kNoDevice},
        {"absent card", std::string("defaults.pcm.card \"Nope\"\n"), kNoDevice},
        {"garbled configuration", std::string("defaults.pcm.card {{{"), AlsaOutputDeviceSystem::stableDeviceId("PCH", 0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(system(row.config).defaultOutputDevice(), row.expected);
    }
}

TEST_F(AlsaTree, ARunningSubstreamGivesRateFormatAndOwner) {
    auto alsa = system();
    const auto dac = AlsaOutputDeviceSystem::stableDeviceId("D10", 0);
    write("card1/pcm0p/sub0/status", "state: RUNNING\nowner_pid   : 999999\n");
    write("card1/pcm0p/sub0/hw_params", "access: RW_INTERLEAVED\nformat: S24_3LE\nsubformat: STD\nchannels: 2\n"
                                        "rate: 96000 (96000/1)\nperiod_size: 1024\nbuffer_size: 4096\n");
    EXPECT_EQ(alsa.hogModeOwner(dac), 999999);
    EXPECT_EQ(alsa.nominalSampleRate(dac), 96000);
    EXPECT_EQ(alsa.outputStreamFormat(dac), (StreamFormat{kLinearPcmFormatId, 24, 2}));

    write("card1/pcm0p/sub0/status", "closed\n");
    write("card1/pcm0p/sub0/hw_params", "closed\n");
    EXPECT_EQ(alsa.hogModeOwner(dac), -1);
    // Closed and not openable here (no such card): the rate is unreadable.
    EXPECT_FALSE(alsa.nominalSampleRate(dac));
    EXPECT_FALSE(alsa.availableSampleRateRanges(dac));
    // A missing or garbled status file is unreadable, not "free".
    write("card1/pcm0p/sub0/status", "\x01\x02");
    EXPECT_FALSE(alsa.hogModeOwner(dac));
    // A card that cannot be opened cannot be claimed, and nothing is kept.
    EXPECT_NE(alsa.setHogModeOwner(dac, alsa.processId()), 0);
    EXPECT_NE(alsa.setHogModeOwner(dac, alsa.processId() + 1), 0);
    EXPECT_THROW(alsa.openOutput(dac, PcmFormat{}), std::exception);
}

TEST_F(AlsaTree, ListenersHearDeviceNodesComeAndGo) {
    auto alsa = system(std::string("defaults.pcm.card 0\n"));
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int defaultMoves = 0;
    const auto id = alsa.addListener([&](SystemProperty property) {
        std::lock_guard lock(mutex);
        if (property == SystemProperty::devices) ++calls;
        if (property == SystemProperty::defaultOutputDevice) ++defaultMoves;
        changed.notify_all();
    });
    ASSERT_TRUE(id);
    // /dev/snd appears with the first card; the DAC is now card 0, so the
    // configured default (card 0, device 0) moves to it.
    write("cards", " 0 [D10            ]: USB-Audio - Topping D10\n");
    write("pcm", "00-00: USB Audio : USB Audio : playback 1\n");
    fs::create_directories(root / "snd");
    std::ofstream(root / "snd" / "controlC0") << "";
    std::ofstream(root / "snd" / "timer") << "";  // not a card node
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= 1 && defaultMoves == 1; }));
    }
    const int before = [&] {
        std::lock_guard lock(mutex);
        return calls;
    }();
    fs::remove(root / "snd" / "controlC0");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls > before; }));
        EXPECT_EQ(defaultMoves, 1);  // the default stayed where it was
    }
    alsa.removeListener(*id);
}

}  // namespace
}  // namespace nadrel::audio
