#include "Platform/Media/FfmpegDecoder.hpp"
#include "tests/Support/JoinedMedia.hpp"
#include "tests/Support/LoopbackHttpServer.hpp"
#include "tests/Support/ReferringBodies.hpp"
#include "tests/Support/TempFolder.hpp"
#include "tests/Support/UdpSocketWatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
#define NADREL_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NADREL_HEAP_HOOKS 1
#endif
#endif
#ifdef NADREL_HEAP_HOOKS
// From the sanitizer runtime's allocator interface (GCC installs no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

namespace nadrel::media {
namespace {

using testing::JoinedCodec;
using testing::JoinedPart;
using testing::kJoinedSineAmplitude;

/// Bytes held in memory, read in pieces of at most 4096 as a network
/// reader may answer.
class MemoryReader final : public FfmpegByteReader {
public:
    explicit MemoryReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
    std::size_t readAt(std::int64_t offset, std::span<std::byte> out, std::stop_token) override {
        if (offset < 0 || static_cast<std::size_t>(offset) >= bytes_.size()) return 0;
        const std::size_t count = std::min({out.size(), std::size_t{4096}, bytes_.size() - static_cast<std::size_t>(offset)});
        std::memcpy(out.data(), bytes_.data() + offset, count);
        return count;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

/// Every frame of a decoder, interleaved.
std::vector<float> decodeAll(FfmpegDecoder& decoder) {
    std::vector<float> samples;
    while (decoder.read(samples, 4093) > 0) {
    }
    return samples;
}

/// The largest magnitude of channel `channel` over frames [from, to).
float peak(const std::vector<float>& samples, std::size_t channels, std::size_t channel, std::size_t from,
           std::size_t to) {
    float largest = 0;
    for (std::size_t frame = from; frame < to && (frame + 1) * channels <= samples.size(); ++frame)
        largest = std::max(largest, std::abs(samples[frame * channels + channel]));
    return largest;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

#ifdef NADREL_HEAP_HOOKS
/// The sanitizer's allocator hooks count the bytes live on the heap, so a
/// test can read the highest point a call reached (all threads included).
struct HeapPeak {
    static inline std::atomic<std::int64_t> live{0};
    static inline std::atomic<std::int64_t> highest{0};

    static void onAllocate(const volatile void*, std::size_t size) {
        const auto now = live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
                         static_cast<std::int64_t>(size);
        auto seen = highest.load(std::memory_order_relaxed);
        while (now > seen && !highest.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }
    static void onFree(const volatile void* pointer) {
        // Called before the block is released, so its size is still known.
        live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)),
                       std::memory_order_relaxed);
    }
    static inline std::int64_t startLevel = 0;

    /// Starts counting from the current level; false when hooks are not available.
    static bool start() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onAllocate, &onFree) != 0;
        startLevel = live.load();
        highest.store(startLevel);
        return installed;
    }
    /// The most bytes live since start() beyond the level it started from.
    static std::int64_t growth() { return highest.load() - startLevel; }
};
#endif

class FfmpegDecoderJoined : public ::testing::TestWithParam<JoinedCodec> {
protected:
    testing::TempFolder folder;
};

// A stereo passage then a mono one (and the other way round), as `cat` of two
// files makes it: every frame comes out at the opened channel count, a mono
// passage in a stereo stream is copied to both sides at its own level, and a
// stereo passage in a mono stream is averaged.
TEST_P(FfmpegDecoderJoined, AChannelChangeIsMixedToTheOpenedCountToTheEnd) {
    const auto& codec = GetParam();
    struct Row {
        const char* name;
        std::vector<JoinedPart> parts;
    };
    const std::vector<Row> rows{
        {"stereo-then-mono", {{2, 44100, 1.0, 440}, {1, 44100, 1.0, 660}}},
        {"mono-then-stereo", {{1, 44100, 1.0, 660}, {2, 44100, 1.0, 440}}},
        {"stereo-mono-stereo", {{2, 44100, 0.6, 440}, {1, 44100, 0.6, 660}, {2, 44100, 0.6, 440}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto file = testing::makeJoined(folder.path(), row.name, codec, row.parts);
        ASSERT_FALSE(file.empty()) << "ffmpeg could not make " << row.name;
        const auto decoder = FfmpegDecoder::openFile(file);
        const auto opened = static_cast<std::size_t>(row.parts.front().channels);
        EXPECT_EQ(decoder->info().channels, static_cast<std::int64_t>(opened));
        EXPECT_EQ(decoder->info().sampleRate, 44100);
        const auto samples = decodeAll(*decoder);
        ASSERT_EQ(samples.size() % opened, 0u);
        const auto frames = samples.size() / opened;
        double seconds = 0;
        for (const auto& part : row.parts) seconds += part.seconds;
        // Encoder delay and padding of each part stay in a joined file.
        EXPECT_NEAR(static_cast<double>(frames) / 44100, seconds, 0.1) << frames << " frames";

        // The middle of each part, clear of the seams.
        double start = 0;
        for (const auto& part : row.parts) {
            const auto from = static_cast<std::size_t>((start + 0.2) * 44100);
            const auto to = static_cast<std::size_t>((start + part.seconds - 0.2) * 44100);
            start += part.seconds;
            const float first = peak(samples, opened, 0, from, to);
            if (opened == 2 && part.channels == 1) {
                EXPECT_NEAR(first, kJoinedSineAmplitude, 0.02);
                EXPECT_NEAR(peak(samples, opened, 1, from, to), first, 1e-6);
                for (std::size_t frame = from; frame < to; ++frame)
                    ASSERT_EQ(samples[frame * 2], samples[frame * 2 + 1]) << frame;
            } else if (opened == 2) {
                EXPECT_NEAR(first, kJoinedSineAmplitude, 0.02);
                EXPECT_LT(peak(samples, opened, 1, from, to), 0.01);
            } else if (part.channels == 2) {
                EXPECT_NEAR(first, kJoinedSineAmplitude / 2, 0.015);
            } else {
                EXPECT_NEAR(first, kJoinedSineAmplitude, 0.02);
            }
        }
    }
}

// Files joined at another rate: the layer never converts rate, so the read
// fails with its own error once the new rate arrives, after delivering the
// frames before it; the same bytes through a custom reader fail the same way.
TEST_P(FfmpegDecoderJoined, ARateChangeFailsTheReadWithATypedError) {
    const auto& codec = GetParam();
    const auto file = testing::makeJoined(folder.path(), "rates", codec, {{2, 44100, 1.0, 440}, {1, 22050, 1.0, 660}});
    ASSERT_FALSE(file.empty());
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    for (const bool custom : {false, true}) {
        SCOPED_TRACE(custom ? "reader" : "file");
        const auto decoder = custom ? FfmpegDecoder::openReader(std::make_shared<MemoryReader>(bytes))
                                    : FfmpegDecoder::openFile(file);
        const auto opened = decoder->info().sampleRate;
        std::vector<float> samples;
        try {
            while (decoder->read(samples, 4096) > 0) {
            }
            ADD_FAILURE() << "no error after " << samples.size() << " samples";
        } catch (const FfmpegError& error) {
            ASSERT_EQ(error.errorCase(), FfmpegError::Case::sampleRateChanged) << error.what();
            const std::int64_t changed = opened == 44100 ? 22050 : 44100;
            EXPECT_EQ(error.sampleRate(), changed);
            EXPECT_EQ(std::string(error.what()), "The audio stream changes its sample rate from " +
                                                     std::to_string(static_cast<std::int64_t>(opened)) + " Hz to " +
                                                     std::to_string(changed) + " Hz part-way through.");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegDecoderJoined, ::testing::ValuesIn(testing::joinedCodecs()),
                         testing::JoinedCodecTestName());

// A 106-byte WAV declaring 181 channels is refused from its header, before
// FFmpeg probes it: quickly and without the memory probing would take.
// Nine channels (made by sox) are one more than any output takes; eight play.
TEST(FfmpegDecoder, ChannelCountsNoOutputTakesAreRefusedBeforeProbing) {
    testing::TempFolder folder;
    const auto bytes = testing::wavDeclaringChannels(181);
    ASSERT_EQ(bytes.size(), 106u);
    const auto wav = folder / "many.wav";
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    for (const bool custom : {false, true}) {
        SCOPED_TRACE(custom ? "reader" : "file");
#ifdef NADREL_HEAP_HOOKS
        const bool counting = HeapPeak::start();
#endif
        const double cpuBefore = threadCpuSeconds();
        try {
            if (custom)
                FfmpegDecoder::openReader(std::make_shared<MemoryReader>(bytes));
            else
                FfmpegDecoder::openFile(wav);
            ADD_FAILURE() << "no error";
        } catch (const FfmpegError& error) {
            EXPECT_EQ(error.errorCase(), FfmpegError::Case::tooManyChannels);
            EXPECT_EQ(error.channels(), 181);
            EXPECT_STREQ(error.what(), "The audio stream has 181 channels; no output takes more than 8.");
        }
        // Processor time of this thread, which a loaded machine does not inflate.
        EXPECT_LT(threadCpuSeconds() - cpuBefore, 0.1);
#ifdef NADREL_HEAP_HOOKS
        if (counting) {
            EXPECT_GT(HeapPeak::growth(), 0);  // the hooks do count
            EXPECT_LT(HeapPeak::growth(), 64 << 20);
        }
#endif
    }

    const auto nine = folder / "nine.wav";
    const auto eight = folder / "eight.wav";
    ASSERT_EQ(std::system(("sox -q -n -r 44100 -c 9 -b 16 '" + nine.string() + "' synth 0.1 sine 440").c_str()), 0);
    ASSERT_EQ(std::system(("sox -q -n -r 44100 -c 8 -b 16 '" + eight.string() + "' synth 0.1 sine 440").c_str()), 0);
    try {
        FfmpegDecoder::openFile(nine);
        ADD_FAILURE() << "no error";
    } catch (const FfmpegError& error) {
        EXPECT_EQ(error.errorCase(), FfmpegError::Case::tooManyChannels);
        EXPECT_EQ(error.channels(), 9);
    }
    const auto decoder = FfmpegDecoder::openFile(eight);
    EXPECT_EQ(decoder->info().channels, 8);
    EXPECT_EQ(decodeAll(*decoder).size(), 4410u * 8);
}

// Lossless decoding stays strict while lossy decoders may skip a refused
// packet: a FLAC whose frame bytes are damaged is an error, not concealed.
TEST(FfmpegDecoder, ADamagedLosslessFrameIsAnError) {
    testing::TempFolder folder;
    const auto wav = folder / "a.wav";
    const auto flac = folder / "a.flac";
    ASSERT_EQ(std::system(("sox -q -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 1 sine 440 sine 1000").c_str()), 0);
    ASSERT_EQ(std::system(("flac -s -f --no-padding -o '" + flac.string() + "' '" + wav.string() + "'").c_str()), 0);
    std::fstream file(flac, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(flac) / 2));
    file.write("\x55\xAA\x55\xAA\x55\xAA\x55\xAA", 8);
    file.close();
    const auto decoder = FfmpegDecoder::openFile(flac);
    try {
        decodeAll(*decoder);
        ADD_FAILURE() << "no error";
    } catch (const FfmpegError& error) {
        EXPECT_EQ(error.errorCase(), FfmpegError::Case::decodeFailed) << error.what();
    }
}

// Every audio container a server stores or transcodes to opens, by path and
// through a reader alike. A body that describes media held elsewhere does
// not: it fails to open (a reference movie opens as a movie with no audio
// stream), and FFmpeg neither fetches what it names nor binds the UDP
// ports an SDP description or a reference movie names.
TEST(FfmpegDecoder, TheAudioContainersPlayedOpenAndBodiesNamingMediaElsewhereDoNot) {
    testing::TempFolder folder;
    struct Played {
        const char* file;
        const char* encoder;  // ffmpeg output options
        const char* container;
    };
    const Played played[] = {
        {"a.flac", "-c:a flac", "flac"},
        {"a.mp3", "-c:a libmp3lame -b:a 128k", "mp3"},
        {"a.opus", "-c:a libopus -b:a 96k", "ogg"},
        {"a.ogg", "-c:a libvorbis", "ogg"},
        {"a.wav", "-c:a pcm_s24le", "wav"},
        {"a.aiff", "-c:a pcm_s16be", "aiff"},
        {"a.caf", "-c:a alac", "caf"},
        {"alac.m4a", "-c:a alac", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"aac.m4a", "-c:a aac -b:a 128k", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"a.mka", "-c:a flac", "matroska,webm"},
        {"a.webm", "-c:a libopus -b:a 96k", "matroska,webm"},
        {"a.aac", "-c:a aac -b:a 128k -f adts", "aac"},
        {"a.wma", "-c:a wmav2 -b:a 128k", "asf"},
        {"a.wv", "-c:a wavpack", "wv"},
        {"a.ac3", "-c:a ac3 -b:a 192k", "ac3"},
        {"a.eac3", "-c:a eac3 -b:a 192k", "eac3"},
    };
    for (const auto& row : played) {
        SCOPED_TRACE(row.file);
        const auto path = folder / row.file;
        const std::string command = "ffmpeg -y -nostdin -loglevel error -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 -ac 2 " +
                                    std::string(row.encoder) + " '" + path.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        for (const auto& decoder :
             {FfmpegDecoder::openFile(path), FfmpegDecoder::openReader(std::make_shared<MemoryReader>(bytes))}) {
            EXPECT_EQ(decoder->info().containerName, row.container);
            EXPECT_EQ(decoder->info().sampleRate, 48000);
            EXPECT_GT(decodeAll(*decoder).size(), 48000u / 4 * 2);
        }
    }

    // The address the bodies name listens, so a fetch would be seen.
    http::LoopbackHttpServer listener{[](const http::LoopbackRequest&, http::LoopbackExchange& exchange) {
        exchange.respond(404, "");
    }};
    testing::UdpSocketWatch udp;
    const auto sdpPort = testing::unusedUdpPort();
    for (const auto& body : testing::referringBodies(listener.origin(), sdpPort)) {
        SCOPED_TRACE(body.name);
        const auto path = folder / (body.name + ".flac");
        std::ofstream(path, std::ios::binary) << body.bytes;
        const std::vector<std::uint8_t> bytes(body.bytes.begin(), body.bytes.end());
        for (const bool custom : {false, true}) {
            try {
                if (custom)
                    FfmpegDecoder::openReader(std::make_shared<MemoryReader>(bytes));
                else
                    FfmpegDecoder::openFile(path);
                ADD_FAILURE() << "opened " << (custom ? "through a reader" : "by path");
            } catch (const FfmpegError& error) {
                // A reference movie is a movie FFmpeg reads, with no stream.
                const auto refused = body.name.starts_with("reference") ? FfmpegError::Case::noAudioStream
                                                                        : FfmpegError::Case::openFailed;
                EXPECT_EQ(error.errorCase(), refused) << error.what();
            }
        }
    }
    EXPECT_EQ(listener.connectionsAccepted(), 0) << "a decoder fetched what a body names";
    const auto sockets = udp.take();
    EXPECT_TRUE(sockets.empty()) << "a UDP socket was bound at " << *sockets.begin();
}

}  // namespace
}  // namespace nadrel::media
