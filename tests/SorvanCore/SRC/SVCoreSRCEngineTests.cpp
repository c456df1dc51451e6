#include "Platform/Log/LogSink.hpp"
#include "SorvanCore/SRC/SVCoreKaiserSRCEngine.hpp"
#include "SorvanCore/SRC/SVCoreSRCConfig.hpp"
#include "SorvanCore/SRC/SVCoreSoXProfileSRCEngine.hpp"
#include "SorvanCore/SRC/SVCoreSystemSRCEngine.hpp"
#include "tests/SorvanCore/DSD/ToneFit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace sorvan {
namespace {

TEST(SVCoreSRCConfig, KindsAndBuiltInConfigurations) {
    EXPECT_EQ(nadrel::fromRawValue<SVCoreSRCEngineKind>("soxProfile"), SVCoreSRCEngineKind::soxProfile);
    for (const char* text : {"sox", "Kaiser", ""})
        EXPECT_FALSE(nadrel::fromRawValue<SVCoreSRCEngineKind>(text)) << text;
    const auto all = nadrel::allCases<SVCoreSRCEngineKind>();
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(nadrel::json::encode(SVCoreSRCEngineKind::r8brain), "r8brain");

    const auto r8 = SVCoreSRCConfig::r8brainReference(44100, 48000, 2);
    EXPECT_EQ(r8, SVCoreSRCConfig::referenceProfile(SVCoreSRCEngineKind::r8brain, 44100, 48000, 2));
    EXPECT_FALSE(r8.taps || r8.kaiserBeta || r8.transitionBandRatio || r8.cutoffRatio || r8.rolloff);
    EXPECT_EQ(r8.linearPhase, true);
    EXPECT_EQ(r8.profileID, "r8brain.180db.2pct");

    const auto sox = SVCoreSRCConfig::soxHighQuality(96000, 44100, 2);
    EXPECT_EQ(sox.displayName, "SoX-style HQ (simulated)");
    EXPECT_EQ(sox.cutoffRatio, 0.95);
    EXPECT_EQ(SVCoreSRCConfig::kaiserReference(1, 2, 3).profileID, "sorvan.src.v2.mobile.reference");
    EXPECT_EQ(SVCoreSRCConfig::appleReference(1, 2, 3).quality, "max");

    auto other = sox;
    other.notes = "changed";
    EXPECT_NE(other, sox);
    auto nan = sox;
    nan.kaiserBeta = std::nan("");
    EXPECT_NE(nan, nan) << "a NaN field never compares equal";
    // Zero or negative values construct; only engines refuse them.
    EXPECT_EQ(SVCoreSRCConfig::kaiserReference(0, -1, 0).outputSampleRate, -1);
}

TEST(SVCoreWindowedSincSRCEngine, DefaultsOfTheTwoEngines) {
    const auto k = SVCoreKaiserSRCEngine::make(SVCoreSRCConfig::kaiserReference(44100, 48000, 2));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->resampler().taps(), 224);
    EXPECT_EQ(k->resampler().kaiserBeta(), 13.5);
    EXPECT_EQ(k->resampler().transitionBandRatio(), 0.0075);
    EXPECT_FALSE(k->resampler().cutoffRatio());
    EXPECT_DOUBLE_EQ(k->resampler().lowpassScale(), 0.9925);

    const auto s = SVCoreSoXProfileSRCEngine::make(SVCoreSRCConfig::soxHighQuality(96000, 44100, 2));
    EXPECT_DOUBLE_EQ(s->resampler().lowpassScale(), 0.43640625);

    auto bare = SVCoreSRCConfig::kaiserReference(44100, 48000, 2);
    bare.taps.reset();
    bare.kaiserBeta.reset();
    EXPECT_EQ(SVCoreSoXProfileSRCEngine::make(bare)->resampler().taps(), 224);
    EXPECT_EQ(SVCoreSoXProfileSRCEngine::make(bare)->resampler().kaiserBeta(), 16.0);
    EXPECT_EQ(SVCoreSoXProfileSRCEngine::make(bare)->config(), bare) << "defaults are not written back";
    bare.taps = 15;
    EXPECT_FALSE(SVCoreKaiserSRCEngine::make(bare));

    // Any kind is accepted and converted with the engine's own defaults.
    const auto apple = SVCoreKaiserSRCEngine::make(SVCoreSRCConfig::appleReference(44100, 48000, 2));
    ASSERT_TRUE(apple);
    EXPECT_EQ(apple->resampler().taps(), 224);
}

TEST(SVCoreWindowedSincSRCEngine, ResetStartsANewStream) {
    auto engine = SVCoreKaiserSRCEngine::make(SVCoreSRCConfig::kaiserReference(48000, 44100, 1));
    const std::vector<float> block(1000, 0.25f);
    const auto first = engine->processFloat32(block);
    (void)engine->finalizeFloat32();
    EXPECT_TRUE(engine->processFloat32(block).empty()) << "a flushed stream gives nothing";
    engine->reset();
    EXPECT_EQ(engine->processFloat32(block), first);
    EXPECT_TRUE(engine->processFloat32({}).empty());
}

std::vector<float> stereoTone(std::size_t frames, double rate, double amplitude) {
    std::vector<float> out(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        const double value = amplitude * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(f) / rate);
        out[2 * f] = out[2 * f + 1] = static_cast<float>(value);
    }
    return out;
}

TEST(SVCoreSystemSRCEngine, ConvertsAToneThroughTheLibrary) {
    EXPECT_FALSE(SVCoreSystemSRCEngine::make(SVCoreSRCConfig::appleReference(44100, 96000, 0)));
    EXPECT_FALSE(SVCoreSystemSRCEngine::make(SVCoreSRCConfig::appleReference(0, 96000, 2)));
    EXPECT_FALSE(SVCoreSystemSRCEngine::make(SVCoreSRCConfig::appleReference(1, 1'000'000'000, 2)));
    auto engine = SVCoreSystemSRCEngine::make(SVCoreSRCConfig::appleReference(44100, 96000, 2));
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->outputFrameCapacity(), 17833u + 4096u);

    const auto input = stereoTone(44100, 44100, 0.5);
    std::vector<float> out;
    for (std::size_t at = 0; at < input.size(); at += 2 * 20011) {
        const auto block =
            engine->processFloat32(std::span(input).subspan(at, std::min<std::size_t>(2 * 20011, input.size() - at)));
        out.insert(out.end(), block.begin(), block.end());
    }
    const auto tail = engine->finalizeFloat32();
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_NEAR(static_cast<double>(out.size() / 2), 96000.0, 2.0);
    std::vector<double> left;
    for (std::size_t f = 0; f < out.size() / 2; ++f) left.push_back(out[2 * f]);
    const auto fit = testing::fitTone(left, 96000, 1000.0);
    EXPECT_NEAR(fit.levelDBFS, 20 * std::log10(0.5), 0.01);
    EXPECT_GT(fit.sinadDB, 90.0);
    EXPECT_FALSE(engine->lastError());

    EXPECT_TRUE(engine->processFloat32(input).empty()) << "nothing after the flush";
    EXPECT_TRUE(engine->finalizeFloat32().empty());
    engine->reset();
    EXPECT_FALSE(engine->processFloat32(input).empty());
}

/// Records the chunk sizes it is offered; fails on request.
struct ScriptedConverter final : SVCoreSystemSRCEngine::Converter {
    std::vector<std::size_t>* offered;
    bool failProcess = false;
    int drainCalls = 0;
    bool endlessDrain = false;

    Step process(const float*, std::size_t frames, float*, std::size_t capacity) override {
        offered->push_back(frames);
        if (failProcess) return {0, 3, "injected failure"};
        return {frames, std::min(frames, capacity), std::nullopt};
    }
    Step drain(float*, std::size_t capacity) override {
        ++drainCalls;
        return {0, endlessDrain ? capacity : 0, std::nullopt};
    }
};

TEST(SVCoreSystemSRCEngine, ChunksDrainLimitAndStickyErrors) {
    auto sink = std::make_shared<nadrel::log::CapturingLogSink>();
    const auto previous = nadrel::log::sink();
    nadrel::log::setSink(sink);
    std::vector<std::size_t> offered;
    ScriptedConverter* current = nullptr;
    auto factory = [&](const SVCoreSRCConfig&, std::string*) {
        auto converter = std::make_unique<ScriptedConverter>();
        converter->offered = &offered;
        current = converter.get();
        return std::unique_ptr<SVCoreSystemSRCEngine::Converter>(std::move(converter));
    };
    auto engine = SVCoreSystemSRCEngine::make(SVCoreSRCConfig::appleReference(48000, 48000, 2), factory);
    ASSERT_TRUE(engine);
    const auto out = engine->processFloat32(std::vector<float>(2 * 20000 + 1, 0.1f));
    EXPECT_EQ(offered, (std::vector<std::size_t>{8192, 8192, 3616}));
    EXPECT_EQ(out.size(), 2u * 20000);

    current->endlessDrain = true;
    (void)engine->finalizeFloat32();
    EXPECT_EQ(current->drainCalls, SVCoreSystemSRCEngine::kMaxDrainCalls);

    engine->reset();
    current->failProcess = true;
    const auto partial = engine->processFloat32(std::vector<float>(2 * 100, 0.1f));
    EXPECT_EQ(partial.size(), 6u) << "what came before the failure is kept";
    ASSERT_TRUE(engine->lastError());
    EXPECT_EQ(*engine->lastError(), "injected failure");
    EXPECT_EQ(sink->linesContaining("injected failure").size(), 1u);

    // Sticky: a later clean conversion does not clear it.
    current->failProcess = false;
    (void)engine->processFloat32(std::vector<float>(2 * 100, 0.1f));
    EXPECT_EQ(engine->lastError(), "injected failure");
    nadrel::log::setSink(previous);
}

}  // namespace
}  // namespace sorvan
