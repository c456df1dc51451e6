#pragma once

#include "Nadrel/Artwork/ArtworkCache.hpp"
#include "Nadrel/Artwork/ArtworkDiagnostics.hpp"
#include "Nadrel/Artwork/ArtworkLoadError.hpp"
#include "Nadrel/Artwork/ArtworkRepository.hpp"
#include "Nadrel/Artwork/ArtworkTransport.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "tests/Support/FakeClock.hpp"
#include "tests/Support/ManualExecutor.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"
#include "Platform/Image/ImageCodec.hpp"
#include "tests/Platform/Image/TestImages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nadrel::testing {

/// Verbose diagnostics on or off for the test's lifetime.
class VerboseSetting {
public:
    explicit VerboseSetting(bool on) {
        settings_->set("nadrel.diagnostics.verbose", on);
        setDefaultSettings(settings_);
    }
    ~VerboseSetting() { setDefaultSettings(std::make_shared<MemorySettings>()); }
    void set(bool on) { settings_->set("nadrel.diagnostics.verbose", on); }

private:
    std::shared_ptr<MemorySettings> settings_ = std::make_shared<MemorySettings>();
};

/// A JPEG of `side` x `side` with a gradient, well above the blank limit.
inline const std::string& coverJpeg(int side = 600) {
    static std::map<int, std::string> made;
    auto& bytes = made[side];
    if (bytes.empty()) {
        TempFolder folder;
        const auto size = std::to_string(side) + "x" + std::to_string(side);
        bytes = convertImage(folder, "cover.jpg", {"-size", size, "gradient:orange-navy"});
    }
    return bytes;
}

/// A 300 x 300 PNG cover, and the same file followed by 50 MB of other
/// bytes, as a hostile server sends it.
struct PaddedCover {
    std::string picture;
    std::string padded;
};
inline PaddedCover paddedCoverPng() {
    TempFolder folder;
    PaddedCover cover;
    cover.picture = convertImage(folder, "cover.png", {"-seed", "5", "-size", "300x300", "plasma:", "-depth", "8"});
    cover.padded = cover.picture;
    cover.padded.resize(cover.picture.size() + (50u << 20));
    for (std::size_t i = cover.picture.size(); i < cover.padded.size(); ++i)
        cover.padded[i] = static_cast<char>((i * 2654435761u) >> 24);
    return cover;
}

/// The two pictures are the same size with the same RGBA bytes.
inline ::testing::AssertionResult samePixels(const image::Image& actual, const image::Image& expected) {
    if (actual.width() != expected.width() || actual.height() != expected.height())
        return ::testing::AssertionFailure() << actual.width() << "x" << actual.height() << " instead of "
                                             << expected.width() << "x" << expected.height();
    const auto a = actual.rgba(), e = expected.rgba();
    const auto differ = std::mismatch(a.begin(), a.end(), e.begin());
    if (differ.first != a.end())
        return ::testing::AssertionFailure() << "pixel bytes differ from byte " << (differ.first - a.begin());
    return ::testing::AssertionSuccess();
}

/// Holds every request until the test answers it.
class FakeTransport final : public ArtworkTransport {
public:
    struct Pending {
        http::HttpRequest request;
        bool isArtist = false;
        std::stop_token stop;
        std::function<void(Result)> done;
    };

    void send(http::HttpRequest request, bool isArtist, std::stop_token stop,
              std::function<void(Result)> done) override {
        pending_.push_back(Pending{std::move(request), isArtist, std::move(stop), std::move(done)});
        ++sent_;
        peak_ = std::max(peak_, pending_.size());
    }

    std::size_t pendingCount() const { return pending_.size(); }
    std::size_t sent() const { return sent_; }
    std::size_t peak() const { return peak_; }
    const Pending& pending(std::size_t index) const { return pending_.at(index); }
    /// The image id of each pending request, in the order sent.
    std::vector<std::string> pendingIDs() const {
        std::vector<std::string> ids;
        for (const auto& p : pending_) ids.push_back(query(p.request.url(), "id"));
        return ids;
    }
    std::size_t indexOf(const std::string& imageID) const {
        for (std::size_t i = 0; i < pending_.size(); ++i)
            if (query(pending_[i].request.url(), "id") == imageID) return i;
        ADD_FAILURE() << "no pending request for " << imageID;
        return 0;
    }

    void respond(std::size_t index, int status, std::string body) {
        Result result;
        result.response.statusCode = status;
        result.response.body = std::move(body);
        finish(index, std::move(result));
    }
    void respondTo(const std::string& imageID, int status, std::string body) {
        respond(indexOf(imageID), status, std::move(body));
    }
    void fail(std::size_t index, std::exception_ptr error) {
        Result result;
        result.error = std::move(error);
        finish(index, std::move(result));
    }

    static std::string query(const std::string& url, const std::string& name) {
        const auto at = url.find("&" + name + "=") != std::string::npos ? url.find("&" + name + "=")
                                                                         : url.find("?" + name + "=");
        if (at == std::string::npos) return {};
        const auto start = at + name.size() + 2;
        return url.substr(start, url.find('&', start) - start);
    }

private:
    void finish(std::size_t index, Result result) {
        auto pending = std::move(pending_.at(index));
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
        pending.done(std::move(result));
    }

    std::vector<Pending> pending_;
    std::size_t sent_ = 0;
    std::size_t peak_ = 0;
};

/// One request's consumer and, once it ended, its outcome.
struct RequestProbe {
    ArtworkConsumer consumer;
    std::optional<ArtworkOutcome> outcome;
    int completions = 0;

    bool succeeded() const { return outcome && outcome->image; }
    /// Rethrows the failure into a typed check.
    template <typename E>
    bool failedWith() const {
        if (!outcome || !outcome->error) return false;
        try {
            std::rethrow_exception(outcome->error);
        } catch (const E&) {
            return true;
        } catch (...) {
        }
        return false;
    }
    std::optional<ArtworkLoadError> loadError() const {
        if (!outcome || !outcome->error) return std::nullopt;
        try {
            std::rethrow_exception(outcome->error);
        } catch (const ArtworkLoadError& error) {
            return error;
        } catch (...) {
        }
        return std::nullopt;
    }
};

/// The repository on a manual executor, a fake clock and transport, and a
/// real cache in a temporary folder.
struct RepositoryHarness {
    TempFolder folder;
    FakeClock clock;
    ManualExecutor executor;
    ArtworkDiagnostics diagnostics{clock};
    ArtworkCache cache{folder.path(), 240, diagnostics, clock};
    ResourceScheduler scheduler{clock};
    FakeTransport transport;
    std::shared_ptr<ArtworkRepository> repository = ArtworkRepository::make(
        {cache, scheduler, transport, diagnostics, [this](std::function<void()> step) { executor.post(std::move(step)); },
         clock});
    std::shared_ptr<const NavidromeClient> client = std::make_shared<NavidromeClient>(
        NavidromeClient{"http://127.0.0.1:9", {"user", "secret"}, {}, "lan", nullptr});

    static ArtworkCache::Key key(const std::string& imageID, std::int64_t size = 320) {
        return {"server-1", imageID, size};
    }

    std::shared_ptr<RequestProbe> request(const ArtworkCache::Key& key, ArtworkLane lane, bool withClient = true) {
        auto probe = std::make_shared<RequestProbe>();
        repository->image(key, lane, probe->consumer, withClient ? client : nullptr, false,
                          [probe](const ArtworkOutcome& outcome) {
                              probe->outcome = outcome;
                              ++probe->completions;
                          });
        executor.drain();
        return probe;
    }

    void respond(const std::string& imageID, int status = 200, const std::string& body = coverJpeg()) {
        transport.respondTo(imageID, status, body);
        executor.drain();
    }
};

}  // namespace nadrel::testing
