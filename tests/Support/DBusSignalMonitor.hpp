#pragma once

// `gdbus monitor` of one bus name's signals on the environment's session
// bus, written to a file the test reads: what a desktop peer sees.

#include "tests/Platform/Keychain/ChildProcess.hpp"
#include "tests/Support/TempFolder.hpp"
#include "tests/Support/TestWaiting.hpp"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace nadrel::testing {

class DBusSignalMonitor {
public:
    explicit DBusSignalMonitor(const std::string& busName)
        : file_(folder_.path() / "signals.txt"),
          child_({"/bin/sh", "-c",
                  "exec stdbuf -oL gdbus monitor --session --dest " + busName + " > '" + file_.string() + "'"},
                 {}) {}
    /// Waits until the monitor has found the name's owner: its match rule
    /// went to the bus before that question, so signals sent afterwards are
    /// seen (its first greeting comes before the rule is in place).
    bool ready() {
        return waitUntil([&] { return text().find(" is owned by ") != std::string::npos; });
    }
    std::string text() const {
        std::ifstream in(file_);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    bool saw(const std::string& needle) {
        return waitUntil([&] { return text().find(needle) != std::string::npos; });
    }
    /// How many lines seen so far hold the text.
    std::size_t linesWith(const std::string& needle) const {
        std::istringstream lines(text());
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.find(needle) != std::string::npos) ++count;
        return count;
    }

private:
    TempFolder folder_;
    std::filesystem::path file_;
    ChildProcess child_;
};

}  // namespace nadrel::testing
