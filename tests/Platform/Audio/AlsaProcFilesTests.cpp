#include "Platform/Audio/AlsaProcFiles.hpp"

#include <gtest/gtest.h>

#include <random>

namespace nadrel::audio {
namespace {

// Texts as the kernel writes them (sound/core/init.c, sound/core/pcm.c),
// captured from machines with an HDA codec with HDMI outputs and a USB DAC.
constexpr std::string_view kCards =
    " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
    "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
    " 1 [D10            ]: USB-Audio - Topping D10\n"
    "                      Topping Topping D10 at usb-0000:00:14.0-2, high speed\n";

constexpr std::string_view kPcms =
    "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1\n"
    "00-02: ALC892 Alt Analog : ALC892 Alt Analog : capture 1\n"
    "00-03: HDMI 0 : HDMI 0 : playback 1\n"
    "01-00: USB Audio : USB Audio : playback 1\n";

TEST(AlsaProcFiles, CardsAndPcmsAsTheKernelWritesThem) {
    const auto cards = parseAlsaCards(kCards);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0], (AlsaCardEntry{0, "PCH", "HDA-Intel", "HDA Intel PCH", "HDA Intel PCH at 0xf7f10000 irq 32"}));
    EXPECT_EQ(cards[1].id, "D10");
    EXPECT_EQ(cards[1].driver, "USB-Audio");

    const auto pcms = parseAlsaPcms(kPcms);
    ASSERT_EQ(pcms.size(), 4u);
    EXPECT_EQ(pcms[0], (AlsaPcmEntry{0, 0, "ALC892 Analog", "ALC892 Analog", 1, 1}));
    EXPECT_EQ(pcms[1], (AlsaPcmEntry{0, 2, "ALC892 Alt Analog", "ALC892 Alt Analog", 0, 1}));
    EXPECT_EQ(pcms[2], (AlsaPcmEntry{0, 3, "HDMI 0", "HDMI 0", 1, 0}));
    EXPECT_EQ(pcms[3], (AlsaPcmEntry{1, 0, "USB Audio", "USB Audio", 1, 0}));
}

TEST(AlsaProcFiles, GarbledTextsAreSkippedLineByLine) {
    struct Row {
        const char* name;
        std::string text;
        std::size_t cards;
        std::size_t pcms;
    };
    const Row rows[] = {
        {"empty", "", 0, 0},
        {"binary", std::string("\0\xff\x01[]: -\n", 9), 0, 0},
        {"truncated card line", " 3 [Gone", 0, 0},
        {"negative index", "-1 [X              ]: Dummy - Dummy\n", 0, 0},
        {"huge index", "99999999999 [X      ]: Dummy - Dummy\n", 0, 0},
        {"card without driver dash", " 2 [Loop           ]: Loopback\n", 1, 0},
        {"pcm without counts", "02-00: Loopback PCM : Loopback PCM\n", 0, 1},
        {"pcm with bad address", "xx-00: a : b : playback 1\n0-: a : b\n-1-0: a\n", 0, 0},
        {"pcm count out of range", "00-00: a : b : playback 99999999999\n", 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseAlsaCards(row.text).size(), row.cards);
        EXPECT_EQ(parseAlsaPcms(row.text).size(), row.pcms);
    }
    // An id holding " : " keeps it; the counts are read from the end.
    const auto odd = parseAlsaPcms("00-01: a : b : c : playback 2\n");
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].id, "a");
    EXPECT_EQ(odd[0].name, "b : c");
    EXPECT_EQ(odd[0].playbackSubstreams, 2u);
}

TEST(AlsaProcFiles, NamesThatAreNotUtf8AreRepaired) {
    const auto cards = parseAlsaCards(std::string(" 0 [Card           ]: USB-Audio - Caf\xE9 \xF0\x9F\x8E\xB5 DAC\n"));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].shortName, "Caf\xEF\xBF\xBD \xF0\x9F\x8E\xB5 DAC");
    EXPECT_EQ(validUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");            // overlong
    EXPECT_EQ(validUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(validUtf8("a\xE2\x82"), "a\xEF\xBF\xBD");                       // cut short
    EXPECT_EQ(validUtf8("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

TEST(AlsaProcFiles, SubstreamStatusAndHardwareParameters) {
    EXPECT_EQ(parseAlsaSubstreamStatus("closed\n"), AlsaSubstreamStatus{});
    const auto running = parseAlsaSubstreamStatus(
        "state: RUNNING\nowner_pid   : 1234\ntrigger_time: 3545.172537440\ntstamp      : 0.000000000\n"
        "delay       : 1886\navail       : 162\navail_max   : 1024\n-----\nhw_ptr      : 2361090\n"
        "appl_ptr    : 2362976\n");
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->open);
    EXPECT_EQ(running->state, "RUNNING");
    EXPECT_EQ(running->ownerPid, 1234);
    const auto noPid = parseAlsaSubstreamStatus("state: PREPARED\nowner_pid   : many\n");
    ASSERT_TRUE(noPid);
    EXPECT_FALSE(noPid->ownerPid);
    EXPECT_FALSE(parseAlsaSubstreamStatus(""));
    EXPECT_FALSE(parseAlsaSubstreamStatus("garbage\n"));

    EXPECT_EQ(parseAlsaHwParams("access: RW_INTERLEAVED\nformat: S32_LE\nsubformat: STD\nchannels: 2\n"
                                "rate: 44100 (44100/1)\nperiod_size: 1024\nbuffer_size: 4096\n"),
              (AlsaHwParams{"S32_LE", 2, 44100}));
    EXPECT_EQ(parseAlsaHwParams("format: S24_3LE\nchannels: 2\nrate: 44100 (882000000/20000)\n")->rate, 44100);
    EXPECT_EQ(parseAlsaHwParams("rate: 96000\n")->rate, 96000);
    for (const char* text : {"closed\n", "no setup\n", "", "rate: fast\n", "rate: 0 (0/1)\n", "rate: 1 (1/0)\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseAlsaHwParams(text));
    }
    EXPECT_EQ(alsaFormatBits("S24_3LE"), 24u);
    EXPECT_EQ(alsaFormatBits("S32_LE"), 32u);
    EXPECT_EQ(alsaFormatBits("MU_LAW"), 0u);
}

TEST(AlsaProcFiles, MangledCapturesNeverYieldIllFormedNames) {
    // Fixed seed: byte flips, cuts and splices of the captured texts.
    std::mt19937 random(20261216);
    const std::string base = std::string(kCards) + std::string(kPcms) + "state: RUNNING\nowner_pid : 12\nrate: 1 (2/3)\n";
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
                case 0: text[at] = static_cast<char>(random()); break;
                case 1: text.resize(at + 1); break;
                default: text.insert(at, base.substr(random() % base.size(), random() % 40)); break;
            }
        }
        for (const auto& card : parseAlsaCards(text)) {
            ASSERT_EQ(validUtf8(card.id), card.id);
            ASSERT_EQ(validUtf8(card.shortName), card.shortName);
            ASSERT_GE(card.index, 0);
        }
        for (const auto& pcm : parseAlsaPcms(text)) {
            ASSERT_EQ(validUtf8(pcm.name), pcm.name);
            ASSERT_GE(pcm.card, 0);
        }
        parseAlsaSubstreamStatus(text);
        if (const auto params = parseAlsaHwParams(text)) {
            ASSERT_GT(params->rate, 0);
        }
    }
}

}  // namespace
}  // namespace nadrel::audio
