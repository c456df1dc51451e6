#include "SorvanCore/Output/SVCoreBitPerfectClaim.hpp"

#include <gtest/gtest.h>

namespace sorvan {
namespace {

// A path that names no altering stage is bit-perfect only when its first
// stage gave back the source's own samples: DSD converted to PCM and lossy
// decodes never qualify, whatever follows them.
TEST(SVCoreBitPerfectClaim, DSDAndLossySourcesAreNeverBitPerfect) {
    struct Row {
        const char* name;
        bool dsd;
        bool lossy;
        bool exactDecode;
        std::optional<std::string> stage;
        SVCoreSourceFirstStage first;
        bool bitPerfect;
    };
    using S = SVCoreSourceFirstStage;
    const Row rows[] = {
        {"FLAC decoded exactly, untouched", false, false, true, std::nullopt, S::losslessDecode, true},
        {"FLAC with a gain stage", false, false, true, "gain", S::losslessDecode, false},
        {"DSD converted to PCM, untouched", true, false, false, std::nullopt, S::dsdToPCM, false},
        {"DSD flagged as an exact decode", true, false, true, std::nullopt, S::dsdToPCM, false},
        {"MP3, untouched", false, true, false, std::nullopt, S::lossyDecode, false},
        {"lossy source flagged as an exact decode", false, true, true, std::nullopt, S::lossyDecode, false},
        {"decode of unknown exactness", false, false, false, std::nullopt, S::unknown, false},
        {"DSD with rate conversion", true, false, false, "sample-rate conversion", S::dsdToPCM, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto first = SVCoreBitPerfectClaim::firstStage(row.dsd, row.lossy, row.exactDecode);
        EXPECT_EQ(first, row.first);
        EXPECT_EQ(SVCoreBitPerfectClaim::isBitPerfect(first, row.stage), row.bitPerfect);
    }
    EXPECT_EQ(nadrel::fromRawValue<SVCoreSourceFirstStage>("dsdToPCM"), SVCoreSourceFirstStage::dsdToPCM);
    EXPECT_EQ(nadrel::fromRawValue<SVCoreSourceFirstStage>("dsd"), std::nullopt);
}

}  // namespace
}  // namespace sorvan
