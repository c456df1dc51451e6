/*
 * Turns each accepted request into one HTTP range transfer and answers it through the request's
 * callbacks. The accepting thread builds a RequestState and posts its registration and start;
 * launch runs the transfer on the pool, and the worker posts head, data and completion back to the
 * serial queue, where they are checked. Both maps and the changing request state belong to that
 * queue and need no lock, while atomics carry what other threads set or read. Each handler checks
 * for cancellation, since work already posted still runs.
 */
#include "Nadrel/Playback/DirectRangeResourceLoader.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Playback/ContentRangeHeader.hpp"
#include "Nadrel/Playback/DirectRangeLoaderError.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Http/HttpRequest.hpp"

#include <algorithm>
#include <limits>

namespace nadrel {

namespace {

// Stands for "no failure yet" in lastFailure_, so it must stay different from the byte value of
// every RangeFailure.
constexpr std::uint8_t kNoFailure = 0xFF;
constexpr const char* kGenericAudioType = "audio/*";

using SteadyTime = std::chrono::steady_clock::time_point;

std::int64_t millisSince(SteadyTime start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The test subtracts instead of adding, because signed overflow is undefined behaviour. With a 10
// below the maximum and b = 20 the result is the maximum, not a wrapped negative number.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

bool isTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '#' || c == '$' || c == '&' ||
           c == '^' || c == '_' || c == '.' || c == '+' || c == '-';
}

/// The reply's MIME type without parameters, lower-cased, when it is a
/// well-formed "type/subtype"; else the generic audio type.
std::string contentTypeOf(const http::HttpResponse& response) {
    auto value = response.header("Content-Type");
    if (!value) return kGenericAudioType;
    std::string type = value->substr(0, value->find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    for (auto& c : type)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto slash = type.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) return kGenericAudioType;
    // A second slash fails here too, as '/' is no token character: "Audio/FLAC; rate=1" gives
    // "audio/flac", while "a/b/c" gives the generic type.
    for (std::size_t i = 0; i < type.size(); ++i)
        if (i != slash && !isTokenCharacter(type[i])) return kGenericAudioType;
    return type;
}

/// Media reads are long and fast on a local network: pieces of 256 KB keep
/// the hand-overs to the queue few without delaying the first bytes (libcurl
/// passes on whatever one receive returned).
std::shared_ptr<http::HttpSession> makeSession() {
    http::HttpSessionConfiguration configuration;
    configuration.streamBufferBytes = 256 * 1024;
    return std::make_shared<http::HttpSession>(configuration);
}

}  // namespace

// What the loader knows about one accepted request. shouldWaitForLoading fills it before the first
// post; after that its fields change only on the queue.
struct DirectRangeResourceLoader::RequestState {
    std::shared_ptr<LoadingRequest> request;
    bool hasDataRequest = false;
    std::int64_t requestedOffset = 0;
    std::int64_t requestedLength = 0;
    SteadyTime startedAt;
    std::uint64_t epoch = 0;
    // The diagnostics setting is read once per request: the settings store
    // may be a database, and the lines of one request belong together.
    bool verbose = false;

    std::optional<std::uint64_t> taskID;
    // Starts without a stop state, so cancelTask does nothing until launch puts the transfer's own
    // source here.
    std::stop_source taskStop{std::nostopstate};
    bool cancelled = false;
    std::int64_t receivedBytes = 0;
    std::int64_t respondCount = 0;
    bool didReceiveFirstByte = false;
    bool didDeliverFirstByte = false;
    bool responseValidated = false;

    void cancelTask() {
        if (taskStop.stop_possible()) taskStop.request_stop();
    }
};

// session_ and pool_ are built from configuration_, which must therefore stay declared before
// them. A thread count of 0 becomes 1, so that transfers have a worker.
DirectRangeResourceLoader::DirectRangeResourceLoader(std::string sourceURL, CustomHTTPHeaders customHeaders,
                                                     Configuration configuration)
    : sourceURL_(std::move(sourceURL)),
      customHeaders_(std::move(customHeaders)),
      configuration_(std::move(configuration)),
      session_(configuration_.session ? configuration_.session : makeSession()),
      lastFailure_(kNoFailure),
      pool_(std::max<std::size_t>(1, configuration_.transferThreads)) {}

DirectRangeResourceLoader::~DirectRangeResourceLoader() {
    // Nothing may reach the owner's callbacks any more; the pool then stops
    // its transfers and the queue runs out what they had posted.
    closing_.store(true);
    // Comes after closing_: the other way round, registerState could see the new epoch with
    // closing_ still false and call `abandoned`. The new epoch makes isCancelled true for every
    // request accepted before.
    cancelEpoch_.fetch_add(1);
}

std::optional<RangeFailure> DirectRangeResourceLoader::lastFailure() const noexcept {
    const auto value = lastFailure_.load();
    if (value == kNoFailure) return std::nullopt;
    return static_cast<RangeFailure>(value);
}

void DirectRangeResourceLoader::setLastFailure(RangeFailure failure) noexcept {
    lastFailure_.store(static_cast<std::uint8_t>(failure));
}

// Joins three signals: the queue's own mark, the reader's flag and the epoch. The last two hold
// before the queue reaches the posted clean-up. Call it on the queue, since `cancelled` is a plain
// bool.
bool DirectRangeResourceLoader::isCancelled(const RequestState& state) const noexcept {
    return state.cancelled || state.request->cancelledByReader_.load() || state.epoch != cancelEpoch_.load();
}

bool DirectRangeResourceLoader::shouldWaitForLoading(std::shared_ptr<LoadingRequest> request) {
    auto state = std::make_shared<RequestState>();
    state->request = request;
    state->startedAt = std::chrono::steady_clock::now();
    state->epoch = cancelEpoch_.load();
    state->verbose = isVerboseDiagnosticsEnabled();

    if (request->dataRequest) {
        const auto& data = *request->dataRequest;
        std::int64_t offset = data.requestedOffset;
        std::int64_t length = data.requestedLength;
        if (data.currentOffset > 0) {
            // Resuming inside the range: fetch only what is still missing up
            // to the end that was asked for.
            offset = data.currentOffset;
            // Offset 1000, length 500 and current 1200 give a fetch from 1200 of 1500 - 1200 = 300
            // bytes. A current offset of 1500 leaves 0 bytes and is refused below.
            length = saturatingAdd(data.requestedOffset, data.requestedLength) - offset;
        }
        if (offset < 0 || length < 1) {
            // This finish runs on the caller's thread, before anything is posted, and lastFailure_
            // stays as it was. DirectRangeReader::read relies on having the error when false comes
            // back.
            if (request->finishLoading)
                request->finishLoading(std::make_exception_ptr(DirectRangeLoaderError::invalidRange()));
            return false;
        }
        state->hasDataRequest = true;
        state->requestedOffset = offset;
        state->requestedLength = length;
        // Registration is posted ahead of the start and the queue keeps that order, so a
        // cancellation can find the request before its transfer exists.
        queue_.post([this, state] { registerState(state); });
        if (state->verbose)
            runtimeLog("playback", "resource-request offset=" + std::to_string(offset) + " current=" +
                                       std::to_string(data.currentOffset) + " length=" + std::to_string(length) +
                                       " allToEnd=" + (data.requestsAllDataToEndOfResource ? "true" : "false"));
        queue_.post([this, state] { startRange(state); });
        return true;
    }

    queue_.post([this, state] { registerState(state); });
    queue_.post([this, state] { startProbe(state); });
    return true;
}

void DirectRangeResourceLoader::registerState(const std::shared_ptr<RequestState>& state) {
    if (isCancelled(*state)) {
        // cancelAll ran between acceptance and registration.
        if (!closing_.load() && !state->request->cancelledByReader_.load() && state->request->abandoned)
            state->request->abandoned();
        // Makes the start posted next return at once. The state stays out of states_, so the
        // clean-up posted by cancelAll does not find it and call `abandoned` again.
        state->cancelled = true;
        return;
    }
    states_[state->request.get()] = state;
}

void DirectRangeResourceLoader::didCancelLoading(const std::shared_ptr<LoadingRequest>& request) {
    request->cancelledByReader_.store(true);
    // The captured request keeps the object alive until this runs, so its address, the key in
    // states_, cannot pass to a new request meanwhile.
    queue_.post([this, request] {
        const auto found = states_.find(request.get());
        if (found == states_.end()) return;
        auto state = found->second;
        state->cancelled = true;
        state->cancelTask();
        removeState(state);
    });
}

void DirectRangeResourceLoader::cancelAll() {
    // Counting up first cancels at once what was accepted so far: a request taken at epoch 3 no
    // longer matches 4. Stopping transfers and telling readers can then wait for the queue.
    cancelEpoch_.fetch_add(1);
    queue_.post([this] {
        auto states = std::move(states_);
        states_.clear();
        taskStates_.clear();
        for (auto& [request, state] : states) {
            // Read before `cancelled` is set below. A request the reader gave up itself gets no
            // `abandoned`.
            const bool wasLive = !state->cancelled && !state->request->cancelledByReader_.load();
            state->cancelled = true;
            state->cancelTask();
            if (wasLive && !closing_.load() && state->request->abandoned) state->request->abandoned();
        }
    });
}

void DirectRangeResourceLoader::removeState(const std::shared_ptr<RequestState>& state) {
    const auto found = states_.find(state->request.get());
    // The state is compared as well, because one request object handed in twice shares a key; the
    // end of the first use must not remove the entry of the second.
    if (found != states_.end() && found->second == state) states_.erase(found);
    if (state->taskID) taskStates_.erase(*state->taskID);
}

void DirectRangeResourceLoader::fail(const std::shared_ptr<RequestState>& state, RangeFailure failure,
                                     std::exception_ptr error) {
    // Stored before the callback, so a finishLoading that asks lastFailure() already sees this
    // failure.
    setLastFailure(failure);
    if (state->request->finishLoading) state->request->finishLoading(std::move(error));
    removeState(state);
}

/// The worker side of one transfer: hands what arrives to the queue.
struct DirectRangeResourceLoader::Transfer final : http::HttpStreamHandler {
    DirectRangeResourceLoader* loader = nullptr;
    std::uint64_t taskID = 0;
    std::stop_source stop;
    bool probe = false;
    std::optional<http::HttpResponse> head;

    bool didReceiveResponse(const http::HttpResponse& response) override {
        if (probe) {
            head = response;
            return true;
        }
        // The transfer object lives on the worker's stack, so the posted work takes copies. Copies
        // of a stop source share one stop state, which lets the queue end the transfer even after
        // its RequestState is gone.
        loader->queue_.post(
            [loader = loader, id = taskID, stop = stop, response] { loader->onResponse(id, stop, response); });
        // The answer is true whatever the head says: the queue judges it later and ends the
        // transfer through `stop`.
        return true;
    }
    bool didReceiveData(std::span<const std::byte> bytes) override {
        if (probe) return true;  // the two probe bytes are not needed
        // The queue reads the bytes after this call has returned, so it gets its own copy.
        auto chunk = std::make_shared<const std::vector<std::byte>>(bytes.begin(), bytes.end());
        loader->queue_.post([loader = loader, id = taskID, stop = stop, chunk = std::move(chunk)]() mutable {
            loader->onData(id, stop, std::move(chunk));
        });
        return true;
    }
};

// Prepares the HTTP request and gives it to the pool. It runs on the queue, which is what guards
// nextTaskID_ and the state fields set here; the worker reports back only by posting.
std::uint64_t DirectRangeResourceLoader::launch(const std::shared_ptr<RequestState>& state, const std::string& range,
                                                bool probe) {
    http::HttpRequest request(sourceURL_, configuration_.timeoutSeconds);
    std::exception_ptr buildError;
    try {
        customHeaders_.apply(request);
    } catch (...) {
        // Kept rather than thrown, so that a failure to build the headers reaches the reader the
        // same way as a transport error; the worker then skips the session.
        buildError = std::current_exception();
    }
    request.setHeader("Range", range);

    const std::uint64_t taskID = nextTaskID_++;
    std::stop_source stop;
    state->taskID = taskID;
    state->taskStop = stop;

    pool_.submit([this, taskID, stop, probe, state, request = std::move(request),
                  buildError](std::stop_token poolStop) mutable {
        // The pool's own stop (the loader going away) also ends the transfer.
        std::stop_callback forward(poolStop, [stop]() mutable { stop.request_stop(); });
        Transfer transfer;
        transfer.loader = this;
        transfer.taskID = taskID;
        transfer.stop = stop;
        transfer.probe = probe;
        std::exception_ptr error = buildError;
        if (!error) {
            try {
                session_->stream(request, transfer, stop.get_token());
            } catch (...) {
                error = std::current_exception();
            }
        }
        // A probe hands over its state together with the head it kept. A range passes only its ID,
        // so a completion that comes after removeState finds nothing to finish.
        if (probe) {
            queue_.post([this, state, head = std::move(transfer.head), error] { onProbeComplete(state, head, error); });
        } else {
            queue_.post([this, taskID, error] { onComplete(taskID, error); });
        }
    });
    return taskID;
}

void DirectRangeResourceLoader::startRange(const std::shared_ptr<RequestState>& state) {
    if (isCancelled(*state)) return;
    // HTTP ranges include their last byte, hence the minus 1: offset 1200 and length 300 ask for
    // bytes=1200-1499.
    const auto end = saturatingAdd(state->requestedOffset, state->requestedLength - 1);
    const auto taskID =
        launch(state, "bytes=" + std::to_string(state->requestedOffset) + "-" + std::to_string(end), false);
    // Entered after launch, yet in time: the worker's posts wait on this same serial queue until
    // startRange has returned.
    taskStates_[taskID] = state;
    if (state->verbose)
        runtimeLog("playback",
                   "http-range start=" + std::to_string(state->requestedOffset) + " end=" + std::to_string(end));
}

void DirectRangeResourceLoader::startProbe(const std::shared_ptr<RequestState>& state) {
    if (isCancelled(*state)) return;
    // Two bytes are enough, because the full length comes from the reply's Content-Range, as in
    // "bytes 0-1/5000".
    launch(state, "bytes=0-1", true);
}

void DirectRangeResourceLoader::onProbeComplete(const std::shared_ptr<RequestState>& state,
                                                std::optional<http::HttpResponse> head, std::exception_ptr error) {
    if (isCancelled(*state)) return;
    std::optional<ContentRange> range;
    // A plain 200 reply leaves `range` empty, and the probe then fails as
    // partialContentUnavailable.
    if (!error && head && head->statusCode == 206) range = parseContentRange(head->header("Content-Range"));
    if (range) {
        if (state->request->fillContentInformation)
            state->request->fillContentInformation(ContentInformation{range->total, contentTypeOf(*head), true});
        if (state->verbose)
            runtimeLog("playback", "direct-loader=content-info-ready total=" + std::to_string(range->total));
        if (state->request->finishLoading) state->request->finishLoading(nullptr);
        removeState(state);
        return;
    }
    runtimeLog("playback", "direct-loader=content-info-failed");
    if (error) {
        fail(state, RangeFailure::transport, error);
    } else {
        fail(state, RangeFailure::partialContentUnavailable,
             std::make_exception_ptr(DirectRangeLoaderError::invalidResponse()));
    }
}

void DirectRangeResourceLoader::onResponse(std::uint64_t taskID, std::stop_source stop,
                                           const http::HttpResponse& head) {
    const auto found = taskStates_.find(taskID);
    std::shared_ptr<RequestState> state = found == taskStates_.end() ? nullptr : found->second;
    std::optional<ContentRange> range;
    if (state && !isCancelled(*state) && head.statusCode == 206)
        range = parseContentRange(head.header("Content-Range"));
    // The start must match too: if 1200 was asked for and the reply began at 0, its bytes would
    // land in the wrong place. The end is not compared; the byte counts in onData and onComplete
    // cover the length.
    if (range && range->start == state->requestedOffset) {
        state->responseValidated = true;
        if (state->request->fillContentInformation)
            state->request->fillContentInformation(ContentInformation{range->total, contentTypeOf(head), true});
        if (state->verbose)
            runtimeLog("playback", "http-range response status=" + std::to_string(head.statusCode) +
                                       " start=" + std::to_string(range->start) + " end=" + std::to_string(range->end) +
                                       " total=" + std::to_string(range->total));
        return;
    }
    // Requested even when there is no state, since the transfer of a removed request may still be
    // running.
    stop.request_stop();
    if (!state || isCancelled(*state)) return;
    runtimeLog("playback", "direct-loader=response-invalid");
    fail(state, RangeFailure::partialContentUnavailable,
         std::make_exception_ptr(DirectRangeLoaderError::invalidResponse()));
}

void DirectRangeResourceLoader::onData(std::uint64_t taskID, std::stop_source stop,
                                       std::shared_ptr<const std::vector<std::byte>> chunk) {
    const auto found = taskStates_.find(taskID);
    std::shared_ptr<RequestState> state = found == taskStates_.end() ? nullptr : found->second;
    const auto size = static_cast<std::int64_t>(chunk->size());
    // A piece that would pass the requested end is refused whole: with 300 bytes requested and 256
    // received, 44 more are delivered, but 45 fail the request.
    if (state && !isCancelled(*state) && state->responseValidated && state->hasDataRequest &&
        state->receivedBytes + size <= state->requestedLength) {
        if (!state->didReceiveFirstByte) {
            state->didReceiveFirstByte = true;
            if (state->verbose)
                runtimeLog("playback", "range-first-byte offset=" + std::to_string(state->requestedOffset) +
                                           " latencyMs=" + std::to_string(millisSince(state->startedAt)));
        }
        if (state->request->respondWithData) state->request->respondWithData(*chunk);
        state->receivedBytes += size;
        state->respondCount += 1;
        if (!state->didDeliverFirstByte) {
            state->didDeliverFirstByte = true;
            if (state->verbose)
                runtimeLog("playback", "range-first-delivery offset=" + std::to_string(state->requestedOffset) +
                                           " bytes=" + std::to_string(size) +
                                           " latencyMs=" + std::to_string(millisSince(state->startedAt)));
        }
        return;
    }
    stop.request_stop();
    if (!state || isCancelled(*state)) return;
    runtimeLog("playback", "direct-loader=delivery-invalid");
    fail(state, RangeFailure::partialContentUnavailable,
         std::make_exception_ptr(DirectRangeLoaderError::invalidResponse()));
}

void DirectRangeResourceLoader::onComplete(std::uint64_t taskID, std::exception_ptr error) {
    const auto found = taskStates_.find(taskID);
    // No entry means that a refused head or piece, or a cancellation, has settled the request
    // already; finishLoading must not follow.
    if (found == taskStates_.end()) return;
    auto state = found->second;
    if (isCancelled(*state)) {
        removeState(state);
        return;
    }
    // A quiet end is not enough, the count must be exact: 256 of 300 bytes without an error
    // becomes incompleteResponse. An error after all 300 still counts as a transport failure.
    if (!error && state->responseValidated && state->receivedBytes == state->requestedLength) {
        if (state->verbose)
            runtimeLog("playback", "range-complete offset=" + std::to_string(state->requestedOffset) +
                                       " requested=" + std::to_string(state->requestedLength) +
                                       " delivered=" + std::to_string(state->receivedBytes) +
                                       " responds=" + std::to_string(state->respondCount) +
                                       " durationMs=" + std::to_string(millisSince(state->startedAt)));
        if (state->request->finishLoading) state->request->finishLoading(nullptr);
        removeState(state);
        return;
    }
    runtimeLog("playback", "direct-loader=range-incomplete received=" + std::to_string(state->receivedBytes) +
                               " expected=" + std::to_string(state->requestedLength));
    if (error) {
        fail(state, RangeFailure::transport, error);
    } else {
        fail(state, RangeFailure::partialContentUnavailable,
             std::make_exception_ptr(DirectRangeLoaderError::incompleteResponse()));
    }
}

}  // namespace nadrel
