#pragma once

// Qt's "signals" keyword would rewrite a field of GIO's headers.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nadrel::testing {

/// A desktop's media controls on the session bus of the environment: calls
/// the player's methods over a connection of its own, and records every
/// Metadata and PlaybackStatus the player announces with the moment it
/// arrived. Its signals are
/// dispatched on a thread of its own, so the moments do not wait for the
/// test's event loop.
class MprisPeer {
public:
    using Clock = std::chrono::steady_clock;
    struct Announcement {
        Clock::time_point at;
        std::string metadata;  // as GVariant prints it (a status: its text)
    };

    static constexpr const char* kName = "org.mpris.MediaPlayer2.nadrel";
    static constexpr const char* kPath = "/org/mpris/MediaPlayer2";
    static constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

    MprisPeer() {
        thread_ = std::thread([this] { run(); });
        while (!started_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~MprisPeer() {
        if (context_) g_main_context_invoke(context_, &MprisPeer::quit, loop_);
        thread_.join();
    }
    MprisPeer(const MprisPeer&) = delete;
    MprisPeer& operator=(const MprisPeer&) = delete;

    bool ready() const { return connection_ != nullptr && subscription_ != 0; }

    /// Sends a call of the player without waiting for, or asking for, an
    /// answer; `parameters` is consumed.
    void send(const char* method, GVariant* parameters = nullptr) {
        g_dbus_connection_call(connection_, kName, kPath, kPlayer, method, parameters, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
    /// Calls a method of the player and waits for its answer: true when it
    /// answered without an error. `parameters` is consumed.
    bool call(const char* method, GVariant* parameters = nullptr) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection_, kName, kPath, kPlayer, method, parameters, nullptr,
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
        if (error) g_error_free(error);
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
    }
    /// The Metadata announcements that arrived at or after `since`.
    std::vector<Announcement> metadataSince(Clock::time_point since) const {
        return since_(announcements_, since);
    }
    /// The PlaybackStatus announcements ("Playing", ...) since `since`.
    std::vector<Announcement> statusSince(Clock::time_point since) const { return since_(statuses_, since); }

private:
    static gboolean quit(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }
    static void changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
        auto* self = static_cast<MprisPeer*>(data);
        const auto at = Clock::now();
        GVariant* properties = g_variant_get_child_value(parameters, 1);
        if (GVariant* metadata = g_variant_lookup_value(properties, "Metadata", nullptr)) {
            gchar* printed = g_variant_print(metadata, FALSE);
            {
                std::lock_guard lock(self->mutex_);
                self->announcements_.push_back({at, printed});
            }
            g_free(printed);
            g_variant_unref(metadata);
        }
        if (GVariant* status = g_variant_lookup_value(properties, "PlaybackStatus", G_VARIANT_TYPE_STRING)) {
            {
                std::lock_guard lock(self->mutex_);
                self->statuses_.push_back({at, g_variant_get_string(status, nullptr)});
            }
            g_variant_unref(status);
        }
        g_variant_unref(properties);
    }

    void run() {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address) {
            connection_ = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        if (error) g_error_free(error);
        if (connection_) {
            subscription_ = g_dbus_connection_signal_subscribe(
                connection_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", kPath, kPlayer,
                G_DBUS_SIGNAL_FLAGS_NONE, &MprisPeer::changed, this, nullptr);
            // A round trip after the match rule: signals sent from now on arrive.
            GVariant* id = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (id) g_variant_unref(id);
        }
        started_ = true;
        g_main_loop_run(loop_);
        if (connection_) {
            if (subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        // Pending dispatches of the closed connection go with the context.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }

    std::thread thread_;
    std::atomic<bool> started_ = false;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
    std::vector<Announcement> since_(const std::vector<Announcement>& all, Clock::time_point since) const {
        std::lock_guard lock(mutex_);
        std::vector<Announcement> out;
        for (const auto& entry : all)
            if (entry.at >= since) out.push_back(entry);
        return out;
    }

    mutable std::mutex mutex_;
    std::vector<Announcement> announcements_;
    std::vector<Announcement> statuses_;
};

}  // namespace nadrel::testing
