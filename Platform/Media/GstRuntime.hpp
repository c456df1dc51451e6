#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nadrel::media {

/// GStreamer for this process: initialised once, with the elements that
/// would reach out on their own, or never end, removed from this process's
/// registry.
///
/// Every byte a player decodes comes through our HTTP layer (its headers,
/// time-outs and TLS rules) or from a local file the program reads itself;
/// the pipeline only ever has an appsrc to read from. But GStreamer builds
/// chains from what the bytes say: a body that reads as an HLS playlist or
/// a DASH manifest would be handed to an adaptive demuxer, which fetches
/// the playlist's addresses with a source of its own; an SDP description
/// to a demuxer that binds the UDP ports it names; and a QuickTime
/// reference movie makes playbin follow the address it names with a source
/// made for that address (gst_element_make_from_uri), which never looks at
/// ranks. So lowering ranks is not enough: those factories are removed
/// from the registry, and no route (autoplugging, a lookup by name or by
/// URI, a redirect) can make one. A body that only they could read fails
/// as a missing plug-in.
///
/// Removed, by the factories' own metadata where it says so:
/// - a klass with "Adaptive" (HLS, DASH, MSS demuxers, both generations);
/// - a klass with "Network" (HTTP, UDP, TCP, RTSP, SRT, RIST sources and
///   sinks, the SDP demuxer, RTP and WebRTC elements);
/// - a URI handler for any protocol but "appsrc" and "appsink" (rtp://,
///   rtmp://, the remote schemes GIO adds to giosrc and giosink, and
///   file://: filesrc would open whatever path a reference movie names,
///   /etc/passwd, a FIFO that never answers, a device that never ends);
/// and, by name, the SDP and RTSP elements and the few that reach out
/// whatever their metadata says, and libav's IFF demuxer, which never
/// finishes reading a DFF file (the player would stay silent, neither
/// playing nor failing).
///
/// A plug-in loaded later (its first element made, a registry rescan)
/// registers its features again; they are classified, and removed, as
/// they arrive. The removal is this process's alone: the user's registry
/// cache on disk is written only by GStreamer's start-up scan, before it,
/// and this program never asks for a rescan (gst_update_registry), which
/// would write the pruned registry back.
///
/// Returns false when GStreamer cannot be initialised. Thread-safe.
bool initialiseGStreamer();

/// The factories removed from this process's registry so far, sorted by
/// name; initialises GStreamer first (empty when it cannot be).
std::vector<std::string> droppedElementFactories();

/// Whether a plug-in of this machine provides the element factory `name`,
/// whether or not this process removed it.
bool elementFactoryInstalled(const std::string& name);

/// Whether an element of the factory `name` can be made in this process.
bool canMakeElement(const std::string& name);

/// The factory of the source element GStreamer makes for `uri`, as playbin
/// does for an item or a redirect; absent when none can be made.
std::optional<std::string> sourceFactoryForURI(const std::string& uri);

}  // namespace nadrel::media
