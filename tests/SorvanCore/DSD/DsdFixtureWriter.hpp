#pragma once

// Test-only writers of DSF and DFF files around a simple second-order
// sigma-delta modulator, because the installed ffmpeg reads DSD but cannot
// write it. The layouts follow the DSF 1.01 and DSDIFF 1.5 documents.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvan::testing {

using Bytes = std::vector<std::uint8_t>;

/// One channel's DSD bits, most significant bit first (the earliest sample
/// in bit 7), for a sine of `frequency` Hz and `amplitude` (of full scale),
/// `sampleCount` samples at `sampleRate`. The last byte is padded with the
/// idle pattern's bits. Deterministic.
inline Bytes modulateSine(double frequency, double amplitude, double phase, std::int64_t sampleRate,
                          std::uint64_t sampleCount) {
    Bytes out((sampleCount + 7) / 8, 0);
    double integrator1 = 0;
    double integrator2 = 0;
    double feedback = 0;
    const double step = 2.0 * M_PI * frequency / static_cast<double>(sampleRate);
    for (std::uint64_t n = 0; n < out.size() * 8; ++n) {
        const double x = n < sampleCount ? amplitude * std::sin(step * static_cast<double>(n) + phase) : 0.0;
        integrator1 += x - feedback;
        integrator2 += integrator1 - feedback;
        const bool one = integrator2 >= 0;
        feedback = one ? 1.0 : -1.0;
        if (one) out[n / 8] |= static_cast<std::uint8_t>(0x80u >> (n % 8));
    }
    return out;
}

inline std::uint8_t reverseBits(std::uint8_t v) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((v >> i) & 1) << (7 - i)));
    return r;
}

inline void putLE(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void putBE(Bytes& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void putTag(Bytes& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}
inline void setLE(Bytes& out, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void setBE(Bytes& out, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

/// Per-channel MSB-first bytes for the usual test signal: a sine per channel
/// with a small phase step between channels.
inline std::vector<Bytes> sineChannels(int channels, std::int64_t sampleRate, std::uint64_t sampleCount,
                                       double frequency = 1000.0, double amplitude = 0.5) {
    std::vector<Bytes> out;
    for (int c = 0; c < channels; ++c)
        out.push_back(modulateSine(frequency, amplitude, 0.3 * c, sampleRate, sampleCount));
    return out;
}

struct DsfLayout {
    std::int64_t sampleRate = 2'822'400;
    std::uint32_t blockSize = 4096;
    /// 1 = least significant bit first (the usual DSF), 8 = most significant first.
    std::uint32_t bitsPerSample = 1;
    /// Declared sample count; 0 means the true count.
    std::uint64_t declaredSampleCount = 0;
};

/// A DSF file: "DSD " (28), "fmt " (52), "data" with block groups; the data
/// offset is 92. `channels` holds MSB-first bytes, all of equal length.
inline Bytes makeDsf(const std::vector<Bytes>& channels, std::uint64_t sampleCount, const DsfLayout& layout = {}) {
    const std::size_t channelCount = channels.size();
    const std::size_t bytesPerChannel = channels.front().size();
    const std::size_t block = layout.blockSize;
    const std::size_t groups = (bytesPerChannel + block - 1) / block;
    Bytes data;
    data.reserve(groups * block * channelCount);
    for (std::size_t g = 0; g < groups; ++g) {
        for (std::size_t c = 0; c < channelCount; ++c) {
            for (std::size_t i = 0; i < block; ++i) {
                const std::size_t index = g * block + i;
                std::uint8_t v = index < bytesPerChannel ? channels[c][index] : 0;
                if (index < bytesPerChannel && layout.bitsPerSample == 1) v = reverseBits(v);
                data.push_back(v);
            }
        }
    }
    static constexpr std::uint32_t kChannelTypes[] = {0, 1, 2, 3, 4, 6, 7};
    Bytes out;
    putTag(out, "DSD ");
    putLE(out, 28, 8);
    putLE(out, 28 + 52 + 12 + data.size(), 8);
    putLE(out, 0, 8);
    putTag(out, "fmt ");
    putLE(out, 52, 8);
    putLE(out, 1, 4);
    putLE(out, 0, 4);
    putLE(out, channelCount < 7 ? kChannelTypes[channelCount] : 0, 4);
    putLE(out, channelCount, 4);
    putLE(out, static_cast<std::uint64_t>(layout.sampleRate), 4);
    putLE(out, layout.bitsPerSample, 4);
    putLE(out, layout.declaredSampleCount ? layout.declaredSampleCount : sampleCount, 8);
    putLE(out, layout.blockSize, 4);
    putLE(out, 0, 4);
    putTag(out, "data");
    putLE(out, 12 + data.size(), 8);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

struct DffLayout {
    std::int64_t sampleRate = 2'822'400;
    bool withChannels = true;
    /// An odd-sized comment chunk before the sample data, to exercise padding.
    bool oddCommentBeforeData = false;
    /// The "CMPR" type; anything but "DSD " marks the sample data compressed.
    const char* compressionType = "DSD ";
};

/// A DSDIFF file: "FRM8"/"DSD ", "FVER", "PROP" ("SND ", "FS  ", "CHNL",
/// "CMPR"), optionally an odd "COMT", then "DSD " byte-interleaved.
inline Bytes makeDff(const std::vector<Bytes>& channels, const DffLayout& layout = {}) {
    static const char* const kIds[] = {"SLFT", "SRGT", "C   ", "LFE ", "LS  ", "RS  "};
    const std::size_t channelCount = channels.size();
    Bytes prop;
    putTag(prop, "SND ");
    putTag(prop, "FS  ");
    putBE(prop, 4, 8);
    putBE(prop, static_cast<std::uint64_t>(layout.sampleRate), 4);
    if (layout.withChannels) {
        putTag(prop, "CHNL");
        putBE(prop, 2 + 4 * channelCount, 8);
        putBE(prop, channelCount, 2);
        for (std::size_t c = 0; c < channelCount; ++c)
            putTag(prop, channelCount == 2 ? kIds[c] : (c < 6 ? kIds[c] : "C   "));
    }
    putTag(prop, "CMPR");
    const std::string name = "not compressed";
    putBE(prop, 4 + 1 + name.size(), 8);
    putTag(prop, layout.compressionType);
    prop.push_back(static_cast<std::uint8_t>(name.size()));
    prop.insert(prop.end(), name.begin(), name.end());
    if ((4 + 1 + name.size()) % 2) prop.push_back(0);

    Bytes out;
    putTag(out, "FRM8");
    putBE(out, 0, 8);
    putTag(out, "DSD ");
    putTag(out, "FVER");
    putBE(out, 4, 8);
    putBE(out, 0x01050000, 4);
    putTag(out, "PROP");
    putBE(out, prop.size(), 8);
    out.insert(out.end(), prop.begin(), prop.end());
    if (layout.oddCommentBeforeData) {
        const std::string text = "odd";
        putTag(out, "COMT");
        putBE(out, 2 + 14 + text.size(), 8);
        putBE(out, 1, 2);        // one comment
        putBE(out, 2024, 2);     // year
        out.insert(out.end(), {1, 1, 0, 0});  // month, day, hour, minutes
        putBE(out, 0, 2);        // comment type: general
        putBE(out, 0, 2);        // reference
        putBE(out, text.size(), 4);
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);  // pad byte after the odd size
    }
    const std::size_t bytesPerChannel = channels.front().size();
    putTag(out, "DSD ");
    putBE(out, bytesPerChannel * channelCount, 8);
    for (std::size_t i = 0; i < bytesPerChannel; ++i)
        for (std::size_t c = 0; c < channelCount; ++c) out.push_back(channels[c][i]);
    if ((bytesPerChannel * channelCount) % 2) out.push_back(0);
    setBE(out, 4, out.size() - 12, 8);
    return out;
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace sorvan::testing
