#pragma once

#include "Nadrel/DirectOutput/PCMSource.hpp"
#include "Nadrel/Playback/SourceFormatFacts.hpp"
#include "Nadrel/Server/CustomHTTPHeaders.hpp"
#include "Platform/Errors/Error.hpp"
#include "SorvanCore/DSD/SVCoreRandomAccessByteSource.hpp"
#include "SorvanCore/Output/SVCoreAudioDeviceCapability.hpp"
#include "SorvanCore/Output/SVCorePCMSourceTransport.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace nadrel {

/// The DSD pieces the view model's playback paths need: the cached PCM
/// rendering of a DSD file, a byte source over HTTP byte ranges and a DSD
/// decoding PCM source. Every call may block (decoding, a range probe,
/// reading a header), so callers run them off the main thread. Each throws
/// its own error when it cannot do its work; the callers treat any failure
/// as "no such source".
class DSDSourceFactory {
public:
    virtual ~DSDSourceFactory() = default;

    /// The WAV rendering of `dsdFile`, named after `renderingID`, made once
    /// and reused afterwards.
    virtual std::filesystem::path renderedWAV(const std::filesystem::path& dsdFile, const std::string& renderingID) = 0;

    /// Removes every rendering made under `renderingID`, for when the copy
    /// it was made from is removed. Never throws; nothing to do by default.
    virtual void removeRenderings(const std::string& /*renderingID*/) {}

    /// A random-access source over the bytes at `url`, read with byte-range
    /// requests carrying `headers`; probes the URL before it answers.
    virtual std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> openRemoteRange(const std::string& url,
                                                                                 const CustomHTTPHeaders& headers) = 0;

    /// A PCM source decoding the DSD stream in `bytes` for a device with
    /// `capability`; reads the DSD header first.
    virtual std::shared_ptr<PCMSource> makeDSDSource(std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> bytes,
                                                     const sorvan::SVCoreAudioDeviceCapability& capability,
                                                     const SourceFormatFacts& declared,
                                                     const sorvan::SVCorePCMSourceTransport& transport) = 0;
};

/// The identifier a downloaded track's rendering is made under: its server,
/// "-", the track.
inline std::string dsdRenderingID(const std::string& serverID, const std::string& trackID) {
    return serverID + "-" + trackID;
}

/// What a DSD factory that cannot build a piece throws.
class DSDSourceFactoryError final : public Error {
public:
    enum class Case { unavailable };

    /// This build has no implementation of the named piece.
    static DSDSourceFactoryError unavailable(std::string piece) {
        std::string description = "DSD playback through " + piece + " is not available in this build.";
        return DSDSourceFactoryError(Case::unavailable, std::move(piece), std::move(description));
    }

    Case errorCase() const noexcept { return case_; }
    const std::string& piece() const noexcept { return piece_; }

private:
    DSDSourceFactoryError(Case errorCase, std::string piece, std::string description)
        : Error(std::move(description)), case_(errorCase), piece_(std::move(piece)) {}

    Case case_;
    std::string piece_;
};

/// The factory used when none is given: refuses every piece with
/// DSDSourceFactoryError::unavailable, so DSD copies stream from the server
/// and the exclusive path opens its own sources.
class UnavailableDSDSourceFactory final : public DSDSourceFactory {
public:
    std::filesystem::path renderedWAV(const std::filesystem::path& dsdFile, const std::string& renderingID) override;
    std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> openRemoteRange(const std::string& url,
                                                                         const CustomHTTPHeaders& headers) override;
    std::shared_ptr<PCMSource> makeDSDSource(std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> bytes,
                                             const sorvan::SVCoreAudioDeviceCapability& capability,
                                             const SourceFormatFacts& declared,
                                             const sorvan::SVCorePCMSourceTransport& transport) override;
};

}  // namespace nadrel
