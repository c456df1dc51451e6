#pragma once

#include <string>

namespace nadrel {

/// Shows a web page to the user in the desktop's browser.
class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;
    /// Whether the browser could be started on the address.
    virtual bool open(const std::string& url) = 0;
};

/// The desktop's browser through "xdg-open", started with an argument
/// vector (never through a shell, so nothing in the address is
/// interpreted); the child is reaped in the background.
class SystemBrowserLauncher final : public BrowserLauncher {
public:
    bool open(const std::string& url) override;
};

}  // namespace nadrel
