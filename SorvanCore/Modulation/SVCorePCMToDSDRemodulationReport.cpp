/*
 * Writes a remodulation report as a JSON object and reads it back. Both directions use the same
 * five key texts, so a renamed key must change in both functions.
 */
#include "SorvanCore/Modulation/SVCorePCMToDSDRemodulationReport.hpp"

namespace sorvan {

void to_json(nadrel::json::Json& out, const SVCorePCMToDSDRemodulationReport& report) {
    // Starting from a new object drops whatever the value held before.
    out = nadrel::json::Json::object();
    nadrel::json::put(out, "inputFrames", report.inputFrames);
    nadrel::json::put(out, "outputBytesPerChannel", report.outputBytesPerChannel);
    nadrel::json::put(out, "outputBitsPerChannel", report.outputBitsPerChannel);
    nadrel::json::put(out, "oversamplingRatio", report.oversamplingRatio);
    nadrel::json::put(out, "clippedSampleCount", report.clippedSampleCount);
}

void from_json(const nadrel::json::Json& in, SVCorePCMToDSDRemodulationReport& report) {
    // Fields are filled one by one in this order, so when a later key throws, the earlier fields
    // already hold the decoded values.
    report.inputFrames = nadrel::json::required<std::int64_t>(in, "inputFrames");
    report.outputBytesPerChannel = nadrel::json::required<std::int64_t>(in, "outputBytesPerChannel");
    report.outputBitsPerChannel = nadrel::json::required<std::int64_t>(in, "outputBitsPerChannel");
    report.oversamplingRatio = nadrel::json::required<std::int64_t>(in, "oversamplingRatio");
    report.clippedSampleCount = nadrel::json::required<std::int64_t>(in, "clippedSampleCount");
}

}  // namespace sorvan
