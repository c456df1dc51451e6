#include "Platform/Audio/DeviceReservation.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace nadrel::audio {

namespace {

// Flags and replies of org.freedesktop.DBus.RequestName.
constexpr guint32 kReplaceExisting = 0x2;
constexpr guint32 kDoNotQueue = 0x4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
constexpr gint kCallTimeoutMs = 1000;

std::string serviceName(int cardIndex) { return "org.freedesktop.ReserveDevice1.Audio" + std::to_string(cardIndex); }
std::string objectPath(int cardIndex) { return "/org/freedesktop/ReserveDevice1/Audio" + std::to_string(cardIndex); }

/// The session bus address, or empty. Only an address that is set or the
/// standard per-user socket counts: GLib would otherwise try to start a bus.
std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        std::error_code error;
        if (std::filesystem::exists(socket, error)) return "unix:path=" + socket.string();
    }
    return {};
}

template <typename T, void (*Free)(T*)>
struct Owned {
    T* value = nullptr;
    ~Owned() {
        if (value) Free(value);
    }
};

void unrefVariant(GVariant* v) { g_variant_unref(v); }
void freeError(GError* e) { g_error_free(e); }

}  // namespace

struct DeviceReservation::Connection {
    GDBusConnection* bus = nullptr;
    ~Connection() {
        if (bus) {
            // Closing our private connection drops the name at once.
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
    }

    static std::unique_ptr<Connection> open() {
        const auto address = sessionBusAddress();
        if (address.empty()) return nullptr;
        Owned<GError, freeError> error;
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* bus =
            g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error.value);
        if (!bus) return nullptr;
        auto connection = std::make_unique<Connection>();
        connection->bus = bus;
        return connection;
    }

    std::optional<guint32> requestName(const std::string& name, guint32 flags) const {
        Owned<GError, freeError> error;
        Owned<GVariant, unrefVariant> reply{g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name.c_str(), flags), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
            nullptr, &error.value)};
        if (!reply.value) return std::nullopt;
        guint32 result = 0;
        g_variant_get(reply.value, "(u)", &result);
        return result;
    }

    bool nameHasOwner(const std::string& name) const {
        Owned<GError, freeError> error;
        Owned<GVariant, unrefVariant> reply{g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
            &error.value)};
        if (!reply.value) return false;
        gboolean owned = FALSE;
        g_variant_get(reply.value, "(b)", &owned);
        return owned;
    }

    /// Asks the current holder to let go; false when it refuses or does not answer.
    bool requestRelease(int cardIndex) const {
        Owned<GError, freeError> error;
        Owned<GVariant, unrefVariant> reply{g_dbus_connection_call_sync(
            bus, serviceName(cardIndex).c_str(), objectPath(cardIndex).c_str(), "org.freedesktop.ReserveDevice1",
            "RequestRelease", g_variant_new("(i)", kPriority), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
            kCallTimeoutMs, nullptr, &error.value)};
        if (!reply.value) return false;
        gboolean released = FALSE;
        g_variant_get(reply.value, "(b)", &released);
        return released;
    }
};

DeviceReservation::DeviceReservation(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
DeviceReservation::~DeviceReservation() = default;

DeviceReservation::Result DeviceReservation::acquire(int cardIndex) {
    // We export no reservation object of our own: a client that asks us to
    // let go while we play gets no answer, which the protocol reads as a
    // refusal.
    auto connection = Connection::open();
    if (!connection) return {Outcome::noBus, nullptr};
    const auto name = serviceName(cardIndex);
    auto reply = connection->requestName(name, kDoNotQueue);
    if (!reply) return {Outcome::noBus, nullptr};
    if (*reply != kPrimaryOwner && *reply != kAlreadyOwner) {
        // Held by someone: ask them to let go, then take the name over
        // (holders allow replacement by the protocol).
        if (!connection->requestRelease(cardIndex)) return {Outcome::refused, nullptr};
        reply = connection->requestName(name, kDoNotQueue | kReplaceExisting);
        if (!reply || (*reply != kPrimaryOwner && *reply != kAlreadyOwner)) return {Outcome::refused, nullptr};
    }
    return {Outcome::acquired, std::unique_ptr<DeviceReservation>(new DeviceReservation(std::move(connection)))};
}

bool DeviceReservation::isHeld(int cardIndex) {
    auto connection = Connection::open();
    return connection && connection->nameHasOwner(serviceName(cardIndex));
}

}  // namespace nadrel::audio
