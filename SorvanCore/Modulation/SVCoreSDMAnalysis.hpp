#pragma once

#include "SorvanCore/Modulation/SVCoreSDMAnalysisError.hpp"
#include "SorvanCore/Modulation/SVCoreSDMBitstreamSummary.hpp"
#include "SorvanCore/Modulation/SVCoreSDMRawSpectrumSummary.hpp"
#include "SorvanCore/Modulation/SVCoreSDMReconstructedSpectrum.hpp"
#include "SorvanCore/Modulation/SVCoreSDMReconstructionAudit.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace sorvan {

/// Diagnostics of a sigma-delta (1-bit) stream: bit statistics, the power
/// spectrum of the raw ±1 signal by band, reconstruction to PCM through 2:1
/// half-band decimators, and a comparison of a reconstruction with its
/// source. Streams are one channel's bytes, most significant bit first, a
/// set bit for +1. Conventions:
/// - Spectra use a periodic Hann window scaled by √(8/3); a bin's power is
///   reported as 10·log10(max(1e-30, R) ÷ (4n²)) for the packed transform
///   (twice the plain DFT), i.e. |X_k|² ÷ n² of the plain DFT.
/// - Pure functions, callable from any thread.
namespace SVCoreSDMAnalysis {

inline constexpr std::int64_t rawFFTCount = 65536;
inline constexpr std::int64_t reconstructionStages = 7;

SVCoreSDMBitstreamSummary summarizeBits(std::span<const std::uint8_t> bits);
/// None below 8192 bytes; otherwise the first 65536 bits are analysed.
std::optional<SVCoreSDMRawSpectrumSummary> rawSpectrum(std::span<const std::uint8_t> bits, double sampleRate);

/// Forward real DFT of length n in the packed form: real[0] the DC term,
/// imag[0] the Nyquist term, then bins 1 … n/2 − 1; every value twice the
/// plain DFT. Arrays of m/2 + 1 elements (m input samples), the first m/2
/// written; two zero arrays of m elements when n cannot be transformed.
std::pair<std::vector<float>, std::vector<float>> realSpectrum(std::span<const float> samples, std::int64_t length);

/// The 31 unity-gain half-band taps of the reconstruction decimators.
const std::array<float, 31>& analysisHalfbandTaps();

/// One 2:1 stage: keeps every second input since creation.
struct AnalysisHalfbandDecimator {
    std::array<float, 31> history{};
    std::int64_t writeIndex = 0;
    std::int64_t sampleCount = 0;

    std::vector<float> process(std::span<const float> input);
};

/// The stream as ±1 samples through `stages` decimators (the rate ÷
/// 2^stages). Throws SVCoreSDMAnalysisError for a negative count.
std::vector<float> reconstructToPCM(std::span<const std::uint8_t> bits, std::int64_t stages);

/// The largest power of two not above the count clamped to 1024 … 65536.
std::int64_t reconstructedFFTCount(std::int64_t sampleCount);

/// None when fewer than 1024 samples remain after the lead-in.
std::optional<SVCoreSDMReconstructedSpectrum> reconstructedSpectrum(std::span<const float> pcm, double sampleRate,
                                                                    std::optional<double> excludedToneHz,
                                                                    double exclusionBandHz);

/// Best alignment of the source under the reconstruction over lags −64 … 64.
SVCoreSDMReconstructionAudit reconstructionAudit(std::span<const float> reconstructed, std::span<const float> source);

}  // namespace SVCoreSDMAnalysis

}  // namespace sorvan
