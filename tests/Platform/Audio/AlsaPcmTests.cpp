#include "Platform/Audio/AlsaPcm.hpp"
#include "Platform/Audio/AudioDeviceError.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace nadrel::audio {
namespace {

// ALSA's file plugin over the null device stands in for a card: it takes
// every rate and layout exactly and keeps what is written in a file.
std::string fileOverNull(const std::filesystem::path& out) {
    return "pcm.capture {\n type file\n slave.pcm { type null }\n file \"" + out.string() + "\"\n format \"raw\"\n}\n";
}

TEST(AlsaPcm, ConfiguresExactRatesAndWritesWhatItIsGiven) {
    const auto out = std::filesystem::temp_directory_path() / ("nadrel-pcm-" + std::to_string(::getpid()) + ".raw");
    const auto config = fileOverNull(out);
    {
        auto pcm = AlsaPcm::open("capture", &config);
        EXPECT_FALSE(pcm->configured());
        const auto rates = pcm->supportedRates(standardSampleRates());
        EXPECT_EQ(rates.size(), standardSampleRates().size());
        EXPECT_EQ(pcm->nearestRate(48000), 48000u);
        ASSERT_TRUE(pcm->preferredFormat());
        EXPECT_EQ(pcm->preferredFormat()->sampleFormat, SampleFormat::s32);
        EXPECT_EQ(pcm->preferredFormat()->channels, 2u);

        const auto accepted = pcm->configure({SampleFormat::s24Packed, 2, 352800, 512, 4});
        EXPECT_EQ(accepted.sampleRate, 352800u);
        EXPECT_EQ(accepted.sampleFormat, SampleFormat::s24Packed);
        EXPECT_GT(accepted.periodFrames, 0u);
        EXPECT_EQ(pcm->format(), accepted);
        const std::uint8_t frames[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        EXPECT_EQ(pcm->write(frames, 2), 2);
        pcm->drain();
        // A later configuration replaces the earlier one.
        EXPECT_EQ(pcm->configure({SampleFormat::s16, 1, 8000, 64, 2}).channels, 1u);
    }
    std::ifstream file(out, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    std::filesystem::remove(out);
}

TEST(AlsaPcm, FailuresAreTypedWithTheirCode) {
    try {
        AlsaPcm::open("hw:CARD=NoSuchCard,DEV=0");
        ADD_FAILURE();
    } catch (const AudioDeviceError& error) {
        EXPECT_EQ(error.errorCase(), AudioDeviceError::Case::openFailed);
        EXPECT_LT(error.code(), 0);
    }
    const std::string garbled = "pcm.capture {{{";
    EXPECT_THROW(AlsaPcm::open("capture", &garbled), AudioDeviceError);

    const auto config = fileOverNull("/dev/null");
    auto pcm = AlsaPcm::open("capture", &config);
    try {
        pcm->configure({SampleFormat::s16, 0, 44100, 64, 2});
        ADD_FAILURE();
    } catch (const AudioDeviceError& error) {
        EXPECT_EQ(error.errorCase(), AudioDeviceError::Case::formatRefused);
    }
    EXPECT_FALSE(pcm->configured());

    // Dropped or drained, the stream takes the next write as a new start.
    pcm->configure({SampleFormat::s16, 2, 44100, 64, 2});
    const std::int16_t frame[2] = {1, -1};
    EXPECT_EQ(pcm->write(frame, 1), 1);
    pcm->drop();
    EXPECT_EQ(pcm->write(frame, 1), 1);
    pcm->drain();
    EXPECT_EQ(pcm->write(frame, 1), 1);
}

}  // namespace
}  // namespace nadrel::audio
