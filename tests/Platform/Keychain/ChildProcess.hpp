#pragma once

// Child processes for tests: started with an argument vector (never a
// shell), stopped with the test, and killed by the kernel if the test
// program dies first.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace nadrel::testing {

inline bool hasProgram(const std::string& name) {
    if (!name.empty() && name.front() == '/') return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= rest.size()) {
        const auto end = rest.find(':', start);
        const auto dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

/// One child process started with an argument vector (never a shell).
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> extraEnvironment;  // "NAME=value", added to (or replacing) ours
        std::optional<std::string> standardInput;   // written to the child's stdin, then closed
        bool captureFirstLine = false;              // read one line of the child's stdout
    };

    ChildProcess(const std::vector<std::string>& argv, const Options& options) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (options.standardInput && pipe2(in, O_CLOEXEC) != 0) return;
        if (options.captureFirstLine && pipe2(out, O_CLOEXEC) != 0) return;

        // Everything the child needs is built before fork(): between fork
        // and exec only async-signal-safe calls run.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            const auto name = text.substr(0, text.find('=') + 1);
            bool replaced = false;
            for (const auto& extra : options.extraEnvironment) replaced = replaced || extra.starts_with(name);
            if (!replaced) environment.push_back(text);
        }
        environment.insert(environment.end(), options.extraEnvironment.begin(), options.extraEnvironment.end());
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& arg : args) argp.push_back(arg.data());
        argp.push_back(nullptr);
        const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t parent = getpid();

        pid_ = fork();
        if (pid_ == 0) {
            // The daemons must not outlive a test program that crashes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            dup2(options.standardInput ? in[0] : devNull, 0);
            dup2(options.captureFirstLine ? out[1] : devNull, 1);
            dup2(devNull, 2);
            execvpe(argp[0], argp.data(), envp.data());
            _exit(127);
        }
        close(devNull);
        if (options.standardInput) {
            close(in[0]);
            if (pid_ > 0) {
                [[maybe_unused]] auto written = write(in[1], options.standardInput->data(), options.standardInput->size());
            }
            close(in[1]);
        }
        if (options.captureFirstLine) {
            close(out[1]);
            char c = 0;
            while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') firstLine_ += c;
            close(out[0]);
        }
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& firstLine() const { return firstLine_; }

    /// Waits for the child to end by itself; its exit status, or -1.
    int wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string firstLine_;
};

inline int runProgram(const std::vector<std::string>& argv) {
    ChildProcess child(argv, {});
    return child.wait();
}

}  // namespace nadrel::testing
