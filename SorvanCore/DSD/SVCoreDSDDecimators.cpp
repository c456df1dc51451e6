#include "SorvanCore/DSD/SVCoreDSDDecimators.hpp"

#include "SorvanCore/DSD/SVCoreDSDFilterDesign.hpp"

#include <algorithm>
#include <cstring>

namespace sorvan {

DecimationFilterState::DecimationFilterState(std::int64_t factor, std::vector<float> filterTaps)
    : decimationFactor(std::max<std::int64_t>(factor, 8)), taps(std::move(filterTaps)),
      ring(std::max<std::size_t>(taps.size(), 1), 0.0f) {}

std::optional<std::int16_t> DecimationFilterState::feed(std::uint8_t byte) noexcept {
    const auto length = static_cast<std::int64_t>(ring.size());
    std::optional<float> output;
    for (int bit = 7; bit >= 0; --bit) {
        const std::int64_t j = writeIndex;
        ring[static_cast<std::size_t>(j)] = ((byte >> bit) & 1u) ? 1.0f : -1.0f;
        writeIndex = j + 1 == length ? 0 : j + 1;
        if (++stageCounter < decimationFactor) continue;
        stageCounter = 0;
        // Σ taps[k] · ring[(j − k) mod length], k ascending, in single precision;
        // split at the wrap so the inner loops need no modulo.
        const auto count = static_cast<std::int64_t>(taps.size());
        const float* t = taps.data();
        const float* r = ring.data();
        float y = 0.0f;
        const std::int64_t first = std::min(count, j + 1);
        for (std::int64_t k = 0; k < first; ++k) y += t[k] * r[j - k];
        for (std::int64_t k = first; k < count; ++k) y += t[k] * r[length + j - k];
        output = y;
    }
    if (!output) return std::nullopt;
    return dsdfilter::toPCM16(*output, outputGain);
}

void DecimationFilterState::feedRun(std::span<const std::uint8_t> bytes, const float* expansion,
                                    std::vector<std::int16_t>& out) {
    if (bytes.empty()) return;
    const std::size_t length = ring.size();
    const std::size_t n = bytes.size() * 8;
    // The ring in time order (oldest first), then the new samples.
    window_.resize(length + n);
    const auto w = static_cast<std::size_t>(writeIndex);
    std::copy(ring.begin() + static_cast<std::ptrdiff_t>(w), ring.end(), window_.begin());
    std::copy(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(w),
              window_.begin() + static_cast<std::ptrdiff_t>(length - w));
    float* target = window_.data() + length;
    for (const std::uint8_t b : bytes) {
        std::memcpy(target, expansion + 8 * static_cast<std::size_t>(b), 8 * sizeof(float));
        target += 8;
    }

    // Output instants: the new samples t with (stageCounter + t + 1) a multiple of the factor.
    const auto factor = static_cast<std::size_t>(decimationFactor);
    const auto counter = static_cast<std::size_t>(stageCounter);
    const std::size_t first = factor - 1 - counter;
    const std::size_t outputs = first < n ? (n - 1 - first) / factor + 1 : 0;
    const std::size_t tapCount = taps.size();
    const float* t = taps.data();
    const float* newest = window_.data() + length + first;  // sample of output 0
    constexpr std::size_t kLanes = 8;
    std::size_t j = 0;
    // Independent outputs side by side: each lane's sum keeps the tap order
    // of feed(), so the results are the same to the last bit.
    for (; j + kLanes <= outputs; j += kLanes) {
        float acc[kLanes] = {};
        const float* base = newest + j * factor;
        for (std::size_t k = 0; k < tapCount; ++k)
            for (std::size_t l = 0; l < kLanes; ++l)
                acc[l] += t[k] * base[static_cast<std::ptrdiff_t>(l * factor) - static_cast<std::ptrdiff_t>(k)];
        for (std::size_t l = 0; l < kLanes; ++l) out.push_back(dsdfilter::toPCM16(acc[l], outputGain));
    }
    for (; j < outputs; ++j) {
        const float* x = newest + j * factor;
        float y = 0.0f;
        for (std::size_t k = 0; k < tapCount; ++k) y += t[k] * x[-static_cast<std::ptrdiff_t>(k)];
        out.push_back(dsdfilter::toPCM16(y, outputGain));
    }

    stageCounter = static_cast<std::int64_t>((counter + n) % factor);
    const std::size_t newWrite = (w + n) % length;
    writeIndex = static_cast<std::int64_t>(newWrite);
    // The last `length` samples go back into the ring, oldest at the write index.
    const float* last = window_.data() + n;
    for (std::size_t m = 0; m < length; ++m) ring[(newWrite + m) % length] = last[m];
}

BlockDecimatorState::BlockDecimatorState(std::int64_t factor, const std::vector<float>& taps)
    : decimationFactor(std::max<std::int64_t>(factor, 1)), reversedTaps(taps.rbegin(), taps.rend()),
      historyLength(std::max<std::int64_t>(static_cast<std::int64_t>(taps.size()) - 1, 0)),
      history(static_cast<std::size_t>(historyLength), 0.0f) {}

void BlockDecimatorState::feed(std::span<const float> input, std::vector<float>& out) {
    if (input.empty()) return;
    window_.assign(history.begin(), history.end());
    window_.insert(window_.end(), input.begin(), input.end());
    filterWindow(input.size(), out);
}

void BlockDecimatorState::feedBytes(std::span<const std::uint8_t> bytes, const float* expansion,
                                    std::vector<float>& out) {
    if (bytes.empty()) return;
    const std::size_t h = history.size();
    window_.resize(h + bytes.size() * 8);
    std::copy(history.begin(), history.end(), window_.begin());
    float* target = window_.data() + h;
    for (const std::uint8_t b : bytes) {
        std::memcpy(target, expansion + 8 * static_cast<std::size_t>(b), 8 * sizeof(float));
        target += 8;
    }
    filterWindow(bytes.size() * 8, out);
}

void BlockDecimatorState::filterWindow(std::size_t n, std::vector<float>& out) {
    const std::size_t taps = reversedTaps.size();
    const auto factor = static_cast<std::size_t>(decimationFactor);
    const std::size_t d = factor - 1 - static_cast<std::size_t>(phase);
    const std::size_t length = window_.size();
    if (length >= d + taps && taps > 0) {
        const std::size_t m = (length - d - taps) / factor + 1;
        const std::size_t start = out.size();
        out.resize(start + m);
        const float* rt = reversedTaps.data();
        for (std::size_t j = 0; j < m; ++j) {
            const float* w = window_.data() + d + j * factor;
            // Eight partial sums let the compiler use vector registers
            // without reassociating (no fast-math); the order is fixed, so
            // results are reproducible.
            float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            std::size_t p = 0;
            for (; p + 8 <= taps; p += 8)
                for (std::size_t l = 0; l < 8; ++l) acc[l] += w[p + l] * rt[p + l];
            float y = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
            for (; p < taps; ++p) y += w[p] * rt[p];
            out[start + j] = y;
        }
        if (outputGain != 1.0f)
            for (std::size_t j = start; j < out.size(); ++j) out[j] *= outputGain;
    }
    phase = static_cast<std::int64_t>((static_cast<std::size_t>(phase) + n) % factor);
    const std::size_t keep = std::min(static_cast<std::size_t>(historyLength), length);
    history.assign(window_.end() - static_cast<std::ptrdiff_t>(keep), window_.end());
}

}  // namespace sorvan
