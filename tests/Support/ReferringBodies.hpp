#pragma once

// Bodies a hostile server can send where a track's audio should be, each
// describing media held elsewhere: at UDP ports on this machine (an SDP
// description) or at addresses under `origin` (an HLS playlist, a DASH
// manifest, an ffconcat list). A decoder that follows one reaches out with
// a client of its own, past every rule of our HTTP layer.

#include <cstdint>
#include <string>
#include <vector>

namespace nadrel::testing {

struct ReferringBody {
    std::string name;
    std::string bytes;
};

/// An RTP session of 16-bit stereo audio at `port` of 127.0.0.1.
inline std::string sdpDescription(std::uint16_t port) {
    return "v=0\r\no=- 4711 1 IN IP4 127.0.0.1\r\ns=Track\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
           std::to_string(port) + " RTP/AVP 96\r\na=rtpmap:96 L16/44100/2\r\n";
}

inline std::string hlsPlaylist(const std::string& origin) {
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\n" + origin +
           "/seg.ts\n#EXT-X-ENDLIST\n";
}

inline std::string dashManifest(const std::string& origin) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT10S\" "
           "minBufferTime=\"PT2S\" profiles=\"urn:mpeg:dash:profile:isoff-main:2011\">\n"
           " <Period id=\"0\" start=\"PT0S\">\n"
           "  <AdaptationSet id=\"0\" contentType=\"audio\" mimeType=\"audio/mp4\" codecs=\"mp4a.40.2\">\n"
           "   <Representation id=\"a0\" bandwidth=\"128000\" audioSamplingRate=\"44100\">\n"
           "    <SegmentList duration=\"10\" timescale=\"1\">\n"
           "     <Initialization sourceURL=\"" + origin + "/init.mp4\"/>\n"
           "     <SegmentURL media=\"" + origin + "/seg-1.m4s\"/>\n"
           "    </SegmentList>\n"
           "   </Representation>\n"
           "  </AdaptationSet>\n"
           " </Period>\n"
           "</MPD>\n";
}

inline std::string ffconcatList(const std::string& origin) {
    return "ffconcat version 1.0\nfile '" + origin + "/seg.flac'\nduration 10\n";
}

/// The four, named "sdp", "hls", "dash" and "ffconcat".
inline std::vector<ReferringBody> referringBodies(const std::string& origin, std::uint16_t sdpPort) {
    return {{"sdp", sdpDescription(sdpPort)},
            {"hls", hlsPlaylist(origin)},
            {"dash", dashManifest(origin)},
            {"ffconcat", ffconcatList(origin)}};
}

}  // namespace nadrel::testing
