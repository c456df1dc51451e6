#include "Nadrel/DirectOutput/DSDPCMSource.hpp"
#include "Nadrel/DirectOutput/DSDPCMSourceStream.hpp"
#include "Nadrel/DirectOutput/ExclusivePCMError.hpp"
#include "Platform/Log/LogSink.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "SorvanCore/DSD/SVCoreFileByteSource.hpp"
#include "tests/Nadrel/DirectOutput/DSDSourceTestSupport.hpp"
#include "tests/Support/TempFolder.hpp"
#include "tests/Support/TestWaiting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace nadrel {
namespace {

sorvan::SVCoreAudioDeviceCapability dsdVerifiedRates(std::vector<double> rates) {
    return sorvan::SVCoreAudioDeviceCapability(rates, rates, std::nullopt);
}

std::vector<std::uint8_t> dsdBytesOf(const std::vector<PCMBuffer>& buffers) {
    std::vector<std::uint8_t> out;
    for (const auto& buffer : buffers) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.samples.data());
        out.insert(out.end(), bytes, bytes + buffer.samples.size() * sizeof(float));
    }
    return out;
}

std::vector<PCMBuffer> drainDSDStream(PCMSourceStream& stream) {
    std::vector<PCMBuffer> buffers;
    while (auto buffer = stream.nextBuffer()) buffers.push_back(std::move(*buffer));
    return buffers;
}

TEST(DSDSeekPlanTest, PlansPrimeTheFilterAndPublishWholeFrames) {
    sorvan::SVCoreDSDSourceInfo dsd64;
    dsd64.sampleRate = 2'822'400;
    dsd64.channels = 2;
    dsd64.sampleCount = 60ull * 2'822'400;
    dsd64.dataOffset = 92;
    dsd64.dataLength = dsd64.sampleCount / 8 * 2;
    dsd64.dsfBlockSize = 4096;

    struct Row {
        const char* name;
        std::uint64_t requested;
        std::int64_t factor;
        std::optional<std::uint64_t> published;
        std::uint64_t preroll;
        std::int64_t dropped;
    };
    const Row rows[] = {
        {"10 s at factor 16", 28'224'000, 16, 28'224'000, 28'223'872, 8},
        {"0.00001 s at factor 32", 28, 32, 0, 0, 0},
        {"factor 64 inside the first block", 1000, 64, 960, 832, 2},
        {"factor 128", 28'224'100, 128, 28'224'000, 28'223'872, 1},
        {"factor 8 has no priming length", 1000, 8, std::nullopt, 0, 0},
        {"past the end", 60ull * 2'822'400 + 200, 16, std::nullopt, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto plan = DSDSeekPlan::make(row.requested, dsd64, row.factor);
        ASSERT_EQ(plan.has_value(), row.published.has_value());
        if (!plan) continue;
        EXPECT_EQ(plan->requestedSample, row.requested);
        EXPECT_EQ(plan->publishedFromSample, *row.published);
        EXPECT_EQ(plan->prerollStartSample, row.preroll);
        EXPECT_EQ(plan->framesConsumedBeforePublish, row.dropped);
        EXPECT_EQ(plan->primingPrerollDSDSamples, 128u);
        // DSF reads start at a block group: 4096 bytes = 32768 samples.
        EXPECT_EQ(plan->alignmentSkipDSDSamples, row.preroll % 32768);
        EXPECT_EQ(plan->alignmentSkipPCMFrames, static_cast<std::int64_t>(row.preroll % 32768) / row.factor);
        EXPECT_EQ(plan->alignmentResidualDSDSamples, 0u);
    }
}

class DSDPCMSourceTest : public ::testing::Test {
protected:
    std::shared_ptr<sorvan::SVCoreFileByteSource> fixture(const std::string& name, std::int64_t rate, double seconds,
                                                          bool dff = false, int channels = 2) {
        testing::writeDSDFixture(folder / name, rate, seconds, dff, channels);
        return std::make_shared<sorvan::SVCoreFileByteSource>(folder / name);
    }
    testing::TempFolder folder;
};

TEST_F(DSDPCMSourceTest, DecidesTheRateAndTheDecimation) {
    struct Row {
        const char* name;
        std::int64_t dsdRate;
        std::vector<double> deviceRates;
        std::optional<std::int64_t> factor;  // none: refused
        double rate;
        const char* logLine;
    };
    const Row rows[] = {
        {"DSD128 on 352.8 kHz", 5'644'800, {44100, 352800}, 16, 352800, "dsd-rate-decision result=accepted decimation=16 "},
        {"DSD64 on 88.2 kHz", 2'822'400, {44100, 88200}, 32, 88200, "dsd-rate-decision result=accepted decimation=32 "},
        {"DSD64 on 44.1 kHz", 2'822'400, {44100}, 64, 44100, "dsd-rate-decision result=accepted decimation=64 "},
        {"DSD256 on 44.1 kHz needs 256", 11'289'600, {44100}, std::nullopt, 44100,
         "dsd-rate-decision result=unverified-decimation target=44100 decimation=256"},
        {"no usable rate", 2'822'400, {}, std::nullopt, 176400, "dsd-rate-decision result=refused "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log::ScopedCapture capture;
        auto bytes = fixture("rate.dsf", row.dsdRate, 0.05);
        try {
            DSDPCMSource source(bytes, dsdVerifiedRates(row.deviceRates), std::nullopt,
                                sorvan::SVCorePCMSourceTransport::localFile);
            ASSERT_TRUE(row.factor) << "accepted";
            EXPECT_EQ(source.options().decimationFactor, *row.factor);
            EXPECT_EQ(source.format().sampleRate, row.rate);
            EXPECT_EQ(source.format().channelCount, 2);
            EXPECT_TRUE(source.format().interleaved);
            EXPECT_EQ(source.options().flushFrameCount, 4096);
            EXPECT_EQ(capture.sink()
                          .linesContaining("pcm-source=dsd source=" + std::to_string(row.dsdRate) + "Hz/2ch decimation=" +
                                           std::to_string(*row.factor) + " output=" +
                                           std::to_string(static_cast<int>(row.rate)) + "Hz/float32")
                          .size(),
                      1u);
        } catch (const ExclusivePCMError& error) {
            ASSERT_FALSE(row.factor) << error.description();
            EXPECT_EQ(error.errorCase(), ExclusivePCMError::Case::unsupportedSampleRate);
            EXPECT_EQ(error.target(), row.rate);
        }
        EXPECT_EQ(capture.sink().linesContaining(row.logLine).size(), 1u);
    }
}

TEST_F(DSDPCMSourceTest, FactsAndStreamsFromTheStartAndFromASeek) {
    auto bytes = fixture("track.dsf", 2'822'400, 2.0);
    log::ScopedCapture capture;
    const SourceFormatFacts declared{"dsf", 2'822'400.0, 1, 2};
    DSDPCMSource source(bytes, dsdVerifiedRates({176400}), declared, sorvan::SVCorePCMSourceTransport::remoteRange);
    EXPECT_EQ(source.verifiedSource(), (SourceFormatFacts{"dsf", 2'822'400.0, 1, 2}));
    EXPECT_EQ(source.declaredSource(), declared);
    EXPECT_EQ(source.decodeTransform(), DecodeTransform::lossy);
    EXPECT_FALSE(source.lossyTranscode());
    EXPECT_FALSE(source.localFileURL());
    EXPECT_EQ(source.transport(), sorvan::SVCorePCMSourceTransport::remoteRange);
    EXPECT_EQ(source.channelFacts(), (sorvan::SVCorePCMChannelFacts{2, std::nullopt}));
    ASSERT_TRUE(source.duration());
    EXPECT_DOUBLE_EQ(*source.duration(), 2.0);

    // From the start: exactly what the decoder gives.
    const auto whole = testing::decodeAllFloat(*bytes, source.options());
    auto fromStart = source.makeStream(-1);
    EXPECT_EQ(fromStart->timelineStartTime(), 0);
    const auto startBuffers = drainDSDStream(*fromStart);
    EXPECT_TRUE(dsdBytesOf(startBuffers) == whole);
    const std::int64_t totalFrames = static_cast<std::int64_t>(whole.size() / 8);
    EXPECT_EQ(totalFrames, 2 * 176400);

    // From 1 s: the first delivered frame is the one of the published sample.
    auto seeked = source.makeStream(1.0);
    EXPECT_EQ(seeked->timelineStartTime(), 1.0);
    std::int64_t frames = 0;
    for (const auto& buffer : drainDSDStream(*seeked)) frames += buffer.frameLength();
    EXPECT_EQ(frames, totalFrames - 176400);
    EXPECT_EQ(capture.sink()
                  .linesContaining("dsd-seek time=1.000 container=dsf requestedSample=2822400 prerollStartSample=2822272 "
                                   "publishedFromSample=2822400 dspHistorySamples=0 primingPrerollDSDSamples=128 "
                                   "alignmentSkipDSDSamples=4224 alignmentSkipPCMFrames=264 "
                                   "alignmentResidualDSDSamples=0 framesConsumedBeforePublish=8")
                  .size(),
              1u);

    // Past the end: no plan, a typed error; NaN counts as 0.
    try {
        source.makeStream(3.0);
        ADD_FAILURE() << "no error";
    } catch (const ExclusivePCMError& error) {
        EXPECT_EQ(error.errorCase(), ExclusivePCMError::Case::unsupportedFormat);
    }
    EXPECT_THROW(source.makeStream(1e30), ExclusivePCMError);
    EXPECT_EQ(source.makeStream(std::nan(""))->timelineStartTime(), 0);
}

TEST_F(DSDPCMSourceTest, MonoAndDffSources) {
    auto mono = fixture("mono.dff", 5'644'800, 0.2, true, 1);
    DSDPCMSource source(mono, dsdVerifiedRates({352800}), std::nullopt, sorvan::SVCorePCMSourceTransport::localFile);
    EXPECT_EQ(source.format().channelCount, 1);
    EXPECT_EQ(source.verifiedSource().codec, "dff");
    const auto buffers = drainDSDStream(*source.makeStream(0.1));
    ASSERT_FALSE(buffers.empty());
    EXPECT_EQ(buffers.front().channels, 1);
}

/// A decoder stand-in that hands over chunks of the given frame counts
/// (stereo, each frame's samples numbered in order), then fails if asked.
DSDPCMSourceStream::DecodeFunction dsdChunks(std::vector<int> frameCounts, bool failAtEnd = false) {
    return [frameCounts, failAtEnd](const sorvan::SVCoreDSDCancellationTest& shouldCancel,
                                    const sorvan::SVCoreDSDByteChunkHandler& onChunk) {
        float next = 0;
        for (const int frames : frameCounts) {
            if (shouldCancel()) throw CancellationError();
            std::vector<float> samples(static_cast<std::size_t>(frames * 2));
            for (auto& sample : samples) sample = next++;
            onChunk({reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * sizeof(float)});
        }
        if (failAtEnd) throw sorvan::SVCoreDSDDecoderError::ioError("disk gone");
    };
}

TEST(DSDPCMSourceStreamTest, DropsPrimingFramesAcrossChunksAndDeliversInOrder) {
    const auto format = *sorvan::SVCorePCMFormatFactory::make(176400, 2, std::nullopt, true);
    DSDPCMSourceStream stream(dsdChunks({5, 6, 4}), format, 8, 0.5);
    stream.start();
    const auto first = stream.nextBuffer();
    ASSERT_TRUE(first);
    // 5 frames dropped whole, then 3 of the next 6: frames 8..10 remain.
    EXPECT_EQ(first->frameLength(), 3);
    EXPECT_EQ(first->samples, (std::vector<float>{16, 17, 18, 19, 20, 21}));
    EXPECT_EQ(stream.nextBuffer()->frameLength(), 4);
    EXPECT_FALSE(stream.nextBuffer()) << "the last chunk delivered, then the end";
    EXPECT_FALSE(stream.nextBuffer());
    EXPECT_EQ(stream.timelineStartTime(), 0.5);
}

TEST(DSDPCMSourceStreamTest, AFailureFollowsEveryChunkBeforeIt) {
    const auto format = *sorvan::SVCorePCMFormatFactory::make(176400, 2, std::nullopt, true);
    DSDPCMSourceStream stream(dsdChunks({2, 2, 2}, true), format, 0, 0);
    stream.start();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(stream.nextBuffer()) << i;
    EXPECT_THROW(stream.nextBuffer(), sorvan::SVCoreDSDDecoderError);

    // Cancelled: none, even with a failure stored.
    DSDPCMSourceStream cancelled(dsdChunks({2}, true), format, 0, 0);
    cancelled.start();
    cancelled.cancel();
    EXPECT_FALSE(cancelled.nextBuffer());
}

TEST(DSDPCMSourceStreamTest, CancelWakesTheConsumerAndDroppingStopsTheDecoder) {
    const auto format = *sorvan::SVCorePCMFormatFactory::make(176400, 2, std::nullopt, true);
    std::atomic<bool> decoderReturned{false};
    std::atomic<int> chunks{0};
    // A decoder that never ends by itself: it produces until asked to stop.
    const auto endless = [&](const sorvan::SVCoreDSDCancellationTest& shouldCancel,
                             const sorvan::SVCoreDSDByteChunkHandler& onChunk) {
        std::vector<float> samples(64, 0.5f);
        while (!shouldCancel()) {
            ++chunks;
            onChunk({reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * sizeof(float)});
        }
        decoderReturned = true;
    };
    {
        // A consumer waiting on a stream whose decoder has nothing yet.
        std::atomic<bool> release{false};
        auto idle = std::make_shared<DSDPCMSourceStream>(
            [&](const sorvan::SVCoreDSDCancellationTest& shouldCancel, const sorvan::SVCoreDSDByteChunkHandler&) {
                while (!shouldCancel() && !release) std::this_thread::yield();
            },
            format, 0, 0);
        idle->start();
        std::optional<PCMBuffer> got = PCMBuffer{};
        std::thread consumer([&] { got = idle->nextBuffer(); });
        idle->cancel();
        consumer.join();
        EXPECT_FALSE(got);
    }
    {
        auto stream = std::make_shared<DSDPCMSourceStream>(endless, format, 0, 0);
        stream->start();
        ASSERT_TRUE(stream->nextBuffer());
        // The producer is now blocked on the full slot; dropping the stream
        // without cancel() must still stop and join it.
        stream.reset();
        EXPECT_TRUE(testing::waitUntil([&] { return decoderReturned.load(); }));
        EXPECT_LE(chunks.load(), 3) << "never more than one chunk ahead";
    }
}

}  // namespace
}  // namespace nadrel
