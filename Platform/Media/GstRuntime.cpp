#include "Platform/Media/GstRuntime.hpp"

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Media/GstHandles.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

namespace nadrel::media {

namespace {

/// Elements that reach out whatever their metadata says: the SDP and RTSP
/// elements receive media at addresses their input names (and some
/// versions do not say "Network"), the soup HTTP client sink calls itself
/// "Generic", and FFmpeg's RTSP muxer sends over connections of its own.
constexpr std::array<std::string_view, 6> kNamedElements{"sdpdemux",           "sdpsrc",    "rtspsrc", "rtspsrc2",
                                                          "souphttpclientsink", "avmux_rtsp"};

/// The URI protocols of the elements a player of this program is made of:
/// the application's own source and sink. Local files reach the pipeline
/// through appsrc too, so no element can open a path (a reference movie may
/// name /etc/passwd, a FIFO or a device, and playbin would follow it).
constexpr std::array<const char*, 2> kLocalProtocols{"appsrc", "appsink"};

/// Demuxers that never finish reading some input: libav's IFF demuxer, the
/// only one that takes DSDIFF, keeps asking for data at the end of a DFF
/// file, so the pipeline neither prerolls nor fails and a core spins until
/// the item is dropped. Without it, such a body fails as a missing plug-in.
constexpr std::array<std::string_view, 1> kUnendingElements{"avdemux_iff"};

bool klassHasWord(GstElementFactory* factory, std::string_view word) {
    const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (klass == nullptr) return false;
    std::string_view rest(klass);
    for (;;) {
        const auto slash = rest.find('/');
        if (rest.substr(0, slash) == word) return true;
        if (slash == std::string_view::npos) return false;
        rest.remove_prefix(slash + 1);
    }
}

bool handlesRemoteURIs(GstElementFactory* factory) {
    if (gst_element_factory_get_uri_type(factory) == GST_URI_UNKNOWN) return false;
    const gchar* const* protocols = gst_element_factory_get_uri_protocols(factory);
    for (; protocols != nullptr && *protocols != nullptr; ++protocols) {
        bool local = false;
        for (const auto protocol : kLocalProtocols)
            local = local || g_ascii_strcasecmp(*protocols, protocol) == 0;
        if (!local) return true;
    }
    return false;
}

bool reachesOutOnItsOwn(GstElementFactory* factory) {
    const std::string_view name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    for (const auto named : kNamedElements)
        if (name == named) return true;
    return klassHasWord(factory, "Adaptive") || klassHasWord(factory, "Network") || handlesRemoteURIs(factory);
}

bool neverEnds(GstElementFactory* factory) {
    const std::string_view name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    return std::find(kUnendingElements.begin(), kUnendingElements.end(), name) != kUnendingElements.end();
}

bool isDropped(GstElementFactory* factory) { return reachesOutOnItsOwn(factory) || neverEnds(factory); }

/// What this process removed from its registry. The factories themselves
/// are kept alive: a plug-in that registered one keeps a pointer to it in
/// its element type, and GStreamer would otherwise free it on removal.
struct Dropped {
    Mutex mutex;
    std::set<std::string> names GUARDED_BY(mutex);
    std::vector<GstPluginFeature*> kept GUARDED_BY(mutex);
};

Dropped& dropped() {
    static auto* instance = new Dropped();  // for the process's lifetime, as the factories it keeps
    return *instance;
}

void classify(GstRegistry* registry, GstPluginFeature* feature) {
    if (!GST_IS_ELEMENT_FACTORY(feature) || !isDropped(GST_ELEMENT_FACTORY(feature))) return;
    {
        auto& record = dropped();
        MutexLock lock(record.mutex);
        record.names.emplace(gst_plugin_feature_get_name(feature));
        record.kept.push_back(GST_PLUGIN_FEATURE(gst_object_ref(feature)));
    }
    gst_registry_remove_feature(registry, feature);
}

// Runs on whichever thread registers the feature (one that loads its plug-in),
// before the registering call returns: nothing can look it up in between
// but a concurrent search of the whole registry.
void onFeatureAdded(GstRegistry* registry, GstPluginFeature* feature, gpointer) { classify(registry, feature); }

}  // namespace

bool initialiseGStreamer() {
    static const bool initialised = [] {
        GError* raw = nullptr;
        // Any write of the registry cache happens in here, before the removal.
        const bool ok = gst_init_check(nullptr, nullptr, &raw) != FALSE;
        gst::ErrorPtr error(raw);
        if (!ok) return false;
        // Before any pipeline exists. A plug-in loaded from here on
        // registers its features again (a removed one is new to the
        // registry then), so the signal is watched before the first pass.
        GstRegistry* registry = gst_registry_get();
        g_signal_connect(registry, "feature-added", G_CALLBACK(&onFeatureAdded), nullptr);
        GList* factories = gst_registry_get_feature_list(registry, GST_TYPE_ELEMENT_FACTORY);
        for (GList* item = factories; item != nullptr; item = item->next)
            classify(registry, GST_PLUGIN_FEATURE(item->data));
        gst_plugin_feature_list_free(factories);
        return true;
    }();
    return initialised;
}

std::vector<std::string> droppedElementFactories() {
    if (!initialiseGStreamer()) return {};
    auto& record = dropped();
    MutexLock lock(record.mutex);
    return {record.names.begin(), record.names.end()};
}

bool elementFactoryInstalled(const std::string& name) {
    if (!initialiseGStreamer()) return false;
    {
        auto& record = dropped();
        MutexLock lock(record.mutex);
        if (record.names.contains(name)) return true;
    }
    GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), name.c_str());
    if (feature == nullptr) return false;
    gst_object_unref(feature);
    return true;
}

bool canMakeElement(const std::string& name) {
    if (!initialiseGStreamer()) return false;
    return gst::adopt(gst_element_factory_make(name.c_str(), nullptr)) != nullptr;
}

std::optional<std::string> sourceFactoryForURI(const std::string& uri) {
    if (!initialiseGStreamer()) return std::nullopt;
    GError* raw = nullptr;
    auto element = gst::adopt(gst_element_make_from_uri(GST_URI_SRC, uri.c_str(), nullptr, &raw));
    gst::ErrorPtr error(raw);
    if (!element) return std::nullopt;
    GstElementFactory* factory = gst_element_get_factory(element.get());
    if (factory == nullptr) return std::nullopt;
    return std::string(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)));
}

}  // namespace nadrel::media
