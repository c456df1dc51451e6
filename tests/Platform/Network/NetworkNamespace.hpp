#pragma once

// A throw-away network namespace for tests that need real link and route
// changes (veth pairs, default routes) without touching the machine's own
// network. Needs the right to create namespaces (root or CAP_SYS_ADMIN);
// ready() says whether it could be made, whyNot() why not.

#include "tests/Platform/Keychain/ChildProcess.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace nadrel::testing {

class NetworkNamespace {
public:
    NetworkNamespace() {
        static std::atomic<int> counter{0};
        name_ = "nadrel-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        if (!hasProgram("ip")) {
            whyNot_ = "the ip tool (iproute2) is not installed";
            return;
        }
        if (runProgram({"ip", "netns", "add", name_}) != 0) {
            whyNot_ = "this machine does not allow creating a network namespace (ip netns add failed)";
            return;
        }
        created_ = true;
        fd_ = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) whyNot_ = "the namespace file /run/netns/" + name_ + " cannot be opened";
    }
    ~NetworkNamespace() {
        if (fd_ >= 0) close(fd_);
        if (created_) runProgram({"ip", "netns", "del", name_});
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool ready() const { return created_ && fd_ >= 0; }
    const std::string& whyNot() const { return whyNot_; }

    /// Runs `ip -n <namespace> args...`; true on success.
    bool ip(std::vector<std::string> args) const {
        args.insert(args.begin(), {"ip", "-n", name_});
        return runProgram(args) == 0;
    }

    /// Runs fn with the calling thread inside the namespace (sockets it
    /// opens stay there), then returns the thread to its own namespace.
    /// False when the thread could not enter.
    template <typename F>
    bool inside(F fn) const {
        const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home < 0) return false;
        if (setns(fd_, CLONE_NEWNET) != 0) {
            close(home);
            return false;
        }
        fn();
        const bool back = setns(home, CLONE_NEWNET) == 0;
        close(home);
        return back;
    }

private:
    std::string name_;
    std::string whyNot_;
    bool created_ = false;
    int fd_ = -1;
};

}  // namespace nadrel::testing
