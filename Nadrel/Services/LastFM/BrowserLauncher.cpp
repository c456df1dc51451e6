#include "Nadrel/Services/LastFM/BrowserLauncher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;

namespace nadrel {

bool SystemBrowserLauncher::open(const std::string& url) {
    // Only http(s) addresses: xdg-open would also run handlers for other
    // schemes and open local files.
    if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
    std::string program = "xdg-open";
    std::string argument = url;
    std::vector<char*> argv{program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace nadrel
