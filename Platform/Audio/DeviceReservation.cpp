/*
 * Reserves a sound card on the D-Bus session bus by owning a name made from the card's index, and
 * answers other programs that ask for the card. Acquiring opens a private connection, exports the
 * reservation object and requests the name; if the name is taken, it asks the holder to release it
 * and tries once more. A helper thread runs a GLib main loop for incoming calls, while outgoing
 * calls block the caller. The connection is the reservation: destroying it stops the thread and
 * gives up the name.
 */
#include "Platform/Audio/DeviceReservation.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace nadrel::audio {

namespace {

// Flags and replies of org.freedesktop.DBus.RequestName.
constexpr guint32 kAllowReplacement = 0x1;
// Used only for the second request, after the holder has agreed to let go.
constexpr guint32 kReplaceExisting = 0x2;
// Makes the bus answer at once when the name is taken, instead of queueing this connection to
// receive it at some later time.
constexpr guint32 kDoNotQueue = 0x4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
// Applies to each call by itself. An acquire makes up to three in turn, so a holder or bus that
// does not answer can keep the caller waiting for up to about 3 seconds in calls.
constexpr gint kCallTimeoutMs = 1000;

// GLib checks incoming calls and property reads against this description, so a new member has to
// be added both here and in the matching handler below.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.ReserveDevice1'>"
    "<method name='RequestRelease'><arg name='priority' type='i' direction='in'/>"
    "<arg name='result' type='b' direction='out'/></method>"
    "<property name='Priority' type='i' access='read'/>"
    "<property name='ApplicationName' type='s' access='read'/>"
    "<property name='ApplicationDeviceName' type='s' access='read'/>"
    "</interface></node>";

// Card 0 gives "org.freedesktop.ReserveDevice1.Audio0". Other programs find a card's reservation
// by this name and the matching object path, so both must keep their form.
std::string serviceName(int cardIndex) { return "org.freedesktop.ReserveDevice1.Audio" + std::to_string(cardIndex); }
std::string objectPath(int cardIndex) { return "/org/freedesktop/ReserveDevice1/Audio" + std::to_string(cardIndex); }

/// The session bus address, or empty. Only an address that is set or the
/// standard per-user socket counts: GLib would otherwise try to start a bus.
std::string sessionBusAddress() {
    // A variable that is set but empty counts as unset here and below.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        // With the error code, a path that cannot be examined reads as absent instead of throwing.
        std::error_code error;
        if (std::filesystem::exists(socket, error)) return "unix:path=" + socket.string();
    }
    return {};
}

// Frees a GLib error on every way out of a scope. GLib wants the pointer to be null when a call
// starts, so one slot may serve several calls only while the earlier ones succeeded.
struct ErrorSlot {
    GError* value = nullptr;
    ~ErrorSlot() {
        if (value) g_error_free(value);
    }
};

// Owns one reference to a reply, with null meaning that the call failed. It is built directly in
// the return statement of call(), so no copy is made and the reference is dropped once.
struct VariantRef {
    GVariant* value = nullptr;
    ~VariantRef() {
        if (value) g_variant_unref(value);
    }
};

}  // namespace

// The members are filled in stages and the destructor skips those not yet set, so acquire() can
// return early at any step. Card index, priority and callback must be set before exportObject(),
// because the thread it starts reads them without a lock.
struct DeviceReservation::Connection {
    GDBusConnection* bus = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    guint registration = 0;
    int cardIndex = 0;
    int priority = 0;
    ReleaseRequest onRelease;

    // The order matters: the object goes first so that no new calls reach it, then the loop's
    // thread is joined while bus and context still exist, and those are released last. It must not
    // run on the loop's own thread, for example from within onRelease, because it joins that
    // thread.
    ~Connection() {
        if (registration) g_dbus_connection_unregister_object(bus, registration);
        if (loop) {
            if (thread.joinable()) {
                // Quit from inside the loop: a quit sent before the thread
                // has entered the loop would be lost.
                GSource* source = g_idle_source_new();
                g_source_set_callback(
                    source,
                    [](gpointer data) -> gboolean {
                        g_main_loop_quit(static_cast<GMainLoop*>(data));
                        return G_SOURCE_REMOVE;
                    },
                    loop, nullptr);
                // The context takes its own reference to the source, so ours can be dropped right
                // away.
                g_source_attach(source, context);
                g_source_unref(source);
                thread.join();
            }
            g_main_loop_unref(loop);
        }
        if (bus) {
            // Closing our private connection drops the name at once.
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (context) g_main_context_unref(context);
    }

    // Gives null both when there is no address and when connecting fails. Each call makes a new
    // connection, so closing one does not disturb others in the process.
    static std::unique_ptr<Connection> open() {
        const auto address = sessionBusAddress();
        if (address.empty()) return nullptr;
        ErrorSlot error;
        // The message bus flag makes GLib register with the bus by the Hello call, which a bus
        // demands before anything else.
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* bus =
            g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error.value);
        if (!bus) return nullptr;
        // A lost bus must not end the program (GLib's default for buses).
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        auto connection = std::make_unique<Connection>();
        connection->bus = bus;
        return connection;
    }

    // Blocks until the reply, an error or the timeout. A reply of another type than replyType also
    // counts as a failure, so callers can unpack a non-null value without checking it. The
    // floating arguments are consumed by the call.
    VariantRef call(const char* destination, const char* path, const char* interface, const char* method,
                    GVariant* arguments, const char* replyType) const {
        ErrorSlot error;
        return VariantRef{g_dbus_connection_call_sync(bus, destination, path, interface, method, arguments,
                                                      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                      kCallTimeoutMs, nullptr, &error.value)};
    }

    // None means the bus gave no usable answer; a name held by someone else still gives a number.
    std::optional<guint32> requestName(const std::string& name, guint32 flags) const {
        auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          g_variant_new("(su)", name.c_str(), flags), "(u)");
        if (!reply.value) return std::nullopt;
        guint32 result = 0;
        g_variant_get(reply.value, "(u)", &result);
        return result;
    }

    // A failed call reads as not owned.
    bool nameHasOwner(const std::string& name) const {
        auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          g_variant_new("(s)", name.c_str()), "(b)");
        if (!reply.value) return false;
        gboolean owned = FALSE;
        g_variant_get(reply.value, "(b)", &owned);
        return owned;
    }

    /// Asks the current holder to let go; false when it refuses or does not answer.
    bool requestRelease() const {
        auto reply = call(serviceName(cardIndex).c_str(), objectPath(cardIndex).c_str(),
                          "org.freedesktop.ReserveDevice1", "RequestRelease", g_variant_new("(i)", priority), "(b)");
        if (!reply.value) return false;
        gboolean released = FALSE;
        g_variant_get(reply.value, "(b)", &released);
        return released;
    }

    // Runs on the loop's thread, and so does onRelease. With our priority at 10, a requester at 10
    // is turned down without onRelease being asked, while one at 11 leaves the decision to it; an
    // empty onRelease means no. Agreeing does not give up the name here.
    static void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Connection*>(data);
        if (g_strcmp0(method, "RequestRelease") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "Unknown method");
            return;
        }
        gint32 requester = 0;
        g_variant_get(parameters, "(i)", &requester);
        // Only a client of higher priority may take the card, and only when
        // the owner agrees; the name allows replacement, so the requester
        // then takes it over.
        const bool release = requester > self->priority && self->onRelease && self->onRelease(requester);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", release));
    }

    static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer data) {
        auto* self = static_cast<Connection*>(data);
        if (g_strcmp0(property, "Priority") == 0) return g_variant_new_int32(self->priority);
        if (g_strcmp0(property, "ApplicationName") == 0) return g_variant_new_string("Nadrel");
        if (g_strcmp0(property, "ApplicationDeviceName") == 0)
            return g_variant_new_string(("hw:" + std::to_string(self->cardIndex)).c_str());
        return nullptr;
    }

    /// Exports the reservation object, answered on a thread of our own.
    bool exportObject() {
        // A context of its own lets the object answer even when the program runs no GLib main
        // loop.
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        ErrorSlot error;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error.value);
        if (!node) return false;
        static const GDBusInterfaceVTable vtable = {methodCall, getProperty, nullptr, {}};
        // Calls to the object are dispatched in the context that is the
        // thread default when it is registered.
        g_main_context_push_thread_default(context);
        registration = g_dbus_connection_register_object(bus, objectPath(cardIndex).c_str(), node->interfaces[0],
                                                         &vtable, this, nullptr, &error.value);
        g_main_context_pop_thread_default(context);
        g_dbus_node_info_unref(node);
        if (!registration) return false;
        // Started last, so that a failure above leaves no thread to join.
        thread = std::thread([this] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
        return true;
    }
};

DeviceReservation::DeviceReservation(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
DeviceReservation::~DeviceReservation() = default;

// Whatever was opened is undone on each failing return, as the connection is owned locally until
// it moves into the result.
DeviceReservation::Result DeviceReservation::acquire(int cardIndex, int priority, ReleaseRequest onRelease) {
    auto connection = Connection::open();
    if (!connection) return {Outcome::noBus, nullptr};
    connection->cardIndex = cardIndex;
    connection->priority = priority;
    connection->onRelease = std::move(onRelease);
    // Exported before the name is requested, so that the object can already answer when other
    // programs see the name owned.
    if (!connection->exportObject()) return {Outcome::noBus, nullptr};
    const auto name = serviceName(cardIndex);
    auto reply = connection->requestName(name, kDoNotQueue | kAllowReplacement);
    if (!reply) return {Outcome::noBus, nullptr};
    if (*reply != kPrimaryOwner && *reply != kAlreadyOwner) {
        // No answer within the time limit counts as a refusal too.
        if (!connection->requestRelease()) return {Outcome::refused, nullptr};
        // Replacing also covers a holder that agreed but still owns the name. The reply is checked
        // again because that holder may not allow replacement, or another client may have come
        // first.
        reply = connection->requestName(name, kDoNotQueue | kAllowReplacement | kReplaceExisting);
        if (!reply || (*reply != kPrimaryOwner && *reply != kAlreadyOwner)) return {Outcome::refused, nullptr};
    }
    return {Outcome::acquired, std::unique_ptr<DeviceReservation>(new DeviceReservation(std::move(connection)))};
}

// Asks over a short-lived connection without requesting the name. A reservation held by this
// process counts as well, and without a bus the answer is false.
bool DeviceReservation::isHeld(int cardIndex) {
    auto connection = Connection::open();
    return connection && connection->nameHasOwner(serviceName(cardIndex));
}

}  // namespace nadrel::audio
