/*
 * Measures a 1-bit stream directly and after conversion back to PCM. The direct path counts bits,
 * or unpacks them to ±1, windows them and sums bin powers by frequency band. The other path halves
 * the rate repeatedly in reconstructToPCM; the result can then go to reconstructedSpectrum for
 * noise and peak, or to reconstructionAudit for comparison with the source. Both spectra share the
 * window, the packed transform and the decibel scaling, so a change to one of these must be
 * matched in the others.
 */
#include "SorvanCore/Modulation/SVCoreSDMAnalysis.hpp"

#include "Platform/Fft/RealDft.hpp"
#include "SorvanCore/DoP/SVCoreDSDDownmodulator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace sorvan::SVCoreSDMAnalysis {

namespace {

// Must equal the length of both the tap array and the decimator's history, since it bounds the
// indices into both.
constexpr int kTapCount = 31;

// The 4 undoes the doubled amplitude of the packed transform. The floor turns an empty or zero sum
// into a finite value instead of the logarithm of zero.
double toDB(double rawSum, double n) {
    return 10.0 * std::log10(std::max(1e-30, rawSum) / (4.0 * n * n));
}

/// The shared analysis window, multiplied into the samples in single precision.
void applyWindow(std::vector<float>& samples) {
    const double length = static_cast<double>(samples.size());
    for (std::size_t j = 0; j < samples.size(); ++j) {
        // The mean square of a plain Hann window is 3/8; the factor raises it to 1, so windowing
        // keeps the average power of noise. A full-scale sine centred on a bin then sums to 0.25
        // over its three bins, about −6 dB.
        const auto w = static_cast<float>(
            (0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(j) / length)) * 1.632993161855452);
        samples[j] *= w;
    }
}

double binPower(const std::vector<float>& re, const std::vector<float>& im, std::size_t k) {
    const float power = re[k] * re[k] + im[k] * im[k];
    return static_cast<double>(power);
}

}  // namespace

// Runs and transitions carry across byte boundaries, as previous outlives the inner loop. The
// single byte 0xF0 gives density 0.5, one transition in 7 bit pairs and a longest run of 4.
SVCoreSDMBitstreamSummary summarizeBits(std::span<const std::uint8_t> bits) {
    if (bits.empty()) return {0, 0, 0, -std::numeric_limits<double>::infinity()};
    std::int64_t ones = 0, transitions = 0, run = 0, longest = 0;
    int previous = -1;
    for (const std::uint8_t byte : bits) {
        for (int b = 7; b >= 0; --b) {
            const int bit = (byte >> b) & 1;
            ones += bit;
            if (previous >= 0 && bit != previous) {
                ++transitions;
                run = 1;
            } else {
                run = previous < 0 ? 1 : run + 1;
            }
            longest = std::max(longest, run);
            previous = bit;
        }
    }
    const double total = 8.0 * static_cast<double>(bits.size());
    // Twice the density less 1 is the mean of the ±1 signal: density 0.75 means a DC level of 0.5,
    // about −6 dB, and exactly 0.5 reaches the floor at −600 dB.
    const double density = static_cast<double>(ones) / total;
    return {density, static_cast<double>(transitions) / (total - 1), longest,
            20.0 * std::log10(std::max(1e-30, std::fabs(2.0 * density - 1.0)))};
}

std::pair<std::vector<float>, std::vector<float>> realSpectrum(std::span<const float> samples, std::int64_t length) {
    const std::size_t m = samples.size();
    // A length below 2 or beyond the samples never reaches the transform; it takes the same zero
    // result as a length for which no transform is made.
    const auto dft = length >= 2 && static_cast<std::size_t>(length) <= m
                         ? nadrel::fft::RealDft::make(static_cast<std::size_t>(length))
                         : nullptr;
    if (!dft) return {std::vector<float>(m, 0.0f), std::vector<float>(m, 0.0f)};
    std::vector<double> input(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(length));
    const auto bins = dft->forward(input);
    const std::size_t half = static_cast<std::size_t>(length) / 2;
    // Sized by the sample count, not the transform length, so with a shorter transform the upper
    // elements stay zero.
    std::vector<float> re(m / 2 + 1, 0.0f), im(m / 2 + 1, 0.0f);
    re[0] = static_cast<float>(2.0 * bins[0].real());
    im[0] = static_cast<float>(2.0 * bins[half].real());
    for (std::size_t k = 1; k < half; ++k) {
        re[k] = static_cast<float>(2.0 * bins[k].real());
        im[k] = static_cast<float>(2.0 * bins[k].imag());
    }
    return {std::move(re), std::move(im)};
}

std::optional<SVCoreSDMRawSpectrumSummary> rawSpectrum(std::span<const std::uint8_t> bits, double sampleRate) {
    constexpr std::size_t kBytes = rawFFTCount / 8;
    if (bits.size() < kBytes) return std::nullopt;
    std::vector<float> samples(rawFFTCount);
    // Bit n sits in byte n / 8, counted from the top: n = 10 is byte 1, shifted right by 5.
    for (std::size_t n = 0; n < samples.size(); ++n) samples[n] = ((bits[n / 8] >> (7 - n % 8)) & 1) ? 1.0f : -1.0f;
    applyWindow(samples);
    const auto [re, im] = realSpectrum(samples, rawFFTCount);
    const double delta = sampleRate / static_cast<double>(rawFFTCount);
    double inBand = 0, ultrasonic = 0, band20to50k = 0, band50to200k = 0, band200kto1M = 0, band1MUp = 0;
    double strongest = -std::numeric_limits<double>::infinity();
    std::int64_t peak = 0;
    // Starts at 1 because element 0 holds the DC and Nyquist terms, not a complex bin.
    for (std::size_t k = 1; k < rawFFTCount / 2; ++k) {
        const double f = static_cast<double>(k) * delta;
        const double r = binPower(re, im, k);
        // Bins below 20 Hz enter no band sum, yet can still be the peak. At 2822400 Hz a bin is
        // about 43.07 Hz wide, so bin 464 (19983 Hz) is the last one in band and bin 465 the first
        // ultrasonic one.
        if (f >= 20 && f <= 20000) inBand += r;
        if (f > 20000) {
            ultrasonic += r;
            if (f < 50000) {
                band20to50k += r;
            } else if (f < 200000) {
                band50to200k += r;
            } else if (f < 1000000) {
                band200kto1M += r;
            } else {
                band1MUp += r;
            }
        }
        if (r > strongest) {
            strongest = r;
            peak = static_cast<std::int64_t>(k);
        }
    }
    // The Nyquist term is purely real and packed in im[0], so the loop cannot see it. It is added
    // to the sums and compared with the peak separately.
    const auto nyquist = static_cast<double>(im[0] * im[0]);
    ultrasonic += nyquist;
    band1MUp += nyquist;
    if (strongest < nyquist) peak = rawFFTCount / 2;
    const auto n = static_cast<double>(rawFFTCount);
    return SVCoreSDMRawSpectrumSummary{toDB(inBand, n),
                                       toDB(ultrasonic, n),
                                       toDB(band20to50k, n),
                                       toDB(band50to200k, n),
                                       toDB(band200kto1M, n),
                                       toDB(band1MUp, n),
                                       static_cast<double>(peak) * delta};
}

const std::array<float, 31>& analysisHalfbandTaps() {
    // The same unity-gain Blackman half-band as the DSD downmodulator's.
    return downmodulatorTaps();
}

// Output falls on every second input counted since creation, not per call, so a block of odd
// length leaves the next one in step. Before 31 inputs have arrived, the unfilled history reads as
// zero.
std::vector<float> AnalysisHalfbandDecimator::process(std::span<const float> input) {
    const auto& taps = analysisHalfbandTaps();
    std::vector<float> out;
    out.reserve(input.size() / 2 + 1);
    for (const float x : input) {
        const auto p = static_cast<int>(writeIndex);
        history[static_cast<std::size_t>(p)] = x;
        writeIndex = p + 1 == kTapCount ? 0 : p + 1;
        if (sampleCount % 2 == 1) {
            float y = 0.0f;
            for (int j = 0; j < kTapCount; ++j) {
                // Steps back from the newest sample around the ring: with p = 2, tap 5 gives −3
                // and wraps to 28.
                int at = p - j;
                if (at < 0) at += kTapCount;
                y += taps[static_cast<std::size_t>(j)] * history[static_cast<std::size_t>(at)];
            }
            out.push_back(y);
        }
        ++sampleCount;
    }
    return out;
}

std::vector<float> reconstructToPCM(std::span<const std::uint8_t> bits, std::int64_t stages) {
    if (stages < 0) throw SVCoreSDMAnalysisError::negativeStageCount(stages);
    std::vector<float> signal(bits.size() * 8);
    for (std::size_t n = 0; n < signal.size(); ++n) signal[n] = ((bits[n / 8] >> (7 - n % 8)) & 1) ? 1.0f : -1.0f;
    // Past the point where the signal is empty every further stage gives
    // nothing too, so a huge count costs nothing.
    for (std::int64_t s = 0; s < stages && !signal.empty(); ++s) {
        // A fresh decimator per stage keeps the histories of different rates apart. Each stage
        // halves the count, rounding down: 8192 bytes are 65536 samples, and 7 stages leave 512.
        AnalysisHalfbandDecimator decimator;
        signal = decimator.process(signal);
    }
    return signal;
}

// 5000 gives 4096, but 100 gives 1024, more than there is, so a caller must check for 1024 samples
// first.
std::int64_t reconstructedFFTCount(std::int64_t sampleCount) {
    const std::int64_t clamped = std::clamp<std::int64_t>(sampleCount, 1024, 65536);
    std::int64_t n = 1024;
    while (n * 2 <= clamped) n *= 2;
    return n;
}

std::optional<SVCoreSDMReconstructedSpectrum> reconstructedSpectrum(std::span<const float> pcm, double sampleRate,
                                                                    std::optional<double> excludedToneHz,
                                                                    double exclusionBandHz) {
    const auto count = static_cast<std::int64_t>(pcm.size());
    // Skips up to 4096 samples, where a reconstruction still carries the start from zero history,
    // but always leaves 1024 if there are that many: 3000 samples skip 1976, and 10000 skip 4096.
    const std::int64_t leadIn = count < 1024 ? 0 : (count < 5120 ? count - 1024 : 4096);
    const std::int64_t remaining = count - leadIn;
    if (remaining < 1024) return std::nullopt;
    const std::int64_t n = reconstructedFFTCount(remaining);
    std::vector<float> block(pcm.begin() + leadIn, pcm.begin() + leadIn + n);
    applyWindow(block);
    const auto [re, im] = realSpectrum(block, n);
    const double delta = sampleRate / static_cast<double>(n);
    double noise = 0;
    double strongest = -std::numeric_limits<double>::infinity();
    std::int64_t peak = 0;
    for (std::int64_t k = 1; k < n / 2; ++k) {
        const double f = static_cast<double>(k) * delta;
        if (!(f >= 20 && f <= 20000)) continue;
        const double r = binPower(re, im, static_cast<std::size_t>(k));
        // The exclusion affects the noise sum alone; the peak search still sees the tone. With no
        // bin in band, strongest stays at minus infinity and toDB raises it to its floor.
        if (!excludedToneHz || std::fabs(f - *excludedToneHz) > exclusionBandHz) noise += r;
        if (r > strongest) {
            strongest = r;
            peak = k;
        }
    }
    double squares = 0;
    // The level covers everything after the lead-in, not just the transformed block: of 10000
    // samples, 5904 count here but 4096 in the spectrum.
    for (std::int64_t i = leadIn; i < count; ++i)
        squares += static_cast<double>(pcm[static_cast<std::size_t>(i)]) * pcm[static_cast<std::size_t>(i)];
    const auto rms = static_cast<float>(std::sqrt(squares / static_cast<double>(remaining)));
    const auto nd = static_cast<double>(n);
    return SVCoreSDMReconstructedSpectrum{toDB(noise, nd), toDB(strongest, nd), static_cast<double>(peak) * delta,
                                          20.0 * std::log10(std::max(1e-30, static_cast<double>(rms)))};
}

// Tries each lag by brute force, fits a gain to the source and keeps the lag with the smallest
// residual. If no lag has enough overlap and signal, the result keeps zeros and an infinite error.
SVCoreSDMReconstructionAudit reconstructionAudit(std::span<const float> reconstructed, std::span<const float> source) {
    const auto r = static_cast<std::int64_t>(reconstructed.size());
    const auto s = static_cast<std::int64_t>(source.size());
    const std::int64_t start = std::min<std::int64_t>(r / 4, 512);
    SVCoreSDMReconstructionAudit best{0, 0, 0, std::numeric_limits<double>::infinity()};
    for (std::int64_t lag = -64; lag <= 64; ++lag) {
        // A negative lag starts later so that k + lag never drops below start: with start 512 and
        // lag −64, k begins at 576 and reads source sample 512. The end is bounded in the same way
        // by both lengths.
        const std::int64_t begin = std::max(start, start - lag);
        const std::int64_t end = std::min(s - lag, r);
        const std::int64_t m = end - begin;
        if (m < 1025) continue;
        double saa = 0, sbb = 0, sab = 0;
        for (std::int64_t k = begin; k < end; ++k) {
            const double a = reconstructed[static_cast<std::size_t>(k)];
            const double b = source[static_cast<std::size_t>(k + lag)];
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
        // Near-silence on either side would make the gain or the correlation a division by almost
        // zero.
        if (!(saa > 1e-12 && sbb > 1e-12)) continue;
        // This is the least-squares gain: a reconstruction at exactly half the source's level
        // gives 0.5 and no residual.
        const double g = sab / sbb;
        double residual = 0;
        for (std::int64_t k = begin; k < end; ++k) {
            const double e = static_cast<double>(reconstructed[static_cast<std::size_t>(k)]) -
                             g * static_cast<double>(source[static_cast<std::size_t>(k + lag)]);
            residual += e * e;
        }
        const double e = std::sqrt(residual / static_cast<double>(m));
        // The strict comparison keeps the lowest lag when errors tie.
        if (e < best.rmse) best = {lag, g, sab / std::sqrt(saa * sbb), e};
    }
    return best;
}

}  // namespace sorvan::SVCoreSDMAnalysis
