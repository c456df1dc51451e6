#include "Platform/Media/GstRuntime.hpp"
#include "tests/Support/SkipOrFail.hpp"

#include <gtest/gtest.h>

#include <algorithm>

// Initialising GStreamer registers thousands of quarks; GLib keeps the
// first block of its quark table on purpose when the table grows, which
// shows as a leak at exit. Only GLib's own allocations are excused.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace nadrel::media {
namespace {

// What this machine's registry holds (base, good, bad and libav plug-ins),
// classified from the factories' own metadata: every element that would
// fetch, receive or stream media on its own is withheld from autoplugging,
// and none of those a local file or our byte source needs.
TEST(GstRuntime, WithholdsTheElementsThatReachOutAndKeepsThoseLocalMediaNeeds) {
    const auto withheld = withheldElementFactories();
    const auto isWithheld = [&](const char* name) { return std::binary_search(withheld.begin(), withheld.end(), name); };
    if (!elementFactoryInstalled("hlsdemux")) NADREL_SKIP_OR_FAIL() << "the bad GStreamer plug-ins are not installed";
    for (const char* name : {// adaptive streaming, both generations
                             "hlsdemux", "dashdemux", "mssdemux", "hlsdemux2", "dashdemux2", "mssdemux2",
                             // SDP and RTSP
                             "sdpdemux", "rtspsrc",
                             // network sources, and sources of remote URIs whatever their klass says
                             "souphttpsrc", "udpsrc", "tcpclientsrc", "rtpsrc", "rtmpsrc"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isWithheld(name));
    }
    for (const char* name : {"filesrc", "appsrc", "typefind", "decodebin", "uridecodebin", "flacparse", "flacdec",
                             "qtdemux", "oggdemux", "wavparse", "mpegaudioparse", "audioconvert", "appsink"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isWithheld(name));
    }
    // libav's IFF demuxer never finishes a DFF file; its DSF demuxer and
    // DSD decoders read DSF as they should.
    if (!elementFactoryInstalled("avdemux_iff")) NADREL_SKIP_OR_FAIL() << "the libav GStreamer plug-in is not installed";
    EXPECT_TRUE(isWithheld("avdemux_iff"));
    for (const char* name : {"avdemux_dsf", "avdec_dsd_lsbf_planar", "avdec_dsd_msbf"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isWithheld(name));
    }
}

}  // namespace
}  // namespace nadrel::media
