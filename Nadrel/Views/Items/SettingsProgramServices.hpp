#pragma once

#include <memory>

class QObject;

namespace nadrel {

class MainExecutor;

/// The program's objects behind the settings sheet, made once the window's
/// model is built and installed for the sheet (SettingsServices) for as
/// long as they live: the update service with its model and rows bridge,
/// the Last.fm account with its linking attempt in the desktop's browser,
/// the link opener and the folder chooser. Main thread only.
class SettingsProgramServices {
public:
    /// `main` must outlive these objects (update checks and Last.fm attempts
    /// post to it).
    explicit SettingsProgramServices(MainExecutor& main);
    ~SettingsProgramServices();
    SettingsProgramServices(const SettingsProgramServices&) = delete;
    SettingsProgramServices& operator=(const SettingsProgramServices&) = delete;

    /// The window's start-up check: a silent check when the build has a
    /// feed, then the update model refreshed without waiting for it.
    void startUpdateCheck();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace nadrel
