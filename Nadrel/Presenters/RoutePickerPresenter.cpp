/*
 * Holds the rows and note of the output-route picker and updates them from the sound server's
 * answers. A successful listing replaces everything, a failed one keeps the rows but makes them
 * unusable, and a failed change does either that or only sets the note, depending on the error.
 * Choosing a row changes nothing here; it only yields the device name to set.
 */
#include "Nadrel/Presenters/RoutePickerPresenter.hpp"

namespace nadrel {
namespace {

std::string routePickerNote(SoundServerError::Case errorCase) {
    switch (errorCase) {
        case SoundServerError::Case::unreachable: return "No sound server is running.";
        case SoundServerError::Case::timedOut: return "The sound server does not answer.";
        case SoundServerError::Case::noSuchDevice: return "That output device is gone.";
        case SoundServerError::Case::refused: return "The sound server refused the change.";
    }
    return "The sound server refused the change.";
}

}  // namespace

void RoutePickerPresenter::devicesListed(std::vector<SoundOutputDevice> devices) {
    rows_.clear();
    rows_.reserve(devices.size());
    for (auto& device : devices) {
        // With no description the name is copied, not moved, because the next line still needs it
        // for the row.
        auto title = device.description.empty() ? device.name : std::move(device.description);
        rows_.push_back({std::move(device.name), std::move(title), device.isDefault, true});
    }
    note_ = rows_.empty() ? std::optional<std::string>("No output devices.") : std::nullopt;
}

void RoutePickerPresenter::listingFailed(const SoundServerError& error) {
    // Without an answer nobody can say which device is the route now.
    for (auto& row : rows_) {
        row.enabled = false;
        row.isDefault = false;
    }
    note_ = routePickerNote(error.errorCase());
}

void RoutePickerPresenter::changeFailed(const SoundServerError& error) {
    // These two errors mean the server gave no answer, so the rows are disabled as after a failed
    // listing. For other errors the rows and the checkmark stay as they were.
    if (error.errorCase() == SoundServerError::Case::unreachable ||
        error.errorCase() == SoundServerError::Case::timedOut) {
        listingFailed(error);
        return;
    }
    note_ = routePickerNote(error.errorCase());
}

std::optional<std::string> RoutePickerPresenter::chosenDevice(std::size_t index) const {
    if (index >= rows_.size()) return std::nullopt;
    const auto& row = rows_[index];
    if (!row.enabled || row.isDefault) return std::nullopt;
    return row.name;
}

}  // namespace nadrel
