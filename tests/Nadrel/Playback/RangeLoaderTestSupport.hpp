/*
 * Supplies the range-loader tests with a request that records its answers, a switch for verbose
 * diagnostics and a file of known bytes to serve. The loader calls the callbacks stored in the
 * request. Each callback updates counters and results under one mutex and then, except for content
 * information, wakes the condition variable. The test thread takes the same mutex to wait for an
 * event or to read a result, so a test waits first and reads afterwards. Received bytes can then
 * be compared with a slice of the served file.
 */
#pragma once

#include "Nadrel/Playback/DirectRangeLoaderError.hpp"
#include "Nadrel/Playback/DirectRangeResourceLoader.hpp"
#include "Platform/Http/HttpError.hpp"
#include "Platform/Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace nadrel::testing {

/// A loading request that records every answer, and lets a test wait for
/// the finish (a bounded wait for an event, never for a time-out).
class RecordedRequest {
public:
    using Loader = DirectRangeResourceLoader;

    // The callbacks capture this, so the object must stay at one address and outlive any use the
    // loader makes of the request. Its mutex makes it neither copyable nor movable, which keeps
    // the address fixed.
    explicit RecordedRequest(std::optional<Loader::DataRequest> data, bool wantsInformation = false)
        : request_(std::make_shared<Loader::LoadingRequest>()) {
        request_->dataRequest = data;
        // Without wantsInformation the callback stays as the request was constructed, and
        // information() stays empty.
        if (wantsInformation)
            request_->fillContentInformation = [this](const Loader::ContentInformation& information) {
                std::lock_guard lock(mutex_);
                information_ = information;
            };
        // Appends a copy of the bytes, because a span does not own them; several hand-overs join
        // up in arrival order.
        request_->respondWithData = [this](std::span<const std::byte> bytes) {
            std::unique_lock lock(mutex_);
            data_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            ++responds_;
            changed_.notify_all();
            // The count is raised and announced before this wait, so waitResponds(1) can return
            // while the loader is still held here. Waiting gives up the mutex, which lets the test
            // read results and call releaseFirstRespond().
            if (holdFirstRespond_ && responds_ == 1) changed_.wait(lock, [&] { return !holdFirstRespond_; });
        };
        request_->finishLoading = [this](std::exception_ptr error) {
            // Classified here, on the loader's queue: the exception object is
            // then read on the thread that releases it last.
            const auto classified = classify(error);
            std::lock_guard lock(mutex_);
            // Counts each finish instead of setting a flag, so a test can notice a second one; the
            // error fields describe the latest.
            ++finishes_;
            failed_ = error != nullptr;
            loaderErrorCase_ = classified.first;
            transport_ = classified.second;
            changed_.notify_all();
        };
        request_->abandoned = [this] {
            std::lock_guard lock(mutex_);
            ++abandons_;
            changed_.notify_all();
        };
    }

    // Returning by value works for this immovable type because the object is built directly in the
    // caller's variable.
    static RecordedRequest range(std::int64_t offset, std::int64_t length, std::int64_t current = 0) {
        return RecordedRequest(Loader::DataRequest{offset, length, current, false});
    }
    static RecordedRequest probe() { return RecordedRequest(std::nullopt, true); }

    const std::shared_ptr<Loader::LoadingRequest>& request() const { return request_; }

    /// Blocks the loader's queue inside the first data hand-over until released.
    void holdFirstRespond() { holdFirstRespond_ = true; }
    void releaseFirstRespond() {
        std::lock_guard lock(mutex_);
        holdFirstRespond_ = false;
        changed_.notify_all();
    }

    // The waits test counters, not the wake-up itself, so an event that happened before the call
    // still counts. They return false after 20 seconds without it.
    bool waitFinished() { return waitFor([&] { return finishes_ > 0; }); }
    bool waitAbandoned() { return waitFor([&] { return abandons_ > 0; }); }
    bool waitResponds(int count) { return waitFor([&] { return responds_ >= count; }); }

    std::string data() const { std::lock_guard lock(mutex_); return data_; }
    int responds() const { std::lock_guard lock(mutex_); return responds_; }
    int finishes() const { std::lock_guard lock(mutex_); return finishes_; }
    int abandons() const { std::lock_guard lock(mutex_); return abandons_; }
    bool failed() const { std::lock_guard lock(mutex_); return failed_; }
    std::optional<Loader::ContentInformation> information() const { std::lock_guard lock(mutex_); return information_; }
    /// The loader error's case, or none when it finished otherwise.
    std::optional<DirectRangeLoaderError::Case> loaderErrorCase() const {
        std::lock_guard lock(mutex_);
        return loaderErrorCase_;
    }
    bool failedInTransport() const { std::lock_guard lock(mutex_); return transport_; }

private:
    // An exception_ptr can be inspected only by rethrowing it. A null pointer and an unrelated
    // exception both give {none, false}; failed() tells those two apart.
    static std::pair<std::optional<DirectRangeLoaderError::Case>, bool> classify(std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const DirectRangeLoaderError& e) {
            return {e.errorCase(), false};
        } catch (const http::HttpError&) {
            return {std::nullopt, true};
        } catch (...) {
        }
        return {std::nullopt, false};
    }

    template <typename Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), predicate);
    }

    std::shared_ptr<Loader::LoadingRequest> request_;
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string data_;
    int responds_ = 0;
    int finishes_ = 0;
    int abandons_ = 0;
    bool holdFirstRespond_ = false;
    bool failed_ = false;
    bool transport_ = false;
    std::optional<DirectRangeLoaderError::Case> loaderErrorCase_;
    std::optional<Loader::ContentInformation> information_;
};

/// Turns verbose diagnostics on for the lifetime of the object.
class VerboseDiagnostics {
public:
    // The destructor sets null instead of restoring earlier settings, so do not nest these
    // objects: the inner one would end the outer one's effect.
    VerboseDiagnostics() {
        auto settings = std::make_shared<MemorySettings>();
        settings->set("nadrel.diagnostics.verbose", true);
        setDefaultSettings(settings);
    }
    ~VerboseDiagnostics() { setDefaultSettings(nullptr); }
};

/// A temporary folder holding one file of reproducible pseudo-random bytes.
class ServedFile {
public:
    ServedFile(const std::string& name, std::size_t size) {
        // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
        // buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "nadrel-range-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        // The leading slash makes this a request path relative to folder(), not a location on
        // disk.
        path_ = "/" + name;
        bytes_.resize(size);
        std::mt19937_64 generator(20261216);  // fixed seed: the same file every run
        for (auto& byte : bytes_) byte = static_cast<char>(generator() & 0xFF);
        // The temporary stream is closed at the end of this statement, so the bytes are written
        // out before the constructor returns.
        std::ofstream(folder_ / name, std::ios::binary).write(bytes_.data(), static_cast<std::streamsize>(size));
    }
    ~ServedFile() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // A copy would share the folder, and the first destructor to run would delete it for both.
    ServedFile(const ServedFile&) = delete;
    ServedFile& operator=(const ServedFile&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& path() const { return path_; }
    const std::string& bytes() const { return bytes_; }
    // A length beyond the end is cut short: in a 50-byte file, slice(10, 100) gives 40 bytes. An
    // offset greater than the size throws std::out_of_range.
    std::string slice(std::int64_t offset, std::int64_t length) const {
        return bytes_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

private:
    std::filesystem::path folder_;
    std::string path_;
    std::string bytes_;
};

}  // namespace nadrel::testing
