#pragma once

#include "Nadrel/Updates/AppUpdateService.hpp"
#include "Nadrel/Updates/UpdateFeed.hpp"
#include "Nadrel/Updates/UpdateFeedConfiguration.hpp"
#include "Platform/Concurrency/TaskPool.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace nadrel {

class MainExecutor;
class Settings;

/// Checks the build's signed update feed and turns the outcome into a status
/// text and an update-available flag. An update found only offers its
/// release page; nothing is downloaded or run.
///
/// Main thread only: checks run on a worker (the feed reader blocks) and
/// report back through the main executor. One check at a time; a check
/// asked for while one runs starts nothing and leaves the status as it is.
class DirectAppUpdateService final : public AppUpdateService {
public:
    static constexpr std::string_view kNoCheckYet = "No update check yet.";
    static constexpr std::string_view kNotConfigured = "Update checking isn\u2019t configured in this build.";
    static constexpr std::string_view kChecking = "Checking for updates\u2026";
    static constexpr std::string_view kUpdateAvailable = "An update is available.";
    static constexpr std::string_view kUpToDate = "You\u2019re up to date.";
    static constexpr std::string_view kCheckFailed = "Couldn\u2019t check for updates. Try again later.";
    /// The area word of the one log line an aborted check writes.
    static constexpr std::string_view kLogArea = "update";
    /// Where the date of the last finished check is kept across launches
    /// (seconds since the reference date).
    static constexpr const char* kLastCheckedKey = "nadrel.updates.lastCheckedAt.v1";

    /// Reads the feed on a worker; throws UpdateCheckError or CancellationError.
    using FeedReader = std::function<UpdateFeed(const UpdateFeedConfiguration&, std::stop_token)>;

    struct Environment {
        /// The build's configuration; none = not configured.
        std::optional<UpdateFeedConfiguration> configuration;
        /// The running program's version, compared with the feed's.
        std::string currentVersion;
        /// How the feed is read; by default an UpdateFeedReader over https.
        FeedReader readFeed;
        MainExecutor* mainExecutor = nullptr;  // required; outlives the service
        TaskPool* pool = nullptr;              // default: TaskPool::shared()
        std::function<Date()> now;             // default: Date::now
        Settings* settings = nullptr;          // keeps the last check; default: defaultSettings()
    };

    /// The build's configuration and version, the shared pool.
    static Environment buildEnvironment(MainExecutor& mainExecutor);

    explicit DirectAppUpdateService(Environment environment);
    ~DirectAppUpdateService() override;
    DirectAppUpdateService(const DirectAppUpdateService&) = delete;
    DirectAppUpdateService& operator=(const DirectAppUpdateService&) = delete;

    bool isDirect() const override { return true; }
    bool updateAvailable() const override { return updateAvailable_; }
    const std::string& statusMessage() const override { return statusMessage_; }
    std::optional<Date> lastCheckedAt() const override;
    void setOnStateChange(std::function<void()> action) override { onStateChange_ = std::move(action); }

    bool isFeedConfigured() const noexcept { return environment_.configuration.has_value(); }
    /// A check is running.
    bool isChecking() const noexcept { return running_.has_value(); }
    /// The release page of the newer version the last check found.
    const std::optional<std::string>& releasePage() const noexcept { return releasePage_; }

    /// The user's check: "Checking for updates…" and a check when configured
    /// and idle; the not-configured text when not configured; nothing at all
    /// while a check runs.
    void checkForUpdates();
    /// The silent check (start-up): a check when configured and idle,
    /// without changing the status first.
    void checkForUpdateInformation();

    /// The reports of a finished check (main thread).
    void foundValidUpdate(const UpdateFeed::Release& release);
    void foundNoUpdate();
    void checkAborted(int code);

private:
    void startCheck();
    void finishCheck(std::uint64_t generation, std::exception_ptr failure, std::optional<UpdateFeed> feed);
    void changed();
    void checked();

    Environment environment_;
    bool updateAvailable_ = false;
    std::string statusMessage_;
    std::optional<Date> lastCheckedAt_;
    std::optional<std::string> releasePage_;
    std::function<void()> onStateChange_;
    std::optional<Task<void>> running_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nadrel
