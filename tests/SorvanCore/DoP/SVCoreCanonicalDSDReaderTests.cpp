/*
 * Checks the reader that turns DSF and DFF files into one plain stream of DSD bytes per channel.
 * The fixture writes the same random channels in both containers, the tests read them back in
 * pieces of various sizes, and the result is compared with slices of the original bytes. Around
 * that path they vary the phase shift, bit order, stride, seeks and source ownership, and read the
 * log lines that the reader leaves. Later tests seek while a read is under way, where bytes
 * fetched for the old position must not reach the caller.
 */
#include "SorvanCore/DoP/SVCoreCanonicalDSDReader.hpp"

#include "Platform/Log/LogSink.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "SorvanCore/DoP/SVCoreDSDDownmodulator.hpp"
#include "SorvanCore/DoP/SVCoreDoPFramePacker.hpp"
#include "SorvanCore/DoP/SVCoreDoPHex.hpp"
#include "tests/SorvanCore/DoP/DoPTestFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace sorvan {
namespace {

using namespace sorvan::testing;

/// Reads the whole remaining stream in pieces of `maxBytes` per channel.
std::vector<Bytes> drain(SVCoreCanonicalDSDReader& reader, std::int64_t maxBytes) {
    // `maxBytes` must be positive here: zero or less returns nothing at once, which would look
    // like an empty stream.
    std::vector<Bytes> out(static_cast<std::size_t>(reader.channels()));
    while (auto buffers = reader.readCanonicalBytes(maxBytes)) {
        // EXPECT is used because the ASSERT forms return without a value and do not compile in a
        // function that returns one.
        EXPECT_EQ(buffers->size(), out.size());
        for (std::size_t c = 0; c < buffers->size(); ++c) {
            EXPECT_EQ((*buffers)[c].size(), buffers->front().size());
            // A DoP frame takes 16 DSD bits, or 2 bytes, per channel, so a piece with an odd
            // length would cut a frame in half.
            EXPECT_EQ((*buffers)[c].size() % 2, 0u);
            // A limit of 1 still yields one whole frame, hence the lower bound of 2.
            EXPECT_LE(static_cast<std::int64_t>((*buffers)[c].size()), std::max<std::int64_t>(maxBytes, 2));
            out[c].insert(out[c].end(), (*buffers)[c].begin(), (*buffers)[c].end());
        }
    }
    return out;
}

// `slice` clamps both ends to the channel's length, so a range past the end gives a shorter
// result.
std::vector<Bytes> sliceAll(const std::vector<Bytes>& channels, std::size_t from, std::size_t to) {
    std::vector<Bytes> out;
    for (const auto& channel : channels) out.push_back(slice(channel, from, to));
    return out;
}

class CanonicalReaderTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so the folder and the channels
    // must come before the two files that are written from them.
    TempFolder folder;
    // 101 bytes per channel (odd) in 16-byte DSF blocks: 7 groups, the last
    // block of each channel padded with 11 zero bytes.
    std::vector<Bytes> stereo = randomChannels(2, 101, 5);
    DoPFixture dsf = writeDsf(folder, "a.dsf", stereo, DsfLayout{.blockSize = 16});
    DoPFixture dff = writeDff(folder, "a.dff", stereo);
};

// Runs the same channels through both containers. They differ at the end under a phase shift: DSF
// blocks carry zero padding that moves into the counted range, while DFF data simply stops.
TEST_F(CanonicalReaderTest, DeliversCanonicalStreamsForBothContainers) {
    struct Row {
        const char* name;
        const DoPFixture* file;
        std::int64_t phaseShift;
        std::int64_t maxBytes;
        std::vector<Bytes> expected;
    };
    const Bytes padding(11, 0);
    // What a shifted DSF delivers: the samples from `shift` on, then as many padding bytes as were
    // skipped. For shift 3 that is 98 samples and 3 zeros, 101 bytes in all. The shift may not
    // exceed the 11 padding bytes there are.
    auto withPadding = [&](std::size_t shift) {
        auto out = sliceAll(stereo, shift, 101);
        for (auto& channel : out) channel.insert(channel.end(), padding.begin(), padding.begin() + static_cast<std::ptrdiff_t>(shift));
        return out;
    };
    // An odd last byte is never delivered.
    auto even = [](std::vector<Bytes> channels) {
        // Drops the odd last byte, so 101 becomes 100 and a length of 98 stays as it is.
        for (auto& channel : channels) channel.resize(channel.size() - channel.size() % 2);
        return channels;
    };
    const Row rows[] = {
        {"dsf whole", &dsf, 0, 1000, even(sliceAll(stereo, 0, 101))},
        {"dsf small pieces", &dsf, 0, 6, even(sliceAll(stereo, 0, 101))},
        {"dsf max 1 reads 2", &dsf, 0, 1, even(sliceAll(stereo, 0, 101))},
        // Skipped bytes do not count towards the limit: padding follows.
        {"dsf phase 3", &dsf, 3, 10, even(withPadding(3))},
        {"dff whole", &dff, 0, 1000, even(sliceAll(stereo, 0, 101))},
        {"dff phase 3", &dff, 3, 8, even(sliceAll(stereo, 3, 101))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SVCoreCanonicalDSDReader reader(row.file->path, row.file->info, false, row.phaseShift, 1);
        EXPECT_EQ(drain(reader, row.maxBytes), row.expected);
        // Reading again after the end must not restart the stream or throw.
        EXPECT_EQ(reader.readCanonicalBytes(100), std::nullopt) << "end of stream stays ended";
    }
    // Facts that count fewer samples than the data holds limit every channel.
    auto limited = dff.info;
    // 400 samples are 50 bytes per channel, while the file holds 101. With a shift of 3 the
    // expected range is therefore bytes 3 to 53, still 50 bytes long.
    limited.sampleCount = 50 * 8;
    for (const std::int64_t shift : {0, 3}) {
        SCOPED_TRACE(shift);
        SVCoreCanonicalDSDReader reader(dff.path, limited, false, shift, 1);
        // Skipped bytes do not count towards the limit.
        EXPECT_EQ(drain(reader, 1000), sliceAll(stereo, static_cast<std::size_t>(shift), 50 + static_cast<std::size_t>(shift)));
    }

    SVCoreCanonicalDSDReader reader(dsf.path, dsf.info);
    // An empty result for a limit of zero or less does not mean the end: the read of 1 below still
    // delivers the first frame.
    EXPECT_EQ(reader.readCanonicalBytes(0), std::nullopt);
    EXPECT_EQ(reader.readCanonicalBytes(-4), std::nullopt);
    EXPECT_EQ(reader.readCanonicalBytes(1)->front().size(), 2u);
}

TEST_F(CanonicalReaderTest, MirrorsLeastSignificantFirstBytesUnlessAskedToKeepThem) {
    nadrel::log::ScopedCapture capture;
    ASSERT_EQ(dsf.info.bitOrder, SVCoreDSDBitOrder::lsbFirst);
    SVCoreCanonicalDSDReader mirrored(dsf.path, dsf.info);
    // The fixture keeps its channels with the most significant bit first, so a correctly mirrored
    // stream equals them directly.
    EXPECT_EQ(drain(mirrored, 100), sliceAll(stereo, 0, 100));

    SVCoreCanonicalDSDReader kept(dsf.path, dsf.info, true, 0, 1);
    // The file stores each byte reversed. With the third argument set, the reader hands out these
    // stored bytes, so the expectation is mirrored instead.
    auto asStored = sliceAll(stereo, 0, 100);
    for (auto& channel : asStored)
        for (auto& byte : channel) byte = reverseBits(byte);
    EXPECT_EQ(drain(kept, 100), asStored);

    const auto previews = capture.sink().linesContaining("[REF-DOP][SOURCE]");
    ASSERT_EQ(previews.size(), 2u);
    // The preview shows the first 16 bytes of each channel after normalization, which is why it
    // matches the unmirrored `stereo`. Each of the two readers has logged one preview.
    EXPECT_EQ(previews[0], "[REF-DOP][SOURCE] canonical preview container=dsf bitOrder=lsbFirst normalize=bit-reverse ch0=" +
                               hexPreview(slice(stereo[0], 0, 16)) + " ch1=" + hexPreview(slice(stereo[1], 0, 16)));
    EXPECT_NE(previews[1].find("normalize=lsb-passthrough ch0="), std::string::npos);

    // An MSB-first DSF (8 bits per sample) passes through; so does DFF.
    const auto msb = writeDsf(folder, "msb.dsf", stereo, DsfLayout{.blockSize = 16, .bitsPerSample = 8});
    SVCoreCanonicalDSDReader passthrough(msb.path, msb.info, false, 2, 1);
    auto shifted = sliceAll(stereo, 2, 101);
    for (auto& channel : shifted) channel.push_back(0);  // one padding byte makes it even
    EXPECT_EQ(drain(passthrough, 100), shifted);
    EXPECT_NE(capture.lines().back().find("normalize=phaseShift2+passthrough ch0="), std::string::npos);
}

// Only the log text is tested. When LSB-first bytes are kept, `lsb-passthrough` comes before the
// shift; when they are mirrored, the shift is named first. For MSB-first data the keep flag makes
// no difference to the text.
TEST_F(CanonicalReaderTest, NormalizationTextsNameEveryCombination) {
    nadrel::log::ScopedCapture capture;
    struct Row {
        const char* name;
        bool lsb, preserve;
        std::int64_t shift;
        const char* text;
    };
    const Row rows[] = {
        {"lsb", true, false, 0, "bit-reverse"},
        {"lsb kept", true, true, 0, "lsb-passthrough"},
        {"lsb kept shifted", true, true, 4, "lsb-passthrough+phaseShift4"},
        {"lsb shifted", true, false, 3, "phaseShift3+bit-reverse"},
        {"msb kept", false, true, 0, "passthrough"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto info = dsf.info;
        // The bit order is changed in the facts alone and the file stays as it was, so the text
        // follows the info that the reader is given.
        info.bitOrder = row.lsb ? SVCoreDSDBitOrder::lsbFirst : SVCoreDSDBitOrder::msbFirst;
        SVCoreCanonicalDSDReader reader(dsf.path, info, row.preserve, row.shift, 1);
        // The preview is logged by a read and not by the constructor, so one read has to succeed
        // before the last line is examined.
        ASSERT_TRUE(reader.readCanonicalBytes(4));
        EXPECT_NE(capture.lines().back().find(std::string(" normalize=") + row.text + " ch0="), std::string::npos)
            << capture.lines().back();
    }
}

TEST_F(CanonicalReaderTest, SeeksAreExactInBothContainers) {
    nadrel::log::ScopedCapture capture;
    for (const auto* file : {&dsf, &dff}) {
        SCOPED_TRACE(file->path.filename().string());
        SVCoreCanonicalDSDReader reader(file->path, file->info);
        (void)reader.readCanonicalBytes(30);
        // Frame 9 is byte 18: inside the second 16-byte DSF block.
        reader.seek(9);
        // From byte 18 there are 83 bytes left, of which 82 are delivered, so the slice ends at
        // 100.
        EXPECT_EQ(drain(reader, 7), sliceAll(stereo, 18, 100));
        reader.seek(0);
        EXPECT_EQ(drain(reader, 64), sliceAll(stereo, 0, 100));
        // Twice this frame number still fits into 64 bits, so the byte position does not overflow
        // before it is clamped.
        reader.seek(1'000'000'000'000'000'000);
        EXPECT_EQ(reader.readCanonicalBytes(10), std::nullopt) << "a seek beyond the end clamps to the end";
        // A negative frame goes to the start.
        reader.seek(-5);
        EXPECT_EQ(reader.readCanonicalBytes(4), sliceAll(stereo, 0, 4));
    }
    const auto seeks = capture.sink().linesContaining("[REF-DOP][READER][SEEK]");
    // Four seeks for each of the two files. The first four lines belong to the DSF, so index 4 is
    // the first one of the DFF.
    ASSERT_EQ(seeks.size(), 8u);
    EXPECT_EQ(seeks[0],
              "[REF-DOP][READER][SEEK] frame=9 dsdBytePerChannel=18 validBytesPerChannel=101 container=dsf stride=1 "
              "sourceDSDHz=2822400 containerOffset=92");
    // The line keeps the frame as it was asked for but shows the clamped byte 101.
    // `containerOffset` is the same 92 as for frame 9, so it marks the start of the data and not
    // the seek target.
    EXPECT_EQ(seeks[2],
              "[REF-DOP][READER][SEEK] frame=1000000000000000000 dsdBytePerChannel=101 validBytesPerChannel=101 "
              "container=dsf stride=1 sourceDSDHz=2822400 containerOffset=92");
    EXPECT_NE(seeks[4].find("container=dff"), std::string::npos);
    // Seeks and previews are information, not the default level.
    for (const auto& entry : capture.sink().entries()) {
        // Other categories may log during the test as well; only the reader's own lines are held
        // to the info level.
        if (entry.category == "ReferenceDoP") {
            EXPECT_EQ(entry.level, nadrel::log::LogLevel::info) << entry.text;
        }
    }
}

// The shift is relative to the seek target: frame 20 is byte 40, and a shift of 3 makes byte 43
// the first one delivered. A reader that applied it only once would start at 40 here.
TEST_F(CanonicalReaderTest, PhaseShiftAppliesAgainAfterASeek) {
    SVCoreCanonicalDSDReader dsfReader(dsf.path, dsf.info, false, 3, 1);
    dsfReader.seek(20);  // byte 40, in the third block group
    // 61 bytes counted from byte 40: 58 sample bytes, then padding; the odd
    // last byte is not delivered.
    auto expected = sliceAll(stereo, 43, 101);
    for (auto& channel : expected) channel.insert(channel.end(), 2, 0);
    EXPECT_EQ(drain(dsfReader, 9), expected);

    // The DFF has no padding to take in, so the 58 bytes from 43 to 101 are all there is, and
    // since that is even none is dropped.
    SVCoreCanonicalDSDReader dffReader(dff.path, dff.info, false, 3, 1);
    dffReader.seek(20);
    EXPECT_EQ(drain(dffReader, 9), sliceAll(stereo, 43, 101));
}

TEST_F(CanonicalReaderTest, StrideDownmodulatesAndOddStridesMeanOne) {
    // DSD128 stereo, 400 bytes per channel, default 4096-byte blocks.
    const auto source = randomChannels(2, 400, 11);
    const auto dsd128 = writeDsf(folder, "b.dsf", source, DsfLayout{.sampleRate = 5'644'800});
    // The expected bytes come from a single pass over the whole input. The reader works in pieces
    // of 30, so it matches only if the downmodulator's state carries over from one read to the
    // next.
    const auto expected = SVCoreDSDDownmodulator::make(2, 2)->process(source, true);
    // Every two source bytes become one, so 400 give 200.
    ASSERT_EQ(expected[0].size(), 200u);

    SVCoreCanonicalDSDReader halved(dsd128.path, dsd128.info, false, 0, 2);
    EXPECT_EQ(halved.sourceByteStride(), 2);
    EXPECT_EQ(drain(halved, 30), expected);

    // Seeking with stride 2: frame 10 is source byte 40, delivered byte 20.
    halved.seek(10);
    const auto afterSeek = drain(halved, 64);
    // The expectation uses a new downmodulator over the bytes from 40 on, because the history
    // before the target must not influence the output after a seek.
    const auto fromByte40 = SVCoreDSDDownmodulator::make(2, 2)->process(sliceAll(source, 40, 400), true);
    EXPECT_EQ(afterSeek, fromByte40) << "the downmodulator starts fresh at the seek target";

    // Stride 3 has no downmodulator; it is taken as 1 everywhere, so a seek
    // lands on the byte that the delivered stream counts.
    SVCoreCanonicalDSDReader odd(dsd128.path, dsd128.info, false, 0, 3);
    EXPECT_EQ(odd.sourceByteStride(), 1);
    // With a stride of 1, frame 10 is byte 20. Counting with the requested 3 would have landed on
    // byte 60.
    odd.seek(10);
    EXPECT_EQ(drain(odd, 50), sliceAll(source, 20, 400));
}

TEST_F(CanonicalReaderTest, ByteSourceFormOwnsOnlyWhenTold) {
    const auto bytes = makeDff(stereo);
    auto borrowed = std::make_shared<HookedByteSource>(bytes);
    {
        // The last argument decides ownership. The inner scope ends before the count is examined,
        // so neither `close()` nor the destructor may close a borrowed source.
        SVCoreCanonicalDSDReader reader(borrowed, dff.info, false, 0, 1, false);
        // There is no file path in this form, so the reader makes up a name that starts with the
        // container. `rfind` from position 0 that returns 0 is a prefix test.
        EXPECT_EQ(reader.url().string().rfind("remote-dff-", 0), 0u) << reader.url();
        EXPECT_EQ(drain(reader, 50), sliceAll(stereo, 0, 100));
        reader.close();
    }
    EXPECT_EQ(borrowed->closeCount(), 0);

    auto owned = std::make_shared<HookedByteSource>(bytes);
    // An answer may be shorter than asked for, so the reader has to go on reading until it has
    // what it needs and must not take a short piece for the end.
    owned->maxPiece() = 7;  // a network source answering in small pieces
    SVCoreCanonicalDSDReader reader(owned, dff.info, false, 0, 1, true);
    EXPECT_EQ(drain(reader, 50), sliceAll(stereo, 0, 100));
    reader.close();
    // The second call must find the reader closed and leave the source alone, so the count stays
    // at 1.
    reader.close();
    EXPECT_EQ(owned->closeCount(), 1);
    // Seeking does not reopen a closed reader.
    reader.seek(0);
    EXPECT_EQ(reader.readCanonicalBytes(10), std::nullopt) << "a closed reader is not read again";
}

TEST_F(CanonicalReaderTest, FailuresArePassedOnOrTyped) {
    auto failing = std::make_shared<HookedByteSource>(makeDff(stereo));
    failing->failOnRead() = 0;
    SVCoreCanonicalDSDReader reader(failing, dff.info, false, 0, 1, false);
    // The source's own exception type has to arrive unchanged. The constructor stands outside the
    // check, so it must succeed and leave the failure to the read.
    EXPECT_THROW((void)reader.readCanonicalBytes(10), InjectedReadFailure);

    // A DSF group that does not split evenly between the channels.
    auto info = dsf.info;
    // One group is 2 channels of 16 bytes. The 33rd byte starts a second group that cannot be
    // shared between two channels.
    info.dataLength = 2 * 16 + 1;
    SVCoreCanonicalDSDReader malformed(dsf.path, info);
    try {
        (void)drain(malformed, 100);
        ADD_FAILURE() << "malformed group accepted";
    } catch (const SVCoreDSDDecoderError& error) {
        EXPECT_EQ(error.kind(), SVCoreDSDDecoderError::Case::invalidHeader);
        EXPECT_EQ(error.description(), "Invalid DSD header");
    }

    auto hostile = dsf.info;
    // An absurd channel count is refused by the constructor, before any data is read through it.
    hostile.channels = 100'000;
    EXPECT_THROW(SVCoreCanonicalDSDReader(dsf.path, hostile), SVCoreDSDDecoderError);
    EXPECT_THROW(SVCoreCanonicalDSDReader(folder / "missing.dsf", dsf.info), SVCoreDSDDecoderError);

    std::stop_source stop;
    // Stop is requested before the read begins, so the call must throw instead of delivering a
    // first buffer.
    stop.request_stop();
    SVCoreCanonicalDSDReader cancelled(dsf.path, dsf.info);
    EXPECT_THROW((void)cancelled.readCanonicalBytes(10, stop.get_token()), nadrel::CancellationError);
}

// A read remembers the generation it began with and a seek raises it. When the piece arrives and
// the numbers differ, the bytes gathered so far are thrown away and reading goes on from the new
// position.
TEST_F(CanonicalReaderTest, ASeekDuringAReadDropsTheStaleWork) {
    nadrel::log::ScopedCapture capture;
    for (const bool isDSF : {true, false}) {
        SCOPED_TRACE(isDSF ? "dsf" : "dff");
        const auto& file = isDSF ? dsf : dff;
        auto source = std::make_shared<HookedByteSource>(isDSF ? makeDsf(stereo, 808, DsfLayout{.blockSize = 16})
                                                               : makeDff(stereo));
        // Pieces of 8 bytes make one request take several source reads. The seek comes during the
        // second, so two pieces, or 16 bytes, are dropped, as the log line below states.
        source->maxPiece() = 8;
        SVCoreCanonicalDSDReader reader(source, file.info, false, 0, 1, false);
        // Another thread seeks while the second piece of a read is out.
        source->onRead = [&](long index) {
            if (index == 1) reader.seek(5);
        };
        // Frame 5 is byte 10. Nothing from before the seek may appear, not even the first piece
        // that had already arrived.
        EXPECT_EQ(drain(reader, 100), sliceAll(stereo, 10, 100));
        EXPECT_FALSE(capture.sink().linesContaining(isDSF ? "[DSD][READER][GENERATION_DROP] phase=processDSF old=0 current=1 droppedBytes=16"
                                                          : "[DSD][READER][GENERATION_DROP] phase=processDFF old=0 current=1 droppedBytes=16")
                         .empty())
            << ::testing::PrintToString(capture.lines());
        for (const auto& entry : capture.sink().entries()) {
            if (entry.text.starts_with("[DSD][READER][GENERATION_DROP]")) {
                EXPECT_EQ(entry.level, nadrel::log::LogLevel::error) << entry.text;
            }
        }
    }
}

// A reading thread and a seeking thread at once (run under TSan too): every
// delivered buffer must be one contiguous piece of the stream, the same
// piece for both channels, never bytes from before and after a seek mixed.
TEST_F(CanonicalReaderTest, SeeksFromAnotherThreadNeverMixPositions) {
    nadrel::log::ScopedCapture capture;
    // Random data makes a position recognisable: a 50-byte buffer joined from two places has
    // practically no match in the channel.
    const auto longer = randomChannels(2, 6000, 31);
    for (const bool isDSF : {true, false}) {
        SCOPED_TRACE(isDSF ? "dsf" : "dff");
        const auto file = isDSF ? writeDsf(folder, "t.dsf", longer, DsfLayout{.blockSize = 64})
                                : writeDff(folder, "t.dff", longer);
        SVCoreCanonicalDSDReader reader(file.path, file.info, false, 0, 1);
        std::atomic<bool> seeking{true};
        // Filled by the reading thread alone and examined after the join, so it needs no lock.
        std::vector<std::vector<Bytes>> delivered;
        std::thread readerThread([&] {
            // While seeks go on, an empty result only means that the end was reached for now; the
            // next seek can move the reader back, so the loop continues.
            while (seeking.load()) {
                if (auto buffers = reader.readCanonicalBytes(50)) {
                    delivered.push_back(std::move(*buffers));
                } else {
                    std::this_thread::yield();
                }
            }
            // The seeks are over: the rest of the stream from the last one.
            while (auto buffers = reader.readCanonicalBytes(50)) delivered.push_back(std::move(*buffers));
        });
        std::mt19937 random(isDSF ? 1 : 2);
        for (int i = 0; i < 200; ++i) {
            // The 3000 frames cover the 6000 bytes exactly, so every target lies inside the stream
            // and at least one frame follows it. The seeds repeat the targets, not the timing
            // between the threads.
            reader.seek(static_cast<std::int64_t>(random() % 3000));
            std::this_thread::yield();
        }
        // Cleared only after the last seek, so the thread's final loop runs undisturbed to the end
        // of the stream.
        seeking = false;
        readerThread.join();

        ASSERT_FALSE(delivered.empty());
        for (const auto& buffers : delivered) {
            // Finds the buffer in channel 0 and then expects channel 1 to hold the bytes from the
            // same offset.
            const auto at = std::search(longer[0].begin(), longer[0].end(), buffers[0].begin(), buffers[0].end());
            ASSERT_NE(at, longer[0].end());
            const auto offset = static_cast<std::size_t>(at - longer[0].begin());
            ASSERT_EQ(buffers[1], slice(longer[1], offset, offset + buffers[1].size()));
        }
    }
}

TEST_F(CanonicalReaderTest, SourceDescriptionAndTiming) {
    const auto description = SVCoreCanonicalDSDSourceDescription::make(dsf.path);
    // The carrier runs at one sixteenth of the DSD rate: 2822400 / 16 = 176400.
    EXPECT_EQ(description.carrierSampleRate, 176'400);
    EXPECT_EQ(description.channelCount(), 2);
    // Integer division: 808 samples give 50 frames, and the half frame left over is not counted,
    // in step with the odd byte that is not delivered. The duration below still uses all 808
    // samples.
    EXPECT_EQ(description.dopFrameCount(), 101u * 8 / 16);
    EXPECT_DOUBLE_EQ(description.durationSeconds(), 808.0 / 2'822'400);

    // Three times the DSD64 rate passes the header parser, which `writeDsf` has already run, and
    // is refused only when a carrier rate is looked up.
    const auto odd = writeDsf(folder, "odd.dsf", stereo, DsfLayout{.sampleRate = 3 * 2'822'400});
    try {
        (void)SVCoreCanonicalDSDSourceDescription::make(odd.path);
        ADD_FAILURE() << "a rate without carrier was accepted";
    } catch (const SVCoreDoPFramePackerError& error) {
        EXPECT_EQ(error.description(), "Unsupported DSD sample rate for DoP carrier mapping: 8467200.0");
    }

    SVCoreCanonicalDSDReader reader(dsf.path, dsf.info);
    (void)drain(reader, 10);
    const auto timing = reader.timingSnapshot();
    // 100 bytes in pieces of 10 take ten delivering calls, and one more finds the end.
    EXPECT_GE(timing.readCalls, 10);
    // The total includes the time spent in source reads, so it cannot be smaller.
    EXPECT_GE(timing.totalSeconds, timing.readSeconds);
    EXPECT_GT(timing.readSeconds, 0);
}

}  // namespace
}  // namespace sorvan
