#pragma once

#include <memory>
#include <optional>
#include <string>

namespace nadrel {

/// The program: checks that it can open a window and keep its files, puts
/// the settings file in place, then shows the one main window with the
/// shared interface-language state and runs until the window closes.
/// Failures before the window exist end the program with one line on
/// standard error and a non-zero status.
class NadrelApp {
public:
    NadrelApp(int& argc, char** argv);
    ~NadrelApp();
    NadrelApp(const NadrelApp&) = delete;
    NadrelApp& operator=(const NadrelApp&) = delete;

    /// The exit status.
    int run();

    /// Why the data folder cannot be used, naming it; none when it can.
    static std::optional<std::string> dataFolderProblem();

private:
    struct Parts;
    int& argc_;
    char** argv_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace nadrel
