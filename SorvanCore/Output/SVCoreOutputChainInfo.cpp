/*
 * Builds the display line of an output chain and converts the chain and its two enumerations to
 * and from JSON. The ordered writer alone lists the keys to write, and the plain writer goes
 * through it, so a new field is added there once. The reader names its keys separately and has to
 * be extended with it.
 */
#include "SorvanCore/Output/SVCoreOutputChainInfo.hpp"

#include <cmath>
#include <cstdio>

namespace sorvan {

namespace json = nadrel::json;

std::string SVCoreOutputChainInfo::summary() const {
    std::string text;
    const auto append = [&text](const std::string& part) {
        // The separator goes in front of a part only when text is already there, so skipped parts
        // leave no stray slash.
        if (!text.empty()) text += " / ";
        text += part;
    };
    if (sampleRate > 0) {
        const double k = sampleRate / 1000;
        char buffer[400];
        // 48000 gives k = 48 and "48 kHz"; 44100 gives 44.1 and takes the one-decimal form, as
        // does an infinite rate.
        if (std::isfinite(k) && k == std::trunc(k))
            std::snprintf(buffer, sizeof buffer, "%.0f kHz", k);
        else
            std::snprintf(buffer, sizeof buffer, "%.1f kHz", k);
        append(buffer);
    }
    if (bitDepth >= 1) append(std::to_string(bitDepth) + "-bit");
    if (channels >= 1) append(std::to_string(channels) + "ch");
    if (isExclusive) append("Exclusive");
    return text;
}

void to_json(json::Json& out, SVCoreAudioOutputMode value) { out = json::encode(value); }
void from_json(const json::Json& in, SVCoreAudioOutputMode& value) {
    value = json::decode<SVCoreAudioOutputMode>(in, "outputMode");
}
void to_json(json::Json& out, SVCoreResamplingQuality value) { out = json::encode(value); }
void from_json(const json::Json& in, SVCoreResamplingQuality& value) {
    value = json::decode<SVCoreResamplingQuality>(in, "resamplingQuality");
}

void to_json(OrderedJson& out, const SVCoreOutputChainInfo& value) {
    out = OrderedJson::object();
    out["deviceID"] = value.deviceID;
    out["deviceName"] = value.deviceName;
    out["sampleRate"] = value.sampleRate;
    out["bitDepth"] = value.bitDepth;
    out["channels"] = value.channels;
    out["isExclusive"] = value.isExclusive;
}

void to_json(json::Json& out, const SVCoreOutputChainInfo& value) {
    OrderedJson ordered;
    // The type of the first argument selects the OrderedJson overload, so this call does not
    // recurse.
    to_json(ordered, value);
    out = json::Json(ordered);
}

void from_json(const json::Json& in, SVCoreOutputChainInfo& value) {
    value.deviceID = json::required<std::string>(in, "deviceID");
    value.deviceName = json::required<std::string>(in, "deviceName");
    value.sampleRate = json::required<double>(in, "sampleRate");
    value.bitDepth = json::required<std::int64_t>(in, "bitDepth");
    value.channels = json::required<std::int64_t>(in, "channels");
    value.isExclusive = json::required<bool>(in, "isExclusive");
}

}  // namespace sorvan
