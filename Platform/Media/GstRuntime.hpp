#pragma once

#include <string>
#include <vector>

namespace nadrel::media {

/// GStreamer for this process: initialised once, with the elements that
/// would reach out on their own, or never end, withheld from every
/// automatic choice.
///
/// Every byte a player decodes comes through our HTTP layer (its headers,
/// time-outs and TLS rules) or from a local file. But playbin builds its
/// chain from what the bytes look like: a body that reads as an HLS
/// playlist or a DASH manifest would be handed to an adaptive demuxer,
/// which fetches the playlist's addresses with a source of its own, and an
/// SDP description to a demuxer that binds UDP ports the description
/// names. Those factories get rank NONE in this process's registry, which
/// decodebin never autoplugs (it considers rank MARGINAL and up); a body
/// that only they could read then fails as a missing plug-in.
///
/// Withheld, by the factories' own metadata where it says so:
/// - a klass with "Adaptive" (HLS, DASH, MSS demuxers, both generations);
/// - a klass with "Network" (HTTP, UDP, TCP, RTSP, SRT, RIST sources, the
///   SDP demuxer, RTP and WebRTC bins);
/// - a URI source for any protocol but "file" and "appsrc" (rtp://, rtmp://,
///   and the remote schemes GIO may add to giosrc), so none is ever chosen
///   by rank;
/// and, by name, the SDP and RTSP elements whatever their metadata says,
/// and libav's IFF demuxer, which never finishes reading a DFF file (the
/// player would stay silent, neither playing nor failing).
///
/// Ranks are not consulted when an element builds a source for a URI it
/// was given (gst_element_make_from_uri); that is why the elements that
/// would be given such URIs are themselves withheld. Plug-ins registered
/// later (a registry rescan) are classified as they arrive.
///
/// Returns false when GStreamer cannot be initialised. Thread-safe.
bool initialiseGStreamer();

/// The factories this process's registry withholds, sorted by name;
/// initialises GStreamer first (empty when it cannot be).
std::vector<std::string> withheldElementFactories();

/// Whether a plug-in of this machine provides the element factory `name`.
bool elementFactoryInstalled(const std::string& name);

}  // namespace nadrel::media
