/*
 * Lists the sound server's sinks and switches its default sink by turning libpulse's callback
 * interface into blocking calls. Both public methods open a fresh connection, whose private main
 * loop runs on the calling thread until the context is ready. Each request then goes through
 * await, which keeps the loop turning while C callbacks write their results through the userdata
 * pointer into a caller's local. One deadline covers the connect and the requests after it, and
 * failures surface as SoundServerError.
 */
#include "Platform/SoundServer/PulseSoundServer.hpp"

#include "Platform/SoundServer/SoundServerError.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>

namespace nadrel {
namespace {

using SoundServerClock = std::chrono::steady_clock;

/// One connection to the server on a private main loop that this thread
/// runs; everything is released in reverse order when it goes.
class PulseSoundConnection {
public:
    // The deadline is fixed once here, not per request: with a timeout of 3000 ms, a connect that
    // takes 1200 ms leaves 1800 ms for everything that follows.
    PulseSoundConnection(const std::optional<std::string>& server, std::chrono::milliseconds timeout)
        : deadline_(SoundServerClock::now() + timeout), loop_(pa_mainloop_new(), &pa_mainloop_free) {
        if (!loop_) throw SoundServerError(SoundServerError::Case::refused, "no main loop");
        context_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), "Nadrel"));
        if (!context_) throw SoundServerError(SoundServerError::Case::refused, "no context");
        // No autospawn: the picker reports a missing server, it never starts one.
        if (pa_context_connect(context(), server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            throw SoundServerError(SoundServerError::Case::unreachable, lastError());
        // pa_context_connect only starts the handshake, so the loop has to run until the state
        // reaches READY. A failed or terminated context throws at once instead of using up the
        // remaining time.
        runUntil([this] {
            const auto state = pa_context_get_state(context());
            if (!PA_CONTEXT_IS_GOOD(state))
                throw SoundServerError(SoundServerError::Case::unreachable, lastError());
            return state == PA_CONTEXT_READY;
        });
    }

    PulseSoundConnection(const PulseSoundConnection&) = delete;
    PulseSoundConnection& operator=(const PulseSoundConnection&) = delete;

    pa_context* context() const { return context_.get(); }

    /// Runs the loop until the operation ends; fails when it could not start.
    void await(pa_operation* operation) {
        if (operation == nullptr) throw SoundServerError(SoundServerError::Case::refused, lastError());
        std::unique_ptr<pa_operation, decltype(&pa_operation_unref)> owned(operation, &pa_operation_unref);
        runUntil([&] {
            // The connection is looked at before the operation, so losing the server is reported
            // as unreachable and not as a refused request.
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context())))
                throw SoundServerError(SoundServerError::Case::unreachable, lastError());
            return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
        });
        if (pa_operation_get_state(operation) == PA_OPERATION_CANCELLED)
            throw SoundServerError(SoundServerError::Case::refused, lastError());
    }

    std::string lastError() const { return pa_strerror(pa_context_errno(context())); }

private:
    /// Iterates the loop, never waiting past the deadline.
    void runUntil(const std::function<bool()>& done) {
        // The condition is tested before the clock, so an answer handled in the last turn still
        // counts when the deadline has just passed.
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - SoundServerClock::now());
            if (left.count() <= 0) throw SoundServerError(SoundServerError::Case::timedOut, "");
            // One turn in the order libpulse requires: prepare takes the longest wait in
            // microseconds, poll sleeps for at most that long, and dispatch runs the callbacks
            // that change what done() sees.
            if (pa_mainloop_prepare(loop_.get(), static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_.get()) < 0 ||
                pa_mainloop_dispatch(loop_.get()) < 0)
                throw SoundServerError(SoundServerError::Case::unreachable, "the main loop stopped");
        }
    }

    /// Disconnects before the last reference goes; the loop outlives it.
    struct ContextRelease {
        void operator()(pa_context* context) const {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
    };

    SoundServerClock::time_point deadline_;
    // Declared before context_ so that it is destroyed after it: the context works through this
    // loop's API until its release.
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop_;
    std::unique_ptr<pa_context, ContextRelease> context_;
};

// Filled by the callbacks while await runs. They set failed instead of throwing, since an
// exception must not pass through libpulse's C frames.
struct PulseSinkListing {
    std::vector<SoundOutputDevice> devices;
    std::string defaultName;
    bool failed = false;
};

void pulseServerInfoArrived(pa_context*, const pa_server_info* info, void* userdata) {
    auto* listing = static_cast<PulseSinkListing*>(userdata);
    if (info == nullptr) {
        listing->failed = true;
        return;
    }
    if (info->default_sink_name != nullptr) listing->defaultName = info->default_sink_name;
}

/// A card or PCM number from a property: decimal digits only, within the
/// range ALSA uses; anything else counts as absent.
std::optional<int> alsaNumber(const pa_proplist* properties, std::initializer_list<const char*> keys) {
    // The first key that is present decides, even when its value is rejected: with "alsa.card" set
    // to "x" the result is empty and "api.alsa.pcm.card" is not tried.
    for (const char* key : keys) {
        const char* text = pa_proplist_gets(properties, key);
        if (text == nullptr) continue;
        const std::string_view value(text);
        int number = -1;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        // from_chars may stop early, so the end check turns away "3a"; "-1" parses but fails the
        // range, and 1023 is the highest number accepted.
        if (error == std::errc() && end == value.data() + value.size() && !value.empty() && number >= 0 &&
            number < 1024)
            return number;
        return std::nullopt;
    }
    return std::nullopt;
}

// Runs once per sink with eol at 0, then once more with a positive eol to end the list, or a
// negative one on an error.
void pulseSinkArrived(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* listing = static_cast<PulseSinkListing*>(userdata);
    if (eol < 0) {
        listing->failed = true;
        return;
    }
    if (eol > 0 || info == nullptr || info->name == nullptr) return;
    SoundOutputDevice device;
    device.name = info->name;
    device.description = info->description != nullptr && *info->description != '\0' ? info->description : info->name;
    if (info->proplist != nullptr) {
        device.alsaCard = alsaNumber(info->proplist, {"alsa.card", "api.alsa.pcm.card"});
        if (device.alsaCard) device.alsaDevice = alsaNumber(info->proplist, {"alsa.device", "api.alsa.pcm.device"});
    }
    listing->devices.push_back(std::move(device));
}

void pulseDefaultSet(pa_context*, int success, void* userdata) { *static_cast<int*>(userdata) = success; }

// The default's name and the sinks come from separate requests, so the devices are flagged only
// after both replies are in.
std::vector<SoundOutputDevice> listPulseSinks(PulseSoundConnection& connection) {
    PulseSinkListing listing;
    connection.await(pa_context_get_server_info(connection.context(), &pulseServerInfoArrived, &listing));
    connection.await(pa_context_get_sink_info_list(connection.context(), &pulseSinkArrived, &listing));
    if (listing.failed) throw SoundServerError(SoundServerError::Case::refused, connection.lastError());
    for (auto& device : listing.devices) device.isDefault = device.name == listing.defaultName;
    return std::move(listing.devices);
}

}  // namespace

PulseSoundServer::PulseSoundServer(std::optional<std::string> server, std::chrono::milliseconds timeout)
    : server_(std::move(server)), timeout_(timeout) {}

std::vector<SoundOutputDevice> PulseSoundServer::outputDevices() {
    PulseSoundConnection connection(server_, timeout_);
    return listPulseSinks(connection);
}

void PulseSoundServer::setDefaultOutputDevice(const std::string& name) {
    PulseSoundConnection connection(server_, timeout_);
    // The server accepts any name as the configured default and only falls
    // back later; a name it does not have is refused here instead.
    const auto devices = listPulseSinks(connection);
    if (std::none_of(devices.begin(), devices.end(), [&](const SoundOutputDevice& d) { return d.name == name; }))
        throw SoundServerError(SoundServerError::Case::noSuchDevice, name);
    // Stays 0 unless the callback reports success, because an operation can end normally although
    // the server turned the change down.
    int success = 0;
    connection.await(pa_context_set_default_sink(connection.context(), name.c_str(), &pulseDefaultSet, &success));
    if (success == 0) throw SoundServerError(SoundServerError::Case::refused, connection.lastError());
}

}  // namespace nadrel
