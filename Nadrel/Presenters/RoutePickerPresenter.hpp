#pragma once

#include "Platform/SoundServer/SoundServer.hpp"
#include "Platform/SoundServer/SoundServerError.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// One entry of the output-route picker's device list.
struct RoutePickerRow {
    /// The sound server's device name, what choosing the row sets.
    std::string name;
    std::string title;
    /// The system's current output route: shown with a checkmark.
    bool isDefault = false;
    bool enabled = true;

    bool operator==(const RoutePickerRow&) const = default;
};

/// The output-route picker's decisions, free of any toolkit: the rows the
/// device list shows, the one-line note above them and which device a
/// choice sets. Keeps the last list the server gave, so a server that goes
/// away leaves its devices shown but disabled. Main thread.
class RoutePickerPresenter {
public:
    /// The server answered with its devices.
    void devicesListed(std::vector<SoundOutputDevice> devices);
    /// Listing failed: without a server the entries are disabled.
    void listingFailed(const SoundServerError& error);
    /// Setting the default failed; the list stays usable.
    void changeFailed(const SoundServerError& error);

    const std::vector<RoutePickerRow>& rows() const { return rows_; }
    /// The note above the entries (an English source text the view
    /// translates), or none.
    const std::optional<std::string>& note() const { return note_; }
    /// The device a choice of row `index` makes the default; none for a row
    /// that is disabled, already the default or not there.
    std::optional<std::string> chosenDevice(std::size_t index) const;

private:
    std::vector<RoutePickerRow> rows_;
    std::optional<std::string> note_;
};

}  // namespace nadrel
