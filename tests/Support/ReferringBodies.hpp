#pragma once

// Bodies a hostile server can send where a track's audio should be, each
// describing media held elsewhere: at UDP ports on this machine (an SDP
// description, a reference movie naming udp://), at addresses under
// `origin` (an HLS playlist, a DASH manifest, an ffconcat list, a
// reference movie naming http://) or at an RTSP server on `origin`'s port
// (a reference movie naming rtsp://). A decoder that follows one reaches
// out with a client of its own, past every rule of our HTTP layer.

#include <cstddef>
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

inline std::string bigEndian32(std::size_t value) {
    std::string bytes;
    for (const int shift : {24, 16, 8, 0}) bytes += static_cast<char>((value >> shift) & 0xff);
    return bytes;
}

/// One QuickTime atom: its size (all its bytes, the 8 of this header
/// included), its four-letter type, its payload.
inline std::string quickTimeAtom(const std::string& type, const std::string& payload) {
    return bigEndian32(8 + payload.size()) + type + payload;
}

/// A QuickTime reference movie: a movie with no tracks of its own, only
/// the address of the movie to play in its place. A player that honours
/// it opens that address itself. The atoms:
///
///     ftyp                  major brand "qt  ", minor version 0, brand "qt  "
///     moov                  the movie
///       rmra                its reference movie record
///         rmda              one reference movie descriptor
///           rdrf            the data reference: version and flags 0, the
///                           type "url ", the length of what follows, the
///                           address and a NUL
///
/// Naming http://127.0.0.1:5899/ref.mov it is 94 bytes long.
inline std::string referenceMovie(const std::string& address) {
    const std::string zero(4, '\0');
    const std::string data = address + '\0';
    const std::string dataReference = quickTimeAtom("rdrf", zero + "url " + bigEndian32(data.size()) + data);
    return quickTimeAtom("ftyp", "qt  " + zero + "qt  ") +
           quickTimeAtom("moov", quickTimeAtom("rmra", quickTimeAtom("rmda", dataReference)));
}

/// The seven, named "sdp", "hls", "dash", "ffconcat", and "reference-http",
/// "reference-rtsp" and "reference-udp" for the reference movies; `origin`
/// is "http://127.0.0.1:<port>".
inline std::vector<ReferringBody> referringBodies(const std::string& origin, std::uint16_t udpPort) {
    const std::string hostAndPort = origin.substr(origin.find("://") + 3);
    return {{"sdp", sdpDescription(udpPort)},
            {"hls", hlsPlaylist(origin)},
            {"dash", dashManifest(origin)},
            {"ffconcat", ffconcatList(origin)},
            {"reference-http", referenceMovie(origin + "/ref.mov")},
            {"reference-rtsp", referenceMovie("rtsp://" + hostAndPort + "/x")},
            {"reference-udp", referenceMovie("udp://127.0.0.1:" + std::to_string(udpPort))}};
}

}  // namespace nadrel::testing
