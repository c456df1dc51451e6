#pragma once

// One X server (Xvfb, started here unless a display is already set) and one
// QGuiApplication for the whole NadrelViewsTests program; every views test
// calls QtApplication::shared() before it touches Qt.

#include "tests/Platform/Keychain/ChildProcess.hpp"

#include <QGuiApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace nadrel::testing {

/// One X server (Xvfb, started here unless a display is already set) and
/// one application for the whole program.
class QtApplication {
public:
    static QGuiApplication& shared() {
        static QtApplication application;
        return *application.app_;
    }

private:
    QtApplication() {
        if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') startXvfb();
        qputenv("QT_QPA_PLATFORM", "xcb");
        // Key handling needs no GL; the software renderer keeps the driver out.
        qputenv("QT_QUICK_BACKEND", "software");
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }

    void startXvfb() {
        for (int display = 90 + ::getpid() % 200; display < 400 && !xvfb_; display += 7) {
            const auto socket = "/tmp/.X11-unix/X" + std::to_string(display);
            if (std::filesystem::exists(socket)) continue;
            auto child = std::make_unique<ChildProcess>(
                std::vector<std::string>{"Xvfb", ":" + std::to_string(display), "-nolisten", "tcp", "-screen", "0",
                                         "640x480x24"},
                ChildProcess::Options{});
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (child->started() && !std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (child->started() && std::filesystem::exists(socket)) {
                xvfb_ = std::move(child);
                ::setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
            }
        }
    }

    std::unique_ptr<ChildProcess> xvfb_;
    int argc_ = 1;
    char name_[32] = "NadrelViewsTests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

}  // namespace nadrel::testing
