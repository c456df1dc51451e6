#pragma once

#include <memory>

class QSocketNotifier;

namespace nadrel {

/// Ends the event loop on SIGTERM, SIGINT and SIGHUP, so that a program
/// told to stop (a session's logout, a service manager, Ctrl-C) quits the
/// way it does when its window closes: the view model goes, its running
/// sync is cancelled and gives its staged rows back before the process ends.
/// The handler only writes to a pipe; the loop reads it. Each signal is
/// caught once: a second one ends the process at once, as it would without
/// this. One per process, made after the application object, on the main
/// thread; its destruction restores the default actions.
class QuitSignals {
public:
    QuitSignals();
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace nadrel
