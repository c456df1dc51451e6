#include "Platform/Media/GstRuntime.hpp"
#include "tests/Platform/Keychain/ChildProcess.hpp"
#include "tests/Support/ReferringBodies.hpp"
#include "tests/Support/SkipOrFail.hpp"
#include "tests/Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

// Initialising GStreamer registers thousands of quarks; GLib keeps the
// first block of its quark table on purpose when the table grows, which
// shows as a leak at exit. Only GLib's own allocations are excused.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace nadrel::media {
namespace {

// What this machine's registry holds (base, good, bad and libav plug-ins),
// classified from the factories' own metadata: no element that would fetch,
// receive or stream media on its own can be made in this process, by name
// or as the source of a URI (as playbin makes one for an item or for a
// redirect), not even once a plug-in that holds one is loaded after
// start-up. Nor can any element that opens a path (a reference movie may
// name /etc/passwd or a FIFO): local files are fed through appsrc as well.
// Every element our byte source needs still can be made.
TEST(GstRuntime, NothingThatReachesOutCanBeMadeByNameOrByURIAndLocalMediaStillCan) {
    if (!elementFactoryInstalled("hlsdemux")) NADREL_SKIP_OR_FAIL() << "the bad GStreamer plug-ins are not installed";
    const char* const reachingOut[] = {
        // adaptive streaming, both generations
        "hlsdemux", "dashdemux", "mssdemux", "hlsdemux2", "dashdemux2", "mssdemux2",
        // SDP and RTSP
        "sdpdemux", "rtspsrc",
        // network sources, the sources of remote URIs whatever their klass
        // says, and an HTTP client that calls itself "Generic"
        "souphttpsrc", "neonhttpsrc", "curlhttpsrc", "udpsrc", "tcpclientsrc", "rtpsrc", "rtmpsrc", "srtsrc",
        "giosrc", "souphttpclientsink",
        // sources and sinks of file:// addresses
        "filesrc", "filesink",
        // in the plug-in of qtdemux, loaded only when a file needs it
        "rtpxqtdepay"};
    const char* const remoteURIs[] = {"http://127.0.0.1:5899/ref.mov", "https://127.0.0.1:5899/ref.mov",
                                      "rtsp://127.0.0.1:5899/x",       "udp://127.0.0.1:5898",
                                      "rtp://127.0.0.1:5898",          "srt://127.0.0.1:5898",
                                      "mms://127.0.0.1:5899/x",        "file:///etc/passwd",
                                      "file:///dev/zero"};
    const auto dropped = droppedElementFactories();
    const auto nothingReachesOut = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const char* name : reachingOut) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(elementFactoryInstalled(name));
            EXPECT_TRUE(std::binary_search(dropped.begin(), dropped.end(), name));
            EXPECT_FALSE(canMakeElement(name));
        }
        for (const char* uri : remoteURIs) EXPECT_EQ(sourceFactoryForURI(uri), std::nullopt) << uri;
    };

    nothingReachesOut("at start-up");
    // Making these loads their plug-ins, which register every element they
    // hold again: hls holds hlsdemux, isomp4 rtpxqtdepay, coreelements fdsrc.
    for (const char* name : {"appsrc", "typefind", "decodebin", "uridecodebin", "playbin", "flacparse",
                             "flacdec", "qtdemux", "oggdemux", "wavparse", "mpegaudioparse", "audioconvert",
                             "appsink", "fakesink", "hlssink"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(canMakeElement(name));
    }
    EXPECT_EQ(sourceFactoryForURI("appsrc://"), "appsrc");
    nothingReachesOut("after their plug-ins were loaded");

    // libav's IFF demuxer never finishes a DFF file; its DSF demuxer and
    // DSD decoders read DSF as they should.
    if (!elementFactoryInstalled("avdemux_iff")) NADREL_SKIP_OR_FAIL() << "the libav GStreamer plug-in is not installed";
    EXPECT_TRUE(std::binary_search(dropped.begin(), dropped.end(), "avdemux_iff"));
    EXPECT_FALSE(canMakeElement("avdemux_iff"));
    for (const char* name : {"avdemux_dsf", "avdec_dsd_lsbf_planar", "avdec_dsd_msbf"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(canMakeElement(name));
    }
}

struct FileState {
    std::string bytes;
    ino_t inode = 0;
    timespec modified{};

    static FileState of(const std::filesystem::path& file) {
        FileState state;
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) return state;
        state.inode = status.st_ino;
        state.modified = status.st_mtim;
        std::ifstream in(file, std::ios::binary);
        state.bytes.assign(std::istreambuf_iterator<char>(in), {});
        return state;
    }
    bool operator==(const FileState& other) const {
        return bytes == other.bytes && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

// The removal is this process's own: a process that starts GStreamer as the
// program does, plays a file and meets a reference movie leaves the
// registry cache a plain GStreamer run wrote exactly as it was (the same
// file, bytes and time), so other GStreamer programs keep every element.
TEST(GstRuntime, LeavesTheRegistryCacheOnDiskAsItFoundIt) {
    if (!testing::hasProgram("gst-inspect-1.0")) NADREL_SKIP_OR_FAIL() << "gst-inspect-1.0 is not installed";
    if (!testing::hasProgram("sox")) NADREL_SKIP_OR_FAIL() << "sox is not installed";
    testing::TempFolder folder;
    const auto cache = folder / "registry.bin";
    const std::vector<std::string> privateRegistry{"GST_REGISTRY=" + cache.string(),
                                                   "GST_REGISTRY_1_0=" + cache.string()};
    testing::ChildProcess plain({"gst-inspect-1.0", "coreelements"}, {privateRegistry, std::nullopt, false});
    ASSERT_EQ(plain.wait(), 0);
    const auto before = FileState::of(cache);
    ASSERT_GT(before.bytes.size(), 10'000u) << "the plain run wrote no registry cache";

    const auto track = folder / "track.wav";
    ASSERT_EQ(testing::runProgram({"sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", track.string(), "synth",
                                   "0.5", "sine", "440"}),
              0);
    const auto reference = folder / "reference.mov";
    std::ofstream(reference, std::ios::binary) << testing::referenceMovie("http://127.0.0.1:9/ref.mov");
    testing::ChildProcess run({NADREL_GST_RUNTIME_RUN, track.string(), reference.string()},
                              {privateRegistry, std::nullopt, false});
    EXPECT_EQ(run.wait(), 0) << "the run did not play the track and refuse the reference movie";
    EXPECT_TRUE(FileState::of(cache) == before) << "the run rewrote the registry cache";
}

}  // namespace
}  // namespace nadrel::media
