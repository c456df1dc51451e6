#pragma once

// Level and in-band SINAD of a sine in PCM, for tests and benchmarks that
// check what a signal path does to a tone: least squares on sin, cos and DC
// over the settled middle of the signal; the residual is low-passed at
// 20 kHz before its RMS is taken, so ultrasonic shaped noise of a DSD
// stream does not count as in-band noise.

#include "SorvanCore/DSD/SVCoreDSDPCMDecoder.hpp"
#include "tests/SorvanCore/DSD/DsdFixtureWriter.hpp"
#include "tests/SorvanCore/DSD/MemoryByteSource.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <vector>

namespace sorvan::testing {

struct ToneFit {
    /// Peak amplitude of the fitted sine in dB of full scale (1.0).
    double levelDBFS = 0;
    /// RMS of everything else between DC and 20 kHz, in dB of full scale.
    double noiseDBFS = 0;
    /// Tone RMS over that residual's RMS.
    double sinadDB = 0;
};

inline ToneFit fitTone(const std::vector<double>& pcm, double sampleRate, double frequency) {
    const std::size_t from = pcm.size() / 10;
    const std::size_t to = pcm.size() - pcm.size() / 10;
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;
    const double step = 2 * std::numbers::pi * frequency / sampleRate;
    for (std::size_t i = from; i < to; ++i) {
        const double s = std::sin(step * static_cast<double>(i));
        const double c = std::cos(step * static_cast<double>(i));
        const double y = pcm[i];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        s1 += s;
        c1 += c;
        n += 1;
        ys += y * s;
        yc += y * c;
        y1 += y;
    }
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double v[3] = {ys, yc, y1};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double x[3];
    for (int col = 0; col < 3; ++col) {
        double t[3][3];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) t[r][k] = k == col ? v[r] : m[r][k];
        x[col] = det(t) / d;
    }
    std::vector<double> residual;
    residual.reserve(to - from);
    for (std::size_t i = from; i < to; ++i)
        residual.push_back(pcm[i] - (x[0] * std::sin(step * static_cast<double>(i)) +
                                     x[1] * std::cos(step * static_cast<double>(i)) + x[2]));

    // Blackman-windowed sinc low-pass at 20 kHz, unity gain at DC; skipped
    // when the rate leaves nothing above 20 kHz to remove.
    double power = 0;
    double count = 0;
    if (sampleRate > 44'100) {
        constexpr int kTaps = 255;
        std::vector<double> taps(kTaps);
        const double cutoff = 20'000.0 / sampleRate;
        double total = 0;
        for (int i = 0; i < kTaps; ++i) {
            const double t = i - (kTaps - 1) / 2.0;
            const double sinc =
                t == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
            const double w = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * i / (kTaps - 1)) +
                             0.08 * std::cos(4 * std::numbers::pi * i / (kTaps - 1));
            taps[static_cast<std::size_t>(i)] = sinc * w;
            total += sinc * w;
        }
        for (auto& tap : taps) tap /= total;
        for (std::size_t i = kTaps; i < residual.size(); ++i) {
            double y = 0;
            for (std::size_t k = 0; k < kTaps; ++k) y += taps[k] * residual[i - k];
            power += y * y;
            count += 1;
        }
    } else {
        for (const double e : residual) power += e * e;
        count = static_cast<double>(residual.size());
    }
    const double amplitude = std::hypot(x[0], x[1]);
    const double rms = std::sqrt(power / count);
    return {20 * std::log10(amplitude), 20 * std::log10(rms), 20 * std::log10(amplitude / std::sqrt(2.0) / rms)};
}

/// One channel of most-significant-bit-first DSD at `dsdRate`, wrapped in a
/// DSF and decoded to PCM at 88.2 kHz by the production decoder.
inline std::vector<double> decodeDsdToPCM(const Bytes& bits, std::int64_t dsdRate) {
    constexpr std::int64_t kPCMRate = 88'200;
    DsfLayout layout;
    layout.sampleRate = dsdRate;
    MemoryByteSource source(makeDsf({bits}, bits.size() * 8, layout));
    const auto options = SVCoreDSDDecodeOptions::make(dsdRate / kPCMRate, kPCMRate, 4096);
    std::vector<double> pcm;
    SVCoreDSDPCMDecoder::decode(source, std::nullopt, options, std::nullopt, {}, [&](std::span<const std::uint8_t> b) {
        std::vector<float> floats(b.size() / sizeof(float));
        std::memcpy(floats.data(), b.data(), floats.size() * sizeof(float));
        pcm.insert(pcm.end(), floats.begin(), floats.end());
    });
    return pcm;
}

}  // namespace sorvan::testing
