#pragma once

#include "Nadrel/Presenters/LastFMAccountRows.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace nadrel {

class MainExecutor;
class NadrelLastFMAccountStore;
class TaskPool;
template <typename T>
class Task;

/// The Last.fm rows of the About section over the shared account store and
/// the linking attempt: the account line, Connect ("Authorizing…" and the
/// hint while an attempt runs), the Scrobble switch, Remove, and the red
/// error line. Main thread only; the attempt blocks on a worker.
///
/// The user finishes an attempt either through the page's return to the
/// program or by closing the page and coming back: the first activation of
/// the application after it was left during the attempt counts as the page
/// closed (tests call authorizationWindowClosed directly).
class LastFMAccountBridge : public QObject {
    Q_OBJECT
    /// "notConnected", "authorizing" or "connected".
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(bool connectEnabled READ connectEnabled NOTIFY changed)
    Q_PROPERTY(bool showsHint READ showsHint NOTIFY changed)
    Q_PROPERTY(bool isScrobbleEnabled READ isScrobbleEnabled WRITE setScrobbleEnabled NOTIFY changed)
    /// "" when there is no error to show.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString headingText READ headingText CONSTANT)
    Q_PROPERTY(QString authorizingText READ authorizingText CONSTANT)
    Q_PROPERTY(QString hintText READ hintText CONSTANT)

public:
    struct Environment {
        NadrelLastFMAccountStore* account = nullptr;  // required; outlives the bridge
        /// One linking attempt; blocks, throws on failure.
        std::function<void(std::stop_token)> connect;
        /// The user closed the authorisation page.
        std::function<void()> finishAuthorization;
        MainExecutor* main = nullptr;  // required; outlives the bridge and its attempt
        TaskPool* pool = nullptr;      // default: TaskPool::shared()
    };

    explicit LastFMAccountBridge(Environment environment, QObject* parent = nullptr);
    /// Stops a running attempt and waits for it.
    ~LastFMAccountBridge() override;

    QString state() const;
    QString detail() const;
    bool connectEnabled() const;
    bool showsHint() const;
    bool isScrobbleEnabled() const;
    void setScrobbleEnabled(bool enabled);
    QString errorText() const;
    static QString headingText();
    static QString authorizingText();
    static QString hintText();

    /// Clears the error line and starts an attempt; ignored while one runs.
    Q_INVOKABLE void connectAccount();
    /// Unlinks at once (name and key cleared, the keyring item deleted);
    /// a failed delete shows its error (the store logs it without the key).
    Q_INVOKABLE void removeAccount();
    /// The authorisation page was closed: the pending token finishes the
    /// attempt, or the attempt ends as a cancelled login.
    Q_INVOKABLE void authorizationWindowClosed();
    /// A new presentation of the sheet starts without an error line.
    Q_INVOKABLE void clearError();

signals:
    void changed();

private:
    LastFMAccountRows rows() const;
    void finishAttempt(std::uint64_t attempt, std::exception_ptr failure);
    void applicationStateChanged(int state);

    Environment environment_;
    bool isConnecting_ = false;
    bool closedByUser_ = false;
    bool leftDuringAttempt_ = false;
    std::uint64_t attempt_ = 0;
    QString errorText_;
    std::unique_ptr<Task<void>> running_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nadrel
