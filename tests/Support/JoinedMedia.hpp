#pragma once

// Media whose format changes part-way, made the way users make it: files of
// one codec encoded by ffmpeg and joined end to end with `cat`. And the
// smallest WAV that declares more channels than any output takes.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nadrel::testing {

/// A codec and container that a `cat` of two files keeps playable.
struct JoinedCodec {
    std::string name;
    std::string extension;
    std::string encoder;  // ffmpeg output options
};

inline const std::vector<JoinedCodec>& joinedCodecs() {
    static const std::vector<JoinedCodec> codecs{
        {"mp3", ".mp3", "-c:a libmp3lame -b:a 96k"},
        {"adts-aac", ".aac", "-c:a aac -b:a 96k -f adts"},
        {"chained-ogg-vorbis", ".ogg", "-c:a libvorbis -q:a 2"},
    };
    return codecs;
}

/// A test name for a parameter of joinedCodecs() ("adts_aac").
struct JoinedCodecTestName {
    template <typename ParamInfo>
    std::string operator()(const ParamInfo& param) const {
        std::string name = param.param.name;
        for (auto& character : name)
            if (character == '-') character = '_';
        return name;
    }
};

/// One file of a join: a sine of `frequency` Hz (amplitude 1/8, ffmpeg's
/// default) for `seconds`. A stereo part carries the sine on the left only
/// and silence on the right, so a mix of the two sides shows.
struct JoinedPart {
    int channels = 2;
    int rate = 44100;
    double seconds = 1.0;
    int frequency = 440;
};

/// The amplitude of ffmpeg's sine source.
inline constexpr double kJoinedSineAmplitude = 0.125;

/// Encodes each part to `folder`/name-N.ext and joins them into
/// `folder`/name.ext; empty when ffmpeg failed.
inline std::filesystem::path makeJoined(const std::filesystem::path& folder, const std::string& name,
                                        const JoinedCodec& codec, const std::vector<JoinedPart>& parts) {
    const auto joined = folder / (name + codec.extension);
    std::ofstream out(joined, std::ios::binary | std::ios::trunc);
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const auto& part = parts[index];
        const auto piece = folder / (name + "-" + std::to_string(index) + codec.extension);
        const std::string layout = part.channels == 1 ? "" : " -af 'pan=stereo|c0=c0|c1=0*c0'";
        const std::string command = "ffmpeg -y -nostdin -loglevel error -f lavfi -i sine=frequency=" +
                                    std::to_string(part.frequency) + ":sample_rate=" + std::to_string(part.rate) +
                                    ":duration=" + std::to_string(part.seconds) + layout + " -ac " +
                                    std::to_string(part.channels) + " " + codec.encoder + " '" + piece.string() + "'";
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return {};
        std::ifstream in(piece, std::ios::binary);
        out << in.rdbuf();
    }
    return out.good() ? joined : std::filesystem::path();
}

/// A 106-byte PCM WAV whose header declares `channels` channels of 16-bit
/// samples at 44100 Hz, followed by 62 bytes of data.
inline std::vector<std::uint8_t> wavDeclaringChannels(std::uint16_t channels) {
    std::vector<std::uint8_t> bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int byte = 0; byte < size; ++byte) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
    };
    const auto tag = [&](const char* text) { bytes.insert(bytes.end(), text, text + 4); };
    const std::uint32_t dataSize = 62;
    const std::uint32_t blockAlign = channels * 2u;
    tag("RIFF");
    put(4 + 8 + 16 + 8 + dataSize, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // integer PCM
    put(channels, 2);
    put(44100, 4);
    put(44100 * blockAlign, 4);
    put(blockAlign, 2);
    put(16, 2);
    tag("data");
    put(dataSize, 4);
    for (std::uint32_t index = 0; index < dataSize; ++index) bytes.push_back(static_cast<std::uint8_t>(index * 37));
    return bytes;
}

}  // namespace nadrel::testing
