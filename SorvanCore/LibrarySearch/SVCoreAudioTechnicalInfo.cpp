/*
 * Turns the format facts of a library track into short display texts and converts them to and from
 * JSON. The label methods read only the struct's own fields and change nothing, so they can be
 * called in any order. Decimal formatting, the saturating conversion and the DSD rate names come
 * from the shared display-number functions.
 */
#include "SorvanCore/LibrarySearch/SVCoreAudioTechnicalInfo.hpp"

#include "Platform/Text/UnicodeText.hpp"
#include "SorvanCore/LibrarySearch/SVCoreDisplayNumbers.hpp"

#include <cmath>

namespace sorvan {

namespace json = nadrel::json;

std::string SVCoreAudioTechnicalInfo::formatLabel() const { return nadrel::text::uppercased(format); }

std::string SVCoreAudioTechnicalInfo::sampleRateLabel() const {
    // The computed name needs an exact rate: 2822400 gives "DSD64", while 2822401 gives plain
    // "DSD".
    if (isDSD) return dsdRate ? *dsdRate : dsdRateName(static_cast<double>(sampleRate));
    if (sampleRate < 1000) return std::to_string(sampleRate) + "Hz";
    const double kilohertz = static_cast<double>(sampleRate) / 1000.0;
    // Every int64 rate divided by 1000 is finite, so the whole-number text
    // is exact and needs no narrowing conversion.
    if (std::trunc(kilohertz) == kilohertz) return fixedDecimalText(kilohertz, 0) + "kHz";
    return fixedDecimalText(kilohertz, 1) + "kHz";
}

std::string SVCoreAudioTechnicalInfo::bitDepthLabel() const {
    if (isDSD) return "--";
    return std::to_string(bitDepth) + "bit";
}

std::int64_t SVCoreAudioTechnicalInfo::bitRateKbps() const noexcept {
    if (bitRate) return *bitRate / 1000;
    // Multiplying as doubles avoids signed 64-bit overflow. For 2 channels of 16 bits at 44100 Hz
    // the product is 1411200, which gives 1411.
    const double product =
        static_cast<double>(channels) * static_cast<double>(bitDepth) * static_cast<double>(sampleRate);
    return saturatingTruncation(product / 1000.0);
}

std::string SVCoreAudioTechnicalInfo::qualityLabel() const {
    // The test is on dsdRate, not isDSD, so a DSD entry without a stored name takes the numeric
    // form: depth 1 at 2822400 Hz gives "1-2822".
    if (dsdRate) return *dsdRate;
    return std::to_string(bitDepth) + "-" + std::to_string(sampleRate / 1000);
}

void to_json(json::Json& out, const SVCoreAudioTechnicalInfo& v) {
    out = json::Json::object();
    json::put(out, "format", v.format);
    json::put(out, "codec", v.codec);
    json::put(out, "sampleRate", v.sampleRate);
    json::put(out, "channels", v.channels);
    json::put(out, "bitDepth", v.bitDepth);
    json::put(out, "duration", v.duration);
    json::putOptional(out, "bitRate", v.bitRate);
    json::put(out, "isLossless", v.isLossless);
    json::put(out, "isDSD", v.isDSD);
    json::putOptional(out, "dsdRate", v.dsdRate);
}

// Fields are assigned one by one, so when a key is missing and this throws, the fields read before
// it have already been overwritten.
void from_json(const json::Json& in, SVCoreAudioTechnicalInfo& v) {
    v.format = json::required<std::string>(in, "format");
    v.codec = json::required<std::string>(in, "codec");
    v.sampleRate = json::required<std::int64_t>(in, "sampleRate");
    v.channels = json::required<std::int64_t>(in, "channels");
    v.bitDepth = json::required<std::int64_t>(in, "bitDepth");
    v.duration = json::required<double>(in, "duration");
    v.bitRate = json::optional<std::int64_t>(in, "bitRate");
    v.isLossless = json::required<bool>(in, "isLossless");
    v.isDSD = json::required<bool>(in, "isDSD");
    v.dsdRate = json::optional<std::string>(in, "dsdRate");
}

}  // namespace sorvan
