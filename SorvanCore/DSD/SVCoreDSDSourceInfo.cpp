/*
 * Converts the facts about a DSD source to and from JSON and works out its playing time. The words
 * that to_json takes from the toString functions are spelled out again in from_json, so both sides
 * must change together. Numbers are decoded without range checks, which leaves those to the code
 * that uses them.
 */
#include "SorvanCore/DSD/SVCoreDSDSourceInfo.hpp"

#include <string>

namespace sorvan {

namespace json = nadrel::json;

std::string_view toString(SVCoreDSDContainerFormat format) noexcept {
    return format == SVCoreDSDContainerFormat::dsf ? "dsf" : "dff";
}

std::string_view toString(SVCoreDSDBitOrder order) noexcept {
    return order == SVCoreDSDBitOrder::msbFirst ? "msbFirst" : "lsbFirst";
}

std::optional<double> SVCoreDSDSourceInfo::duration() const noexcept {
    // A negative rate counts as unknown too. 5644800 samples at a rate of 2822400 give 2.0
    // seconds.
    if (sampleRate <= 0 || sampleCount == 0) return std::nullopt;
    return static_cast<double>(sampleCount) / static_cast<double>(sampleRate);
}

void to_json(json::Json& out, const SVCoreDSDSourceInfo& info) {
    out = json::Json::object();
    json::put(out, "containerFormat", std::string(toString(info.containerFormat)));
    json::put(out, "sampleRate", info.sampleRate);
    json::put(out, "channels", info.channels);
    json::put(out, "sampleCount", info.sampleCount);
    json::put(out, "dataOffset", info.dataOffset);
    json::put(out, "dataLength", info.dataLength);
    json::putOptional(out, "dsfBlockSize", info.dsfBlockSize);
    json::put(out, "bitOrder", std::string(toString(info.bitOrder)));
}

void from_json(const json::Json& in, SVCoreDSDSourceInfo& info) {
    const auto format = json::required<std::string>(in, "containerFormat");
    if (format == "dsf") {
        info.containerFormat = SVCoreDSDContainerFormat::dsf;
    } else if (format == "dff") {
        info.containerFormat = SVCoreDSDContainerFormat::dff;
    } else {
        // Nothing in info has been assigned yet when this throws.
        throw json::DecodingError("containerFormat has no case \"" + format + "\"");
    }
    info.sampleRate = json::required<std::int64_t>(in, "sampleRate");
    info.channels = json::required<std::int64_t>(in, "channels");
    info.sampleCount = json::required<std::uint64_t>(in, "sampleCount");
    info.dataOffset = json::required<std::uint64_t>(in, "dataOffset");
    info.dataLength = json::required<std::uint64_t>(in, "dataLength");
    // Assigned even when the key is missing, so a size left in info from before does not survive.
    // An absent size makes arithmeticBlockSize fall back to 4096.
    info.dsfBlockSize = json::optional<std::int64_t>(in, "dsfBlockSize");
    // Only a missing key takes the default; an unknown word still throws below, after the other
    // fields have been overwritten.
    const auto order = json::optional<std::string>(in, "bitOrder").value_or("msbFirst");
    if (order == "msbFirst") {
        info.bitOrder = SVCoreDSDBitOrder::msbFirst;
    } else if (order == "lsbFirst") {
        info.bitOrder = SVCoreDSDBitOrder::lsbFirst;
    } else {
        throw json::DecodingError("bitOrder has no case \"" + order + "\"");
    }
}

}  // namespace sorvan
