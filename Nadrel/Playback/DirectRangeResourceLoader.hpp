#pragma once

#include "Nadrel/Playback/RangeFailure.hpp"
#include "Nadrel/Server/CustomHTTPHeaders.hpp"
#include "Platform/Concurrency/SerialQueue.hpp"
#include "Platform/Concurrency/TaskPool.hpp"
#include "Platform/Http/HttpSession.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>

namespace nadrel {

/// Reads a remote file as the server stores it by fetching exactly the byte
/// ranges a media reader asks for, with HTTP Range requests that carry the
/// connection's custom headers. One loader serves one stream; every request
/// goes to its own source address.
///
/// A reader hands in LoadingRequest objects (identified by the object) and
/// is answered through the request's callbacks. The callbacks run on the
/// loader's serial queue "com.tarv.nadrel.direct-range-loader", one at a
/// time and in order; data is handed over piece by piece as it arrives.
/// HTTP transfers run on the loader's own worker threads.
///
/// No failure is retried: the reader decides what follows, and the owner
/// reads lastFailure() to tell a server without byte ranges from a broken
/// connection.
///
/// Owners call cancelAll() before they drop the loader. The destructor must
/// not run on the loader's queue (inside a callback).
class DirectRangeResourceLoader {
public:
    using RangeFailure = nadrel::RangeFailure;

    /// What the two-byte probe (or the first range reply) tells about the
    /// resource.
    struct ContentInformation {
        std::int64_t contentLength = 0;
        /// The reply's MIME type ("audio/flac"); "audio/*" when it has none.
        std::string contentType;
        bool byteRangeAccessSupported = false;
        bool operator==(const ContentInformation&) const = default;
    };

    struct DataRequest {
        std::int64_t requestedOffset = 0;
        std::int64_t requestedLength = 0;
        /// Where the reader wants the data to resume, when above 0: the
        /// fetch then runs from here to the requested end.
        std::int64_t currentOffset = 0;
        /// Only logged: the loader always fetches the requested range.
        bool requestsAllDataToEndOfResource = false;
    };

    /// One read asked of the loader. Set the callbacks before handing it in.
    struct LoadingRequest {
        /// Absent for a request that only asks for content information.
        std::optional<DataRequest> dataRequest;
        /// Set when the reader wants the content information (the request's
        /// content-information part).
        std::function<void(const ContentInformation&)> fillContentInformation;
        /// Bytes of the range, in order; the span is valid during the call.
        std::function<void(std::span<const std::byte>)> respondWithData;
        /// Called once when the loader finishes the request: a null error
        /// for success, else DirectRangeLoaderError or the transport's
        /// HttpError. Never called for a request cancelled by the reader or
        /// dropped by cancelAll.
        std::function<void(std::exception_ptr)> finishLoading;
        /// Called once when cancelAll dropped the request unfinished, so a
        /// blocked reader can stop waiting.
        std::function<void()> abandoned;

    private:
        friend class DirectRangeResourceLoader;
        // Set by didCancelLoading on the reader's thread, so that the
        // cancellation holds at once, before the queue gets to it.
        std::atomic<bool> cancelledByReader_{false};
    };

    struct Configuration {
        /// Shared with other users when given; else the loader makes its own.
        std::shared_ptr<http::HttpSession> session;
        /// Transfers that may run at once; further requests wait their turn.
        std::size_t transferThreads = 4;
        double timeoutSeconds = 20;
    };

    DirectRangeResourceLoader(std::string sourceURL, CustomHTTPHeaders customHeaders)
        : DirectRangeResourceLoader(std::move(sourceURL), std::move(customHeaders), Configuration{}) {}
    DirectRangeResourceLoader(std::string sourceURL, CustomHTTPHeaders customHeaders, Configuration configuration);
    ~DirectRangeResourceLoader();
    DirectRangeResourceLoader(const DirectRangeResourceLoader&) = delete;
    DirectRangeResourceLoader& operator=(const DirectRangeResourceLoader&) = delete;

    const std::string& sourceURL() const noexcept { return sourceURL_; }

    /// Accepts a request. Returns false, after finishing it at once with
    /// invalidRange, when its data request asks for a negative offset or
    /// fewer than one byte; true when the loader will finish it later.
    /// Any thread.
    bool shouldWaitForLoading(std::shared_ptr<LoadingRequest> request);

    /// The reader gave up a request: from the return on no callback of it
    /// starts (one already running may end), and its transfer is stopped.
    /// Nothing is logged and lastFailure is kept. Returns at once; any thread.
    void didCancelLoading(const std::shared_ptr<LoadingRequest>& request);

    /// Drops every request unfinished and stops their transfers; returns at
    /// once. From its return on, no callback of an earlier request starts
    /// (one already running may end), except `abandoned`. Any thread.
    void cancelAll();

    /// The kind of the last failure, if any; never cleared. Any thread.
    std::optional<RangeFailure> lastFailure() const noexcept;

private:
    struct RequestState;
    struct Transfer;

    void registerState(const std::shared_ptr<RequestState>& state);
    void startRange(const std::shared_ptr<RequestState>& state);
    void startProbe(const std::shared_ptr<RequestState>& state);
    void onResponse(std::uint64_t taskID, std::stop_source stop, const http::HttpResponse& head);
    void onData(std::uint64_t taskID, std::stop_source stop, std::shared_ptr<const std::vector<std::byte>> chunk);
    void onComplete(std::uint64_t taskID, std::exception_ptr error);
    void onProbeComplete(const std::shared_ptr<RequestState>& state, std::optional<http::HttpResponse> head,
                         std::exception_ptr error);
    std::uint64_t launch(const std::shared_ptr<RequestState>& state, const std::string& range, bool probe);
    bool isCancelled(const RequestState& state) const noexcept;
    void removeState(const std::shared_ptr<RequestState>& state);
    void fail(const std::shared_ptr<RequestState>& state, RangeFailure failure, std::exception_ptr error);
    void setLastFailure(RangeFailure failure) noexcept;

    std::string sourceURL_;
    CustomHTTPHeaders customHeaders_;
    Configuration configuration_;
    std::shared_ptr<http::HttpSession> session_;
    std::atomic<std::uint64_t> cancelEpoch_{0};
    std::atomic<bool> closing_{false};  // the destructor runs: no callback at all
    std::atomic<std::uint8_t> lastFailure_;

    // Touched only on queue_.
    std::unordered_map<const LoadingRequest*, std::shared_ptr<RequestState>> states_;
    std::unordered_map<std::uint64_t, std::shared_ptr<RequestState>> taskStates_;
    std::uint64_t nextTaskID_ = 1;

    // Declared last: the pool stops and joins its transfers first, then the
    // queue runs what they posted while the maps above still exist.
    SerialQueue queue_{"com.tarv.nadrel.direct-range-loader"};
    TaskPool pool_;
};

}  // namespace nadrel
