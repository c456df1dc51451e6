#pragma once

// A private D-Bus session bus with a gnome-keyring Secret Service on it, for
// tests that must meet the real service. The bus has no activation
// directories, so nothing else starts on it, and the keyring lives in a
// temporary home: the user's own session and keyring are never touched.

#include "tests/Platform/Keychain/ChildProcess.hpp"
#include "tests/Support/PrivateBusDaemon.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nadrel::testing {

/// The process's session bus for tests: a private dbus-daemon with no
/// activation directories, started on first use and installed as
/// DBUS_SESSION_BUS_ADDRESS before anything in the process connects to a
/// session bus (GLib keeps its first session connection for the life of the
/// process, and ends the process when that bus goes away). The bus therefore
/// lives until the test program exits; the kernel then stops it.
class PrivateSessionBus {
public:
    static PrivateSessionBus& shared() {
        static auto* bus = new PrivateSessionBus();  // never destroyed: see above
        return *bus;
    }
    bool ready() const { return daemon_.ready(); }
    const std::string& address() const { return daemon_.address(); }

private:
    PrivateSessionBus() : daemon_("/tmp/nadrel-bus-XXXXXX") {
        if (!daemon_.ready()) return;
        setenv("DBUS_SESSION_BUS_ADDRESS", daemon_.address().c_str(), 1);
        // The folder holds only the bus socket and its configuration; open
        // connections do not need the names, so it can go at exit while the
        // daemon is still winding down.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(shared().daemon_.root(), ignored);
        });
    }

    PrivateBusDaemon daemon_;
};

/// busctl on the private session bus (it is the environment's session bus):
/// the first line it prints, or "exit=<status>" when it fails.
inline std::string busctl(std::vector<std::string> arguments) {
    std::vector<std::string> argv{"busctl", "--user"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child(argv, {{}, std::nullopt, true});
    std::string line = child.firstLine();
    const int status = child.wait();
    return status == 0 ? line : "exit=" + std::to_string(status);
}

/// A gnome-keyring Secret Service on the private session bus, in a
/// temporary home, its login collection unlocked with kPassword. The
/// user's own keyring is never touched.
class TestKeyring {
public:
    static constexpr const char* kPassword = "nadrel-test-keyring-password";
    static constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

    /// Why the keyring cannot run here; empty when it can.
    static std::string missingPrograms() {
        std::string missing;
        for (const char* program : {"dbus-daemon", "gnome-keyring-daemon", "gdbus", "dbus-send"})
            if (!hasProgram(program)) missing += std::string(missing.empty() ? "" : ", ") + program;
        return missing;
    }

    TestKeyring() {
        auto& bus = PrivateSessionBus::shared();
        if (!bus.ready()) return;
        char pattern[] = "/tmp/nadrel-keyring-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        root_ = pattern;
        std::filesystem::create_directories(root_ / "home" / "data");
        std::filesystem::create_directories(root_ / "run");
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        const std::string home = (root_ / "home").string();
        const std::string run = (root_ / "run").string();
        waitUntilNameIsFree();
        daemon_.emplace(
            std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
                                     "--control-directory=" + run},
            ChildProcess::Options{{"HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "XDG_RUNTIME_DIR=" + run,
                                   "DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "DISPLAY=", "WAYLAND_DISPLAY="},
                                  std::string(kPassword),
                                  false});
        // Blocks until the daemon owns its name (gdbus watches the bus).
        ready_ = daemon_->started() && runProgram({"gdbus", "wait", "--address", bus.address(), "--timeout", "20",
                                                   "org.freedesktop.secrets"}) == 0;
    }

    ~TestKeyring() {
        daemon_.reset();
        waitUntilNameIsFree();
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    TestKeyring(const TestKeyring&) = delete;
    TestKeyring& operator=(const TestKeyring&) = delete;

    bool ready() const { return ready_; }

    /// Locks the login collection, as the desktop does when the screen locks.
    bool lockLoginCollection() const {
        return runProgram({"gdbus", "call", "--address", PrivateSessionBus::shared().address(), "--dest",
                           "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets", "--method",
                           "org.freedesktop.Secret.Service.Lock",
                           std::string("['") + kLoginCollection + "']"}) == 0;
    }

    /// How many items the service holds with these attributes, as the
    /// service itself answers over D-Bus.
    static int itemCount(const std::string& service, const std::string& account) {
        ChildProcess search({"gdbus", "call", "--address", PrivateSessionBus::shared().address(), "--dest",
                             "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets", "--method",
                             "org.freedesktop.Secret.Service.SearchItems",
                             "{'service': '" + service + "', 'account': '" + account + "'}"},
                            {{}, std::nullopt, true});
        const std::string reply = search.firstLine();
        search.wait();
        int count = 0;
        for (auto at = reply.find("/collection/"); at != std::string::npos; at = reply.find("/collection/", at + 1))
            ++count;
        return count;
    }

private:
    // A daemon that was just stopped may still own the name for a moment,
    // until the bus has processed its disconnection. dbus-send answers
    // "boolean true" while it does; the bus is local, so this settles at once.
    static void waitUntilNameIsFree() {
        for (int attempt = 0; attempt < 200; ++attempt) {
            ChildProcess again({"dbus-send", "--bus=" + PrivateSessionBus::shared().address(), "--print-reply=literal",
                                "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                               {{}, std::nullopt, true});
            const std::string reply = again.firstLine();
            again.wait();
            if (reply.find("true") == std::string::npos) return;
            usleep(20'000);
        }
    }

    std::filesystem::path root_;
    std::optional<ChildProcess> daemon_;
    bool ready_ = false;
};

}  // namespace nadrel::testing
