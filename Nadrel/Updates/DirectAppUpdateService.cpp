/*
 * Runs update checks on a pool worker and turns their results into status on the main thread.
 * startCheck submits the feed read, whose outcome is posted back to finishCheck; that picks one of
 * the report methods, which set the status and then notify through changed(). running_ marks a
 * check in progress, generation_ ties a posted result to the check that began it, and alive_ lets
 * a result arriving after destruction be dropped.
 */
#include "Nadrel/Updates/DirectAppUpdateService.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Updates/UpdateCheckError.hpp"
#include "Nadrel/Updates/UpdateFeedReader.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Settings/Settings.hpp"

#include <cmath>

namespace nadrel {

DirectAppUpdateService::Environment DirectAppUpdateService::buildEnvironment(MainExecutor& mainExecutor) {
    Environment environment;
    environment.configuration = UpdateFeedConfiguration::fromBuild();
    environment.currentVersion = UpdateFeedConfiguration::appVersionText();
    environment.mainExecutor = &mainExecutor;
    return environment;
}

// Fills in what the caller left unset, except the main executor, which has no default.
DirectAppUpdateService::DirectAppUpdateService(Environment environment) : environment_(std::move(environment)) {
    if (!environment_.pool) environment_.pool = &TaskPool::shared();
    if (!environment_.now) environment_.now = [] { return Date::now(); };
    if (!environment_.readFeed) {
        // Held by shared_ptr because the function object must be copyable and startCheck gives the
        // worker its own copy.
        auto reader = std::make_shared<UpdateFeedReader>(UpdateFeedReader::Options{});
        environment_.readFeed = [reader](const UpdateFeedConfiguration& configuration, std::stop_token stop) {
            return reader->read(configuration, std::move(stop));
        };
    }
    if (!environment_.settings) environment_.settings = &defaultSettings();
    statusMessage_ = std::string(isFeedConfigured() ? kNoCheckYet : kNotConfigured);
    // The last check of an earlier run; anything but a finite date reads as
    // no check.
    if (const auto stored = environment_.settings->doubleValue(kLastCheckedKey); stored && std::isfinite(*stored))
        lastCheckedAt_ = Date::fromReferenceSeconds(*stored);
}

DirectAppUpdateService::~DirectAppUpdateService() {
    // The worker posts to the main executor; it must be done before the
    // service (and whoever owns that executor) may go.
    if (running_) {
        // Cancelling first shortens the wait. A result already posted may still run later; it then
        // finds alive_ expired and does not touch the service.
        running_->cancel();
        running_->wait();
    }
}

// A date stored by an earlier run stays hidden while no feed is configured.
std::optional<Date> DirectAppUpdateService::lastCheckedAt() const {
    return isFeedConfigured() ? lastCheckedAt_ : std::nullopt;
}

// Called for successful and failed checks alike, but not for a cancelled one.
void DirectAppUpdateService::checked() {
    lastCheckedAt_ = environment_.now();
    // A settings file that cannot be written costs the date at the next
    // launch, not the check's outcome.
    try {
        environment_.settings->set(kLastCheckedKey, lastCheckedAt_->referenceSeconds());
    } catch (const std::exception&) {
        runtimeLog(kLogArea, "last-check=unsaved");
    }
}

void DirectAppUpdateService::changed() {
    if (onStateChange_) onStateChange_();
}

void DirectAppUpdateService::checkForUpdates() {
    if (!isFeedConfigured()) {
        statusMessage_ = std::string(kNotConfigured);
        changed();
        return;
    }
    // A check is already under way: its report will set the status.
    if (isChecking()) return;
    statusMessage_ = std::string(kChecking);
    changed();
    startCheck();
}

void DirectAppUpdateService::checkForUpdateInformation() {
    if (!isFeedConfigured() || isChecking()) return;
    startCheck();
}

// Needs a configured feed, since the configuration is dereferenced here; both callers test that
// first, and that no check is running. The worker gets copies of the reader and configuration, so
// it reads no members from its own thread.
void DirectAppUpdateService::startCheck() {
    const std::uint64_t generation = ++generation_;
    std::weak_ptr<bool> alive = alive_;
    MainExecutor* mainExecutor = environment_.mainExecutor;
    running_ = environment_.pool->submit(
        [this, alive, mainExecutor, generation, readFeed = environment_.readFeed,
         configuration = *environment_.configuration](std::stop_token stop) {
            std::exception_ptr failure;
            std::optional<UpdateFeed> feed;
            try {
                feed = readFeed(configuration, stop);
            } catch (...) {
                // Kept as a value so that failures take the same route to the main thread as a
                // feed does.
                failure = std::current_exception();
            }
            // `this` is touched only on the main thread, and only while alive.
            mainExecutor->post([this, alive, generation, failure, feed = std::move(feed)]() mutable {
                if (alive.lock()) finishCheck(generation, failure, std::move(feed));
            });
        });
}

void DirectAppUpdateService::finishCheck(std::uint64_t generation, std::exception_ptr failure,
                                         std::optional<UpdateFeed> feed) {
    if (generation != generation_) return;
    // Cleared before any report, so a state-change callback already sees isChecking() as false.
    running_.reset();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            // A cancelled check leaves the date, the status text and the update flag as they were.
            return;
        } catch (const UpdateCheckError& error) {
            checked();
            checkAborted(error.code());
        } catch (...) {
            checked();
            checkAborted(-1);
        }
        return;
    }
    checked();
    const auto latest = feed ? feed->latest() : std::nullopt;
    // An equal or older version, or a feed without a latest release, counts as no update.
    if (latest && UpdateFeed::isNewer(latest->version, environment_.currentVersion)) {
        foundValidUpdate(*latest);
    } else {
        foundNoUpdate();
    }
}

void DirectAppUpdateService::foundValidUpdate(const UpdateFeed::Release& release) {
    // All fields are set before changed(), because the callback runs inside it and may read them.
    updateAvailable_ = true;
    releasePage_ = release.page;
    statusMessage_ = std::string(kUpdateAvailable);
    changed();
}

void DirectAppUpdateService::foundNoUpdate() {
    updateAvailable_ = false;
    releasePage_.reset();
    statusMessage_ = std::string(kUpToDate);
    changed();
}

// The update flag and release page stay untouched, so an update found earlier is still offered
// after a failed check. Errors other than UpdateCheckError arrive with code -1.
void DirectAppUpdateService::checkAborted(int code) {
    statusMessage_ = std::string(kCheckFailed);
    runtimeLog(kLogArea, "check=failed code=" + std::to_string(code));
    changed();
}

}  // namespace nadrel
