#include "Platform/Media/GstRuntime.hpp"

#include "Platform/Media/GstHandles.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace nadrel::media {

namespace {

/// SDP and RTSP elements: they receive media at addresses their input
/// names, and are withheld even where a version's metadata does not say
/// "Network".
constexpr std::array<std::string_view, 4> kNamedElements{"sdpdemux", "sdpsrc", "rtspsrc", "rtspsrc2"};

/// Demuxers that never finish reading some input: libav's IFF demuxer, the
/// only one that takes DSDIFF, keeps asking for data at the end of a DFF
/// file, so the pipeline neither prerolls nor fails and a core spins until
/// the item is dropped. Withheld, such a body fails as a missing plug-in.
constexpr std::array<std::string_view, 1> kUnendingElements{"avdemux_iff"};

/// The URI protocols a player is handed by this program.
constexpr std::array<const char*, 2> kLocalProtocols{"file", "appsrc"};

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

bool readsRemoteURIs(GstElementFactory* factory) {
    if (gst_element_factory_get_uri_type(factory) != GST_URI_SRC) return false;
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
    return klassHasWord(factory, "Adaptive") || klassHasWord(factory, "Network") || readsRemoteURIs(factory);
}

bool neverEnds(GstElementFactory* factory) {
    const std::string_view name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    return std::find(kUnendingElements.begin(), kUnendingElements.end(), name) != kUnendingElements.end();
}

bool withheld(GstElementFactory* factory) { return reachesOutOnItsOwn(factory) || neverEnds(factory); }

void classify(GstPluginFeature* feature) {
    if (GST_IS_ELEMENT_FACTORY(feature) && withheld(GST_ELEMENT_FACTORY(feature)))
        gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
}

void onFeatureAdded(GstRegistry*, GstPluginFeature* feature, gpointer) { classify(feature); }

}  // namespace

bool initialiseGStreamer() {
    static const bool initialised = [] {
        GError* raw = nullptr;
        const bool ok = gst_init_check(nullptr, nullptr, &raw) != FALSE;
        gst::ErrorPtr error(raw);
        if (!ok) return false;
        // Before any pipeline exists, so no decodebin has listed factories yet.
        GstRegistry* registry = gst_registry_get();
        g_signal_connect(registry, "feature-added", G_CALLBACK(&onFeatureAdded), nullptr);
        GList* factories = gst_registry_get_feature_list(registry, GST_TYPE_ELEMENT_FACTORY);
        for (GList* item = factories; item != nullptr; item = item->next)
            classify(GST_PLUGIN_FEATURE(item->data));
        gst_plugin_feature_list_free(factories);
        return true;
    }();
    return initialised;
}

std::vector<std::string> withheldElementFactories() {
    if (!initialiseGStreamer()) return {};
    // Read back from the registry, so what is listed is what decodebin sees.
    std::vector<std::string> names;
    GList* factories = gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_ELEMENT_FACTORY);
    for (GList* item = factories; item != nullptr; item = item->next) {
        GstPluginFeature* feature = GST_PLUGIN_FEATURE(item->data);
        if (gst_plugin_feature_get_rank(feature) == GST_RANK_NONE && withheld(GST_ELEMENT_FACTORY(feature)))
            names.emplace_back(gst_plugin_feature_get_name(feature));
    }
    gst_plugin_feature_list_free(factories);
    std::sort(names.begin(), names.end());
    return names;
}

bool elementFactoryInstalled(const std::string& name) {
    if (!initialiseGStreamer()) return false;
    GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), name.c_str());
    if (feature == nullptr) return false;
    gst_object_unref(feature);
    return true;
}

}  // namespace nadrel::media
