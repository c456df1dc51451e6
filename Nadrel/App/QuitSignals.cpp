#include "Nadrel/App/QuitSignals.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace nadrel {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop; -1 while no QuitSignals lives.
int signalPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int number) {
    // Only async-signal-safe calls here: one byte naming the signal.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

std::string signalName(int number) {
    switch (number) {
        case SIGTERM: return "TERM";
        case SIGINT: return "INT";
        case SIGHUP: return "HUP";
        default: return std::to_string(number);
    }
}

}  // namespace

QuitSignals::QuitSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        runtimeLog("app", "quit-signals=unavailable errno=" + std::to_string(errno));
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] {
        unsigned char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1)
            runtimeLog("app", "quit signal=" + signalName(byte));
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the first signal asks for a quit; a second one, should
    // the quit hang, ends the process the default way.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int number : kQuitSignals) ::sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kQuitSignals) ::sigaction(number, &action, nullptr);
    notifier_.reset();
    for (int& end : signalPipe) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

}  // namespace nadrel
