/*
 * Connects the account store and one linking attempt at a time to the Last.fm rows.
 * connectAccount() runs the blocking attempt on the pool, and its outcome is posted back to the
 * main thread, where finishAttempt() ends the authorizing state and sets the error text. Row
 * values are derived afresh from the store and isConnecting_ on each read, and changed() tells the
 * views to read them again. Posted closures hold a weak reference to alive_, so they do nothing
 * once the bridge is gone.
 */
#include "Nadrel/Views/Bridge/LastFMAccountBridge.hpp"

#include "Nadrel/Services/LastFM/NadrelLastFMAccountStore.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Concurrency/TaskPool.hpp"

#include <QGuiApplication>

namespace nadrel {
namespace {

QString lastFMRowsText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

LastFMAccountBridge::LastFMAccountBridge(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    if (!environment_.pool) environment_.pool = &TaskPool::shared();
    // The store reports from whichever thread changed it (the attempt's
    // worker when a link completes): redraw on the main thread.
    std::weak_ptr<bool> alive = alive_;
    // The executor pointer is copied out so that the callback, which may run on a worker, reads no
    // member of the bridge there.
    MainExecutor* main = environment_.main;
    environment_.account->setOnChange([this, alive, main] {
        main->post([this, alive] {
            // The check runs on the main thread, where the bridge is also destroyed, so the bridge
            // cannot vanish between the check and the signal.
            if (alive.lock()) emit changed();
        });
    });
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { applicationStateChanged(static_cast<int>(state)); });
    }
}

LastFMAccountBridge::~LastFMAccountBridge() {
    // The callback is removed first so that the store stops reporting to this object; dropping
    // alive_ then disarms closures already waiting in the main queue.
    environment_.account->setOnChange(nullptr);
    *alive_ = false;
    alive_.reset();
    // The wait blocks the main thread until the worker is done, so a connect function that is slow
    // to heed its stop token delays destruction. The completion it posts meanwhile finds alive_
    // expired and is dropped.
    if (running_) {
        running_->cancel();
        running_->wait();
    }
}

// Only the presence of a session key is passed on, not the key itself.
LastFMAccountRows LastFMAccountBridge::rows() const {
    const auto& account = *environment_.account;
    return LastFMAccountRows::make(account.sessionKey().has_value(), account.username(), isConnecting_);
}

QString LastFMAccountBridge::state() const {
    switch (rows().state) {
        case LastFMAccountRows::State::notConnected: return QStringLiteral("notConnected");
        case LastFMAccountRows::State::authorizing: return QStringLiteral("authorizing");
        case LastFMAccountRows::State::connected: return QStringLiteral("connected");
    }
    return QStringLiteral("notConnected");
}

QString LastFMAccountBridge::detail() const { return lastFMRowsText(rows().detail); }
bool LastFMAccountBridge::connectEnabled() const { return rows().connectEnabled; }
bool LastFMAccountBridge::showsHint() const { return rows().showsHint; }
bool LastFMAccountBridge::isScrobbleEnabled() const { return environment_.account->isScrobbleEnabled(); }
QString LastFMAccountBridge::errorText() const { return errorText_; }
QString LastFMAccountBridge::headingText() { return lastFMRowsText(LastFMAccountRows::kHeading); }
QString LastFMAccountBridge::authorizingText() { return lastFMRowsText(LastFMAccountRows::kAuthorizing); }
QString LastFMAccountBridge::hintText() { return lastFMRowsText(LastFMAccountRows::kHint); }

void LastFMAccountBridge::setScrobbleEnabled(bool enabled) {
    // Writing the value already held is a no-op, so a switch bound both ways does not set off
    // another round of changed().
    if (enabled == environment_.account->isScrobbleEnabled()) return;
    environment_.account->setScrobbleEnabled(enabled);
    emit changed();
}

void LastFMAccountBridge::clearError() {
    if (errorText_.isEmpty()) return;
    errorText_.clear();
    emit changed();
}

// isConnecting_ is set before changed() and before the task is submitted, so a second call made
// from a signal handler is already ignored. Both flags about leaving the page are cleared, since
// they describe the previous attempt.
void LastFMAccountBridge::connectAccount() {
    if (isConnecting_) return;
    isConnecting_ = true;
    closedByUser_ = false;
    leftDuringAttempt_ = false;
    errorText_.clear();
    emit changed();
    const std::uint64_t attempt = ++attempt_;
    std::weak_ptr<bool> alive = alive_;
    MainExecutor* main = environment_.main;
    // The worker gets its own copy of the connect function and the attempt number, so it does not
    // read environment_ or attempt_ from another thread.
    running_ = std::make_unique<Task<void>>(environment_.pool->submit([this, alive, main, attempt, run = environment_.connect](std::stop_token stop) {
        std::exception_ptr failure;
        try {
            run(stop);
        } catch (...) {
            // An exception is carried to the main thread as a pointer. Success and failure both
            // reach the post below, which is what lets finishAttempt() enable a new attempt.
            failure = std::current_exception();
        }
        main->post([this, alive, attempt, failure] {
            if (alive.lock()) finishAttempt(attempt, failure);
        });
    }));
}

// A completion counts only if its number is the latest one. With attempt_ at 2, a late result
// numbered 1 returns here and leaves the running task and its state alone.
void LastFMAccountBridge::finishAttempt(std::uint64_t attempt, std::exception_ptr failure) {
    if (attempt != attempt_) return;
    running_.reset();
    isConnecting_ = false;
    // Without a text errorText_ stays as it is, which is empty unless something set it during the
    // attempt. closedByUser_ lets the text depend on whether the page was closed.
    if (const auto text = LastFMAccountRows::connectFailureText(failure, closedByUser_)) errorText_ = lastFMRowsText(*text);
    emit changed();
}

// This does not end the attempt itself: isConnecting_ stays true until the worker returns and
// finishAttempt() runs. The finishAuthorization callback is optional.
void LastFMAccountBridge::authorizationWindowClosed() {
    if (!isConnecting_) return;
    closedByUser_ = true;
    if (environment_.finishAuthorization) environment_.finishAuthorization();
}

// An activation counts only after a departure in the same attempt. Going inactive sets the flag,
// the next activation clears it and reports the page closed, and a further activation without
// leaving does nothing. Leaving and returning once more reports it again.
void LastFMAccountBridge::applicationStateChanged(int state) {
    if (!isConnecting_) return;
    if (state != Qt::ApplicationActive) {
        leftDuringAttempt_ = true;
    } else if (leftDuringAttempt_) {
        leftDuringAttempt_ = false;
        authorizationWindowClosed();
    }
}

void LastFMAccountBridge::removeAccount() {
    try {
        environment_.account->disconnect();
    } catch (const std::exception& error) {
        // The in-memory link is gone either way; the line says the keyring
        // still holds the session.
        errorText_ = lastFMRowsText(LastFMAccountRows::removeFailureText(error));
    }
    emit changed();
}

}  // namespace nadrel
