#pragma once

#include "Platform/Concurrency/TaskPool.hpp"
#include "Platform/Json/EnumText.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "SorvanCore/Output/RouteModel.hpp"

#include <cstdint>
#include <vector>

namespace sorvan {

/// Whether an output asks for exclusive use; no policy of the library reads it.
enum class ExclusiveMode { off, on };

void to_json(nadrel::json::Json& out, ExclusiveMode value);
void from_json(const nadrel::json::Json& in, ExclusiveMode& value);

/// One block of PCM for an output: all channels of frame 0, then frame 1 and
/// so on. The buffer owns its bytes. Nothing checks that the byte count
/// matches frames × channels × bytes per sample; a consumer must measure
/// before it reads.
struct PCMFrameBuffer {
    double sampleRate = 0;  ///< Hz
    std::int64_t channels = 0;
    std::int64_t bitDepth = 0;  ///< bits per sample
    std::int64_t frameCount = 0;
    std::vector<std::uint8_t> interleavedPCMData;
};

/// The contract of an output back end built on the route model. Every
/// operation is asynchronous: it answers a task the caller waits on, whose
/// failure carries the back end's own error.
class OutputAdapter {
public:
    virtual ~OutputAdapter() = default;

    /// Opens the route for PCM of the given rate, channel count and depth.
    virtual nadrel::Task<void> open(const RouteModel& route, double sampleRate, std::int64_t channels,
                                    std::int64_t bitDepth) = 0;
    virtual nadrel::Task<void> start() = 0;
    /// Queues one block; the task ends when the back end has taken it.
    virtual nadrel::Task<void> write(PCMFrameBuffer buffer) = 0;
    virtual nadrel::Task<void> stop() = 0;
    virtual nadrel::Task<void> close() = 0;
};

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::ExclusiveMode> {
    static constexpr std::array cases{
        std::pair{sorvan::ExclusiveMode::off, std::string_view("off")},
        std::pair{sorvan::ExclusiveMode::on, std::string_view("on")},
    };
};
