#pragma once

// A dbus-daemon of a test's own, listening in a temporary folder. It has no
// activation directories, so nothing runs on it that the test did not start,
// and a policy that lets its clients own and call anything: it serves one
// test process and its children. (A system-type bus or a bare policy leaves
// some clients' handshakes unanswered, so even a stand-in for the system
// bus runs with these settings; clients find it by its address all the same.)

#include "tests/Platform/Keychain/ChildProcess.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace nadrel::testing {

class PrivateBusDaemon {
public:
    /// `folderPattern` is a mkdtemp pattern, for example "/tmp/nadrel-bus-XXXXXX".
    explicit PrivateBusDaemon(std::string folderPattern) {
        if (mkdtemp(folderPattern.data()) == nullptr) return;
        root_ = folderPattern;
        std::ofstream(root_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
            << root_.string()
            << "</listen>\n<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(),
                                                 "--nofork", "--print-address=1"},
                        ChildProcess::Options{{}, std::nullopt, true});
        if (daemon_->started()) address_ = daemon_->firstLine();
    }

    ~PrivateBusDaemon() {
        daemon_.reset();
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    PrivateBusDaemon(const PrivateBusDaemon&) = delete;
    PrivateBusDaemon& operator=(const PrivateBusDaemon&) = delete;

    bool ready() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    /// The folder of the socket and the configuration.
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::optional<ChildProcess> daemon_;
    std::string address_;
};

}  // namespace nadrel::testing
